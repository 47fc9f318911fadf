#include "host/grants.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shell/fs_commands.h"
#include "shell/manifests.h"

namespace host {

namespace {

// What the application asks for, in order: each is a "<service>:<permission>" of a manifest.
const std::vector<std::string>& requested_permissions() {
  static const std::vector<std::string> list = {
      "core:default",  // the default sets of the nine core services
      "fs:read-all", "fs:write-all",
      "fs:allow-exists", "fs:allow-mkdir", "fs:allow-open", "fs:allow-read-dir", "fs:allow-read-file",
      "fs:allow-read-text-file", "fs:allow-remove", "fs:allow-write", "fs:allow-write-file", "fs:allow-write-text-file",
      "dialog:allow-save",
      "global-shortcut:allow-is-registered", "global-shortcut:allow-register", "global-shortcut:allow-unregister",
      "global-shortcut:allow-unregister-all",
  };
  return list;
}

}  // namespace

std::shared_ptr<const shell::PermissionData> make_permission_data() {
  auto data = std::make_shared<shell::PermissionData>();
  data->manifests = shell::builtin_manifests();
  const shell::GrantEntry entry{shell::PageKind::Local, {"main"}, {}};
  for (const std::string& request : requested_permissions()) {
    const auto colon = request.find(':');
    for (const std::string& command :
         shell::resolve_allowed(data->manifests, request.substr(0, colon), request.substr(colon + 1))) {
      auto grant = std::find_if(data->allowed.begin(), data->allowed.end(),
                                [&](const shell::CommandGrant& g) { return g.command == command; });
      if (grant == data->allowed.end()) data->allowed.push_back({command, {entry}});
      else grant->entries.push_back(entry);  // granted again by a permission of its own: a second entry
    }
  }
  // The file service's own commands beyond the standard set, under the same file scope as every other file
  // command. The piecewise write of large files (recordings, uploads), so no single bridge message has to
  // carry a whole file; and recordings written as they are made, which the page names by id, never by a path,
  // so they reach only the host's own working files (the one path, where a take is saved, is checked too).
  for (const shell::FsCommandEntry& command : shell::fs_command_table())
    if (command.kind != shell::FsCommandKind::File) data->allowed.push_back({std::string("fs.") + command.name, {entry}});
  // The page's local-storage keys, handed to the host's copy of them as they change.
  data->allowed.push_back({"storage.keep", {entry}});
  // What the page says of itself, so that the host can bring it back where it was after its process died.
  for (const char* command : {"page.set_state", "page.revived_state"}) data->allowed.push_back({command, {entry}});
  data->media_capture = {entry};  // the page's own camera-and-microphone request, in the window "main"
  data->file_scope.allow = {{"$APPDATA", false}, {"$APPDATA/**", false}, {"$APPDATA", false},
                            {"$APPDATA/**", false}, {"$APPDATA", true},  {"$APPDATA/**", true}};
  return data;
}

}  // namespace host
