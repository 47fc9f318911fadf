#include "host/context.h"

#include "host/engine_switches.h"
#include "host/grants.h"

// A test build replaces one built-in value with one that does not parse, to exercise the fatal path.
#ifndef ZENTU_VERSION_TEXT
#define ZENTU_VERSION_TEXT "0.1.0"
#endif

namespace host {

namespace {
const std::uint8_t kDefaultIcon[32 * 32 * 4] = {
#include "host/context_icon.inc"
};
}  // namespace

shell::AppContext build_context(const shell::EmbeddedTable& table) {
  shell::AppContext ctx;
  shell::Config& config = ctx.config;

  config.product_name = "Zentu";
  config.version = "0.1.0";
  config.identifier = "app.zentu.desktop";

  shell::WindowConfig main;
  main.label = "main";
  main.title = "Zentu";
  main.url = "index.html";
  main.width = 1480;
  main.height = 920;
  main.min_width = 980;
  main.min_height = 640;
  config.windows.push_back(main);

  config.security.csp = std::nullopt;
  config.security.freeze_prototype = false;
  config.security.asset_scope_allow = {"$APPDATA/assets/**", "$APPDATA/assets/*"};

  config.build.dev_url = shell::parse_url("http://127.0.0.1:5173/");
  config.build.frontend_dist = "../app/dist";
#ifdef ZENTU_DEV_SERVER
  config.build.use_dev_server = true;
#endif

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.webview_fixed_runtime = std::nullopt;

  ctx.package_info.name = "Zentu";
  ctx.package_info.version = shell::parse_semver(ZENTU_VERSION_TEXT);
  ctx.package_info.description = "Zentu - event-driven live video effects";
  ctx.package_info.crate_name = "zentu";
  ctx.package_info.authors = "Zentu developers";

  ctx.assets = table;

  ctx.permissions = host::make_permission_data();

  ctx.default_window_icon.width = 32;
  ctx.default_window_icon.height = 32;
  ctx.default_window_icon.rgba.assign(std::begin(kDefaultIcon), std::end(kDefaultIcon));
  ctx.app_icon = std::nullopt;
  ctx.pattern_isolation = false;
  ctx.global_script = std::nullopt;

  // Names the shell uses on this platform; the page relies on the bridge's name and the page's origin.
  ctx.platform.page_scheme = "zentu";
  ctx.platform.media_scheme = "zentu-media";
  ctx.platform.bridge_global = "__zentuHost";
  ctx.platform.bridge_object = "zentuBridge";
  ctx.platform.profile_name = "zentu";
  ctx.platform.recovered_take_prefix = "zentu-";
  ctx.platform.temp_prefix = ".zentu-";  // files left by a killed run are recognised by it at the next start
  ctx.platform.log_name = "zentu";
  ctx.platform.close_hook = "zentuBeforeClose";
  ctx.platform.engine_switches = host::engine_switches();
  ctx.platform.held_engine_switches = host::held_engine_switches();
  return ctx;
}

shell::AppContext context_thread_body(const shell::EmbeddedTable& table) { return build_context(table); }

}  // namespace host
