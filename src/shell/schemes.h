#pragma once
// The custom URL schemes of the shell. They must be registered before QApplication exists.
namespace shell {

inline constexpr const char* kPageScheme = "zentu";        // zentu://localhost/index.html: the page's files
inline constexpr const char* kPageHost = "localhost";
inline constexpr const char* kMediaScheme = "zentu-media";  // local media files within the asset scope

// Registers both schemes (secure, local access allowed, CORS enabled); safe to call more than once.
void register_schemes();

}  // namespace shell
