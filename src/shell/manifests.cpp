/*
 * Builds the fixed catalogue of permissions from tables of command names, and expands one
 * permission identifier into the commands it allows. Each service's table passes through
 * command_manifest, which gives every command an allow and a deny record; the file system's
 * manifest then gains command groups, path scopes and sets that pair the two. make_manifests joins
 * the results in a fixed order and builtin_manifests keeps them for the life of the program.
 * resolve_allowed works on whatever list it is given and collects allowed commands only, so deny
 * records and path scopes leave no trace in its result.
 */
#include "shell/manifests.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace shell {

namespace {

// The pointers are not owned; the tables below fill them with string literals, which outlive every
// use. Nothing checks that a default is also among the commands: a stray name would become an
// identifier without a record, which resolve_allowed passes over silently.
struct ServiceCommands {
  const char* service;
  std::vector<const char*> commands;  // every command the service defines
  std::vector<const char*> defaults;  // those in its default set
};

// Identifiers are written with dashes while command names keep their underscores, so
// "read_text_file" becomes "read-text-file". The parameter is a copy, which leaves the caller's
// text untouched.
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// allow-<command> and deny-<command> for every command of the service.
Manifest command_manifest(const ServiceCommands& entry) {
  Manifest m;
  m.service = entry.service;
  const std::string prefix = std::string(entry.service) + ".";
  for (const char* command : entry.commands) {
    // The braces follow the field order of PermissionRecord: identifier, allowed commands, denied
    // commands, allowed scope, denied scope. For "fs" and "read_dir" this pair is "allow-read-dir"
    // and "deny-read-dir", both naming "fs.read_dir".
    m.records.push_back({"allow-" + dashed(command), {prefix + command}, {}, {}, {}});
    m.records.push_back({"deny-" + dashed(command), {}, {prefix + command}, {}, {}});
  }
  // Defaults refer to the allow records by identifier, so they must go through the same dashed()
  // spelling. An empty list leaves the default set empty.
  for (const char* command : entry.defaults) m.default_set.push_back("allow-" + dashed(command));
  return m;
}

// The order of this table matters: make_manifests walks it twice, for the members of core's
// default set and for the manifests that follow core.
const std::vector<ServiceCommands>& core_services() {
  static const std::vector<ServiceCommands> list = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener", "app_show", "app_hide", "default_window_icon", "set_app_theme",
        "set_dock_visibility", "fetch_data_store_identifiers", "remove_data_store"},
       {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_macos", "set_as_windows_menu_macos", "text",
        "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon"},
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_macos", "set_as_windows_menu_macos", "text",
        "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}, {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_menu_on_left_click", "set_show_menu_on_left_click"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_menu_on_left_click", "set_show_menu_on_left_click"}},
      {"webview",
       {"list", "position", "size", "toggle_devtools", "create_webview", "create_webview_window", "set_size",
        "set_position", "set_focus", "set_auto_resize", "set_zoom", "set_background_color", "hide", "show", "close",
        "reparent", "clear_all_browsing_data", "print"},
       {"list", "position", "size", "toggle_devtools"}},
      {"window",
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "cursor_position",
        "title", "theme", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "activity_name", "scene_identifier", "toggle_maximize",
        // the commands the default set leaves out: every change of a window
        "create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
        "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
        "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
        "set_visible_on_all_workspaces", "set_content_protected", "set_size", "set_min_size", "set_max_size",
        "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus",
        "set_focusable", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
        "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
        "set_progress_bar", "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon",
        "set_background_color", "set_title_bar_style", "set_theme", "set_enabled", "internal_toggle_maximize"},
       {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "cursor_position",
        "title", "theme", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "activity_name", "scene_identifier", "toggle_maximize"}},
  };
  return list;
}

