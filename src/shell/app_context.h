#pragma once
// The application context: everything the shell needs to know about the application, built once on the
// context thread and owned, unchanged, by the shell afterwards.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/embedded_files.h"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none
  bool operator==(const SemVer&) const = default;
};

// Throws std::invalid_argument when `text` is not a semantic version ("1.2.3", "1.2.3-rc.1+b5").
SemVer parse_semver(const std::string& text);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // start page: a path into the embedded files
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, fullscreen = false, maximized = false;
  bool transparent = false, shadow = true, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false, content_protected = false;
  bool center = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool javascript = true;
  bool incognito = false;
  bool devtools = false;
  bool use_https_scheme = false;
  bool operator==(const WindowConfig&) const = default;
};

// A parsed absolute URL (only what the shell reads of it).
struct Url {
  std::string scheme, host;
  int port = -1;
  std::string path;
  std::string text;  // normalised form, e.g. "http://127.0.0.1:5173/"
  bool operator==(const Url&) const = default;
};
// Throws std::invalid_argument when `text` is not an absolute http(s) URL with a host.
Url parse_url(const std::string& text);

struct SecurityConfig {
  std::optional<std::string> csp;            // none: no policy is added to served pages
  bool freeze_prototype = false;
  std::vector<std::string> asset_scope_allow;  // patterns with "$APPDATA", "*" and "**"
  std::vector<std::string> asset_scope_deny;
  bool operator==(const SecurityConfig&) const = default;
};

struct BuildConfig {
  std::string frontend_dist;  // where the embedded files were taken from, relative to the host's sources
  Url dev_url;                // the development server
  bool use_dev_server = false;  // set only in development builds; the release build never contacts it
  bool operator==(const BuildConfig&) const = default;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> webview_fixed_runtime;  // none: the system's engine serves
  bool operator==(const BundleConfig&) const = default;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the application-data folder
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  bool tray_icon = false;
  bool global_script_interface = false;
  bool operator==(const Config&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string crate_name;  // short name
  std::string authors;
  bool operator==(const PackageInfo&) const = default;
};

struct Icon {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, red, green, blue, alpha
  int width = 0, height = 0;
  bool operator==(const Icon&) const = default;
};

// What the shell names, or hands to the web engine, on the application's behalf: the shell spells none of it.
struct PlatformSettings {
  std::string page_scheme;     // the page's own files: "<page_scheme>://localhost/index.html"
  std::string media_scheme;    // media files within the asset scope: "<media_scheme>://localhost/<path>"
  std::string bridge_global;   // the page's name for the bridge: window.<bridge_global>
  std::string bridge_object;   // the bridge's object on the web channel
  std::string profile_name;    // the web engine's persistent profile
  std::vector<std::string> engine_switches;  // "--name" or "--name=value", added to the user's own
  std::vector<std::string> held_engine_switches;  // of engine_switches, those the user's own never undo
  std::string recovered_take_prefix;         // a recording recovered at start-up: <prefix><time stamp>.webm
  std::string temp_prefix;   // the file service's temporary files: <temp_prefix> and six characters, beside the target
  std::string log_name;      // names the program in the shell's messages on the standard error: "<log_name>: …"
  std::string close_hook;    // the page's window.<close_hook>(), asked before a window closes (true: not yet)
  bool operator==(const PlatformSettings&) const = default;
};

// Manifests and resolved grants; defined by the permission layer (shell/permissions.h) and made by the
// application's grants (host/grants.h). Opaque here so the context does not depend on their layout.
struct PermissionData;

struct AppContext {
  Config config;
  EmbeddedTable assets;  // the embedded files with their script digests (a copy of the caller's table)
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  bool pattern_isolation = false;
  std::shared_ptr<const PermissionData> permissions;  // may be null until the grants exist
  std::optional<std::string> global_script;
  PlatformSettings platform;

  // Everything but `permissions`, which is compared by the permission layer's own tests.
  bool same_values(const AppContext& other) const;
};

}  // namespace shell
