#pragma once
// The custom URL schemes of the shell, named by the application (PlatformSettings). They must be
// registered before QApplication exists.
#include "shell/app_context.h"

namespace shell {

inline constexpr const char* kPageHost = "localhost";

// Registers the page's scheme and the media scheme: secure (the page is a secure context, which camera and
// microphone capture need) and CORS-enabled, with no access to local files. Only the first call registers.
void register_schemes(const PlatformSettings& platform);

}  // namespace shell