// Feeds both the fs command list and the "read-all" group, so a command added here gets its own
// two records and also reaches every set built on "read-all". The narrower groups in fs_manifest
// have their own lists and need a separate edit.
const std::vector<const char*>& fs_read_commands() {
  static const std::vector<const char*> list = {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file",
                                                "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                                                "seek", "stat", "watch", "unwatch"};
  return list;
}
// Plays the same double part for "write-all". A command belongs in one of the two lists only, or
// fs_manifest would make its records twice.
const std::vector<const char*>& fs_write_commands() {
  static const std::vector<const char*> list = {"copy_file", "create", "mkdir", "remove", "rename",
                                                "truncate", "ftruncate", "write", "write_file", "write_text_file"};
  return list;
}

// The kinds of base folder the file system's scope permissions are defined for.
const std::vector<const char*>& folder_kinds() {
  // Each kind yields three scope records and six sets in fs_manifest. The spelling is used as it
  // stands in identifiers and in upper case as the path variable.
  static const std::vector<const char*> list = {
      "app", "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache", "config",
      "data", "desktop", "document", "download", "exe", "font", "home", "localdata", "log", "picture",
      "public", "resource", "runtime", "temp", "template", "video"};
  return list;
}

Manifest fs_manifest() {
  // A copy, because the insert below would otherwise grow the shared static read list.
  std::vector<const char*> commands = fs_read_commands();
  commands.insert(commands.end(), fs_write_commands().begin(), fs_write_commands().end());
  // No defaults are passed here, since the default set is made of groups and is assigned whole at
  // the end.
  Manifest m = command_manifest({"fs", commands, {}});
  // Adds one record that allows several commands at once. The names are given bare and get the
  // "fs." prefix here; the identifier is used as given, without "allow-".
  auto group = [&](const std::string& id, const std::vector<const char*>& list) {
    PermissionRecord r{id, {}, {}, {}, {}};
    for (const char* c : list) r.allow_commands.push_back(std::string("fs.") + c);
    m.records.push_back(std::move(r));
  };
  group("read-all", fs_read_commands());
  group("write-all", fs_write_commands());
  // The read list without "exists", "read_dir", "watch" and "unwatch". Groups may overlap, as
  // "stat" does here and in "read-dirs", because resolve_allowed drops repeats.
  group("read-files", {"fstat", "lstat", "open", "read", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat"});
  group("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                        "write_text_file"});
  group("read-dirs", {"read_dir", "exists", "stat", "lstat"});
  group("read-meta", {"exists", "fstat", "lstat", "stat", "read_dir"});
  group("create-dirs", {"mkdir"});
  group("watch-paths", {"watch", "unwatch"});
  // These two carry only a denied scope, so they change no command and resolve to an empty list.
  m.records.push_back({"deny-webview-data-linux", {}, {}, {}, {"$APPLOCALDATA/**"}});
  m.records.push_back({"deny-webview-data-windows", {}, {}, {}, {"$APPLOCALDATA/EBWebView/**"}});
  // Joins commands and scope in one record. The patterns name the folders themselves, with no
  // wildcard for what lies inside.
  m.records.push_back({"create-app-specific-dirs", {"fs.mkdir", "fs.exists"}, {}, {"$APPCONFIG", "$APPDATA",
                       "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}, {}});
  m.records.push_back({"scope", {}, {}, {}, {}});
  // The five "-all" scopes hold the same patterns as the recursive scopes made in the loop below:
  // "scope-app-data-all" equals "scope-appdata-recursive" in all but its name.
  m.records.push_back({"scope-app-data-all", {}, {}, {"$APPDATA", "$APPDATA/**"}, {}});
  m.records.push_back({"scope-app-config-all", {}, {}, {"$APPCONFIG", "$APPCONFIG/**"}, {}});
  m.records.push_back({"scope-app-cache-all", {}, {}, {"$APPCACHE", "$APPCACHE/**"}, {}});
  m.records.push_back({"scope-app-local-data-all", {}, {}, {"$APPLOCALDATA", "$APPLOCALDATA/**"}, {}});
  m.records.push_back({"scope-app-log-all", {}, {}, {"$APPLOG", "$APPLOG/**"}, {}});
  for (const char* kind : folder_kinds()) {
    std::string base = "$" + std::string(kind);
    // Turns "$appdata" into "$APPDATA"; the "$" has no upper case and stays. The unsigned char
    // parameter matters because toupper is undefined for negative values.
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
    m.records.push_back({"scope-" + std::string(kind), {}, {}, {base, base + "/*"}, {}});
    m.records.push_back({"scope-" + std::string(kind) + "-recursive", {}, {}, {base, base + "/**"}, {}});
    m.records.push_back({"scope-" + std::string(kind) + "-index", {}, {}, {base}, {}});
  }
  for (const char* kind : folder_kinds()) {
    const std::string k = kind;
    m.sets.push_back({"allow-" + k + "-meta", {"read-meta", "scope-" + k + "-index"}});
    m.sets.push_back({"allow-" + k + "-meta-recursive", {"read-meta", "scope-" + k + "-recursive"}});
    m.sets.push_back({"allow-" + k + "-read", {"read-all", "scope-" + k}});
    m.sets.push_back({"allow-" + k + "-read-recursive", {"read-all", "scope-" + k + "-recursive"}});
    m.sets.push_back({"allow-" + k + "-write", {"write-all", "scope-" + k}});
    m.sets.push_back({"allow-" + k + "-write-recursive", {"write-all", "scope-" + k + "-recursive"}});
  }
  m.sets.push_back({"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}});
  // "deny-default" is itself a set, so resolving goes one level deeper for it. Resolving "default"
  // gives 13 commands: "mkdir" and "exists" from the first member, three more from "read-dirs" and
  // eight more from "read-files".
  m.default_set = {"create-app-specific-dirs", "read-dirs", "read-files", "deny-default"};
  return m;
}

std::vector<Manifest> make_manifests() {
  std::vector<Manifest> list;
  Manifest core;
  core.service = "core";
  // Core has no records of its own. Each member, such as "app:default", sends resolve_allowed on
  // to the manifest of that service.
  for (const auto& entry : core_services()) core.default_set.push_back(std::string(entry.service) + ":default");
  list.push_back(std::move(core));
  for (const auto& entry : core_services()) list.push_back(command_manifest(entry));
  list.push_back(command_manifest({"dialog", {"open", "save", "message", "ask", "confirm"}, {"message", "ask", "confirm", "open", "save"}}));
  list.push_back(fs_manifest());
  // With no defaults, "default" resolves to nothing here; a grant has to name a permission such as
  // "allow-register".
  list.push_back(command_manifest({"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}}));
  list.push_back(command_manifest({"log", {"log"}, {"log"}}));
  return list;
}

}  // namespace

const std::vector<Manifest>& builtin_manifests() {
  // Built on the first call, which the language makes safe across threads; later calls share the
  // same list.
  static const std::vector<Manifest> manifests = make_manifests();
  return manifests;
}

std::vector<std::string> resolve_allowed(const std::vector<Manifest>& manifests, const std::string& service,
                                         const std::string& identifier) {
  std::vector<std::string> out;
  // A std::function rather than a plain lambda, because the walk calls itself by name. It captures
  // by reference and does not outlive this call.
  std::function<void(const std::string&, const std::string&, int)> walk = [&](const std::string& svc,
                                                                             const std::string& id, int depth) {
    // Stops sets or defaults that refer to each other from recursing for ever. The starting
    // identifier has depth 0, so members deeper than 8 are dropped without notice.
    if (depth > 8) return;
    const auto m = std::find_if(manifests.begin(), manifests.end(), [&](const Manifest& x) { return x.service == svc; });
    if (m == manifests.end()) return;
    // The name is reserved: a record or set called "default" would never be reached.
    if (id == "default") {
      for (const std::string& member : m->default_set) {
        // Only default sets may point into another manifest; members of a named set are looked up
        // in their own.
        if (auto colon = member.find(':'); colon != std::string::npos)
          walk(member.substr(0, colon), member.substr(colon + 1), depth + 1);
        else
          walk(svc, member, depth + 1);
      }
      return;
    }
    // Records come before sets, so a record hides a set of the same identifier.
    for (const PermissionRecord& r : m->records)
      if (r.identifier == id) {
        // Keeps the order in which commands are first met and skips repeats.
        for (const std::string& c : r.allow_commands)
          if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        return;
      }
    for (const PermissionSet& s : m->sets)
      if (s.identifier == id) {
        for (const std::string& member : s.permissions) walk(svc, member, depth + 1);
        return;
      }
  };
  walk(service, identifier, 0);
  return out;
}

}  // namespace shell
