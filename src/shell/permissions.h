#pragma once
// The permission layer: the manifests (catalogues of every permission the shell's services define), the
// resolved grants that decide which calls pass, and the file scope of the file-system service.
//
// Command names: "<service>.<command>", the service as registered with the shell ("fs", "dialog",
// "global-shortcut", and the core services "app", "event", "image", "menu", "path", "resources", "tray",
// "webview", "window"), the command in lower case with underscores ("fs.read_text_file"). A name without
// a "." is an application command ("set_window_chrome").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One permission of a manifest: the commands it allows or denies and, for the file system, its path scope.
struct PermissionRecord {
  std::string identifier;
  std::vector<std::string> allow_commands, deny_commands;
  std::vector<std::string> scope_allow, scope_deny;
  bool operator==(const PermissionRecord&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // identifiers of records (or sets) of the same manifest
  bool operator==(const PermissionSet&) const = default;
};

struct Manifest {
  std::string service;                  // "core" for the set that gathers the core services' defaults
  std::vector<PermissionRecord> records;
  std::vector<std::string> default_set; // identifiers; "<service>:default" for another manifest's default set
  std::vector<PermissionSet> sets;
  bool operator==(const Manifest&) const = default;
};

enum class PageKind { Local, Remote };

struct GrantEntry {
  PageKind page = PageKind::Local;
  std::vector<std::string> windows;  // glob patterns on the window label
  std::vector<std::string> webviews; // glob patterns on the web-view label
  bool operator==(const GrantEntry&) const = default;
};

struct CommandGrant {
  std::string command;  // full name
  std::vector<GrantEntry> entries;
  bool operator==(const CommandGrant&) const = default;
};

struct ScopeEntry {
  std::string pattern;  // "$APPDATA", "$APPDATA/**"
  bool as_text = false; // written as plain text rather than as a path entry; both mean the same
  bool operator==(const ScopeEntry&) const = default;
};

struct FileScope {
  std::vector<ScopeEntry> allow, deny;
  bool operator==(const FileScope&) const = default;
};

struct PermissionData {
  std::vector<Manifest> manifests;
  std::vector<CommandGrant> allowed;
  std::vector<CommandGrant> denied;
  FileScope file_scope;
  // Who the web engine may let capture the camera and the microphone (shell/permission_policy.h);
  // every other engine permission is refused to everyone.
  std::vector<GrantEntry> media_capture;
  bool operator==(const PermissionData&) const = default;
};

// Glob match of a whole text: "*" any run of characters, "?" one character, "\" escapes the next one.
bool glob_match(std::string_view pattern, std::string_view text);

// Decides whether a call passes. Made once from the permission data; read-only afterwards.
class Acl {
 public:
  explicit Acl(const PermissionData& data) : data_(data) {}

  // Nothing when the call passes; otherwise the refusal text the page gets.
  std::optional<std::string> check(const std::string& command, PageKind page, const std::string& window_label) const;

 private:
  static bool matches(const CommandGrant& grant, PageKind page, const std::string& window_label);
  const PermissionData& data_;
};

}  // namespace shell
