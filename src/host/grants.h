#pragma once
// The application's permission grants: which commands the page may call, from which window, with which
// file scope. Resolved from the manifests when the context is built; fixed for the life of the process.
#include <memory>

#include "shell/permissions.h"

namespace host {

// The 14 manifests, the 121 allowed commands (local pages in the window "main"), no denied commands,
// the file scope of the application-data folder, and camera and microphone capture for local pages in "main".
std::shared_ptr<const shell::PermissionData> make_permission_data();

}  // namespace host
