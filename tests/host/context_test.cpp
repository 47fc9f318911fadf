// The built-in configuration: its values, and that nothing in it depends on the run.
#include <gtest/gtest.h>

#include <thread>

#include "host/context.h"
#include "shell/context_thread.h"

namespace {

// The entry gives one stored byte and an unpacked size of 0. Both objects are static because the
// entry points at the byte array, and callers get a reference to the table.
const shell::EmbeddedTable& empty_table() {
  static const std::uint8_t stream[] = {0x3b};  // an empty Brotli stream
  static const shell::EmbeddedTable t({{"/index.html", {stream, 1, 0}}}, {"'sha256-x'"});
  return t;
}

TEST(Context, TwoBuildsAreEqual) {
  shell::AppContext a = host::build_context(empty_table());
  shell::AppContext b;
  // The second context is built on another thread and joined at once, so b is complete before it
  // is compared. The comparison would fail if a value depended on the thread or on an earlier
  // build.
  std::thread([&] { b = host::context_thread_body(empty_table()); }).join();
  EXPECT_TRUE(a.same_values(b));
  EXPECT_EQ(a.assets, empty_table());  // a copy of the caller's table
}

TEST(Context, IdentityAndWindow) {
  shell::AppContext c = host::build_context(empty_table());
  EXPECT_EQ(c.config.product_name, "Zentu");
  EXPECT_EQ(c.config.version, "0.1.0");
  EXPECT_FALSE(c.config.main_binary_name.has_value());
  // Three lower-case labels, "zentu" in the middle.
  const std::string& id = c.config.identifier;
  // The first and the last dot must differ, which also rules out an identifier with no dot, where
  // both searches give npos. For "a.zentu.b" they are 1 and 7, and substr(2, 5) gives "zentu".
  auto d1 = id.find('.'), d2 = id.rfind('.');
  ASSERT_NE(d1, d2);
  EXPECT_EQ(id.substr(d1 + 1, d2 - d1 - 1), "zentu");
  for (char ch : id) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '.') << id;
  // These two keep the outer labels from being empty: the first dot is not at the start, and
  // something follows the last one.
  EXPECT_GT(d1, 0u);
  EXPECT_LT(d2 + 1, id.size());

  // The test must stop here on a wrong count, since the next line takes a reference to the first
  // window.
  ASSERT_EQ(c.config.windows.size(), 1u);
  const shell::WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Zentu");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1480);
  EXPECT_EQ(w.height, 920);
  EXPECT_EQ(w.min_width, 980);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_TRUE(w.visible && w.focus && w.shadow && w.drag_drop && w.javascript);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.zoom_hotkeys ||
               w.incognito || w.devtools || w.use_https_scheme);
}

