#pragma once
// The permission manifests of the shell and its services: what each service defines (its commands'
// allow and deny permissions, named sets and its default set). They are carried as data; the grants
// alone decide which calls pass.
#include <vector>

#include "shell/permissions.h"

namespace shell {

// The 14 manifests, in a fixed order: core, app, event, image, menu, path, resources, tray, webview,
// window, dialog, fs, global-shortcut, log.
const std::vector<Manifest>& builtin_manifests();

// The commands a manifest's record or set allows, following set members (and "<service>:default").
std::vector<std::string> resolve_allowed(const std::vector<Manifest>& manifests, const std::string& service,
                                         const std::string& identifier);

}  // namespace shell