TEST(Context, SecurityBuildPackagingAndPackage) {
  shell::AppContext c = host::build_context(empty_table());
  EXPECT_FALSE(c.config.security.csp.has_value());
  EXPECT_FALSE(c.config.security.freeze_prototype);
  // Vectors are compared element by element, so the order of the patterns counts as well as their
  // text.
  EXPECT_EQ(c.config.security.asset_scope_allow,
            (std::vector<std::string>{"$APPDATA/assets/**", "$APPDATA/assets/*"}));
  EXPECT_TRUE(c.config.security.asset_scope_deny.empty());

  EXPECT_EQ(c.config.build.frontend_dist, "../app/dist");
  EXPECT_EQ(c.config.build.dev_url.text, "http://127.0.0.1:5173/");
  EXPECT_EQ(c.config.build.dev_url.port, 5173);
  EXPECT_FALSE(c.config.build.use_dev_server);  // this build serves the embedded files
  EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
  EXPECT_FALSE(c.config.bundle.webview_fixed_runtime.has_value());
  EXPECT_FALSE(c.config.tray_icon);
  EXPECT_FALSE(c.config.global_script_interface);

  EXPECT_EQ(c.package_info.name, "Zentu");
  EXPECT_EQ(c.package_info.version, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(c.package_info.description, "Zentu - event-driven live video effects");
  EXPECT_EQ(c.package_info.crate_name, "zentu");
  EXPECT_FALSE(c.package_info.authors.empty());

  EXPECT_EQ(c.default_window_icon.width, 32);
  EXPECT_EQ(c.default_window_icon.height, 32);
  // 32 x 32 pixels of four bytes make 4096. The loop below reads up to index 4095, so a shorter
  // buffer has to end the test here.
  ASSERT_EQ(c.default_window_icon.rgba.size(), 4096u);
  bool opaque = false;
  // Alpha is the fourth byte of a pixel, so the loop looks at 3, 7, 11 and so on. One fully opaque
  // pixel is enough to pass.
  for (std::size_t i = 3; i < 4096; i += 4) opaque |= c.default_window_icon.rgba[i] == 255;
  EXPECT_TRUE(opaque) << "the icon has visible pixels";
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_FALSE(c.pattern_isolation);
  EXPECT_FALSE(c.global_script.has_value());
}

struct VersionCase {
  const char* text;
  bool valid;
};
// GoogleTest finds this overload through the argument's type and uses it to print the parameter as
// readable text in place of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "v" << c.text; }
class Versions : public ::testing::TestWithParam<VersionCase> {};
TEST_P(Versions, ParseAsSemanticVersions) {
  if (GetParam().valid)
    EXPECT_NO_THROW(shell::parse_semver(GetParam().text));
  else
    EXPECT_THROW(shell::parse_semver(GetParam().text), std::invalid_argument);
}
// Semantic versions need three numbers without leading zeros, so "0.1" and "01.1.0" fail. The part
// after "-" may not be empty, and a numeric piece of it may not start with 0 either, so "0.1.0-01"
// fails.
INSTANTIATE_TEST_SUITE_P(Texts, Versions,
                         ::testing::Values(VersionCase{"0.1.0", true}, VersionCase{"1.2.3-rc.1+b.5", true},
                                           VersionCase{"0.1", false}, VersionCase{"01.1.0", false},
                                           VersionCase{"0.1.0-", false}, VersionCase{"0.1.0.0", false},
                                           VersionCase{"a.b.c", false}, VersionCase{"0.1.0-01", false}));

TEST(ContextThread, RunsTheBodyOnAThreadWithAn8MiBStack) {
  // The context is the one thing the body can hand back, so the measured stack size and thread
  // name travel out in product_name as "size:name".
  shell::AppContext got = shell::run_context_thread("zentu-context", [] {
    // Touch most of the stack: more than a default thread's 8 MiB would still fit, far more than 1 MiB.
    volatile char big[6 * 1024 * 1024];
    // Writing to both ends touches the array's far edge too, and volatile keeps the writes from
    // being optimised away.
    big[0] = 1;
    big[sizeof big - 1] = 2;
    pthread_attr_t attr;
    size_t size = 0;
    // This reads the attributes of the running thread, not the defaults. It fills attr with
    // resources that pthread_attr_destroy must release.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    // Linux limits a thread name to 15 characters and a terminator, so the 13 of "zentu-context"
    // come back uncut.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    shell::AppContext c;
    c.config.product_name = std::to_string(size) + ":" + name;
    return c;
  });
  EXPECT_EQ(got.config.product_name, std::to_string(shell::kContextThreadStack) + ":zentu-context");
}

TEST(ContextThreadDeath, AFaultInsideTheBodyEndsTheProcessWith101AndOneLine) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // The pattern is anchored at both ends, so extra output on stderr would fail the match.
  EXPECT_EXIT(shell::run_context_thread("zentu-context", []() -> shell::AppContext { throw std::runtime_error("bad value"); }),
              ::testing::ExitedWithCode(101), "^the generated application context failed during its creation: bad value\n$");
}

}  // namespace
