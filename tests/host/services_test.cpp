/*
 * Drives the shell's services with command names and JSON arguments, and checks the answers as
 * well as what ends up on disk. File commands run through a fixture whose scope can be widened
 * while they are in use; the service tests collect each answer through a Responder that writes to
 * local variables. The dialog, base64 and accelerator tests call plain functions. Tests that need
 * widgets or the offscreen platform call qt_test_app first, because the one QApplication must
 * exist before them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "qt_test_app.h"
#include "shell/bridge.h"
#include "shell/scopes.h"
#include "shell/shell_context.h"
#include "shell/service_dialog.h"
#include "shell/service_fs.h"
#include "shell/service_global_shortcut.h"
#include "shell/service_page.h"
#include "shell/window.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include "shell/upload_page.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads in binary mode and keeps zero bytes, so tests can compare a file's exact content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zentu-fs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    app_ = root_ / "org.zentu.desktop";
    fs::create_directories(root_ / "outside");
    // The application folder is only named here, not created; a test makes it through mkdir or by
    // itself. The scope comes first because the commands are built on it.
    scope_ = std::make_unique<shell::PathScope>(app_, std::vector<std::string>{"$APPDATA", "$APPDATA/**"});
    fs_ = std::make_unique<shell::FsCommands>(app_, *scope_);
  }
  void TearDown() override { fs::remove_all(root_); }

  json run(const std::string& command, const json& args) { return fs_->run(command, args); }
  // Gives the text of an FsError, or a fixed marker when the command succeeds, so a missing
  // refusal shows up as a failed comparison. Any other exception type passes through and fails the
  // test.
  std::string error(const std::string& command, const json& args) {
    try {
      fs_->run(command, args);
    } catch (const shell::FsError& e) {
      return e.what();
    }
    return "(no error)";
  }

  fs::path root_, app_;
  // Declared before fs_ so that it is destroyed after it: the commands keep consulting this very
  // object, which is why a file admitted later counts at once.
  std::unique_ptr<shell::PathScope> scope_;
  std::unique_ptr<shell::FsCommands> fs_;
};

}  // namespace

TEST_F(FsCommandsTest, TheDeskStoreRoadTrip) {
  // With recursive set, this one call makes both the application folder and assets. Success
  // without a result is answered as null.
  EXPECT_EQ(run("mkdir", {{"path", "assets"}, {"recursive", true}, {"base", "appData"}}), nullptr);
  EXPECT_TRUE(fs::is_directory(app_ / "assets"));
  EXPECT_EQ(run("mkdir", {{"path", "assets"}, {"recursive", true}, {"base", "appData"}}), nullptr);  // exists: fine

  // Line breaks and two-byte UTF-8 letters are in the text so that any change of encoding or line
  // ends would show.
  const std::string deck = "[\n  {\n    \"id\": \"k1\",\n    \"label\": \"\xc3\xa9t\xc3\xa9\"\n  }\n]";
  EXPECT_EQ(run("write_text_file", {{"path", "bindings.json"}, {"contents", deck}, {"base", "appData"}}), nullptr);
  EXPECT_EQ(run("read_text_file", {{"path", "bindings.json"}, {"base", "appData"}}), deck);
  EXPECT_EQ(slurp(app_ / "bindings.json"), deck);
  // A folder is not a text file: a clear refusal, never an exception from inside the stream.
  for (const char* folder : {".", "assets"})
    EXPECT_NE(error("read_text_file", {{"path", folder}, {"base", "appData"}}).find("failed to read"), std::string::npos) << folder;

  // The text decodes in two groups: `AAEC` gives 00 01 02, and `A/8=` gives 03 ff. The zero first
  // byte catches code that treats the data as a C string.
  EXPECT_EQ(run("write_file", {{"path", "assets/a b.png"}, {"data", "AAECA/8="}, {"base", "appData"}}), nullptr);
  // The length 5 is given because the literal starts with a zero byte and would otherwise make an
  // empty string.
  EXPECT_EQ(slurp(app_ / "assets" / "a b.png"), std::string("\x00\x01\x02\x03\xff", 5));
  fs::create_directories(app_ / "assets" / "folder");
  fs::create_symlink(app_ / "assets" / "a b.png", app_ / "assets" / "link.png");

  json entries = run("read_dir", {{"path", "assets"}, {"base", "appData"}});
  // Folder entries come in no fixed order, so they are looked up by name.
  std::map<std::string, json> by_name;
  for (const auto& e : entries) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["a b.png"], (json{{"name", "a b.png"}, {"isFile", true}, {"isDirectory", false}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["folder"]["isDirectory"], true);
  // The link points to a regular file but is reported as a link only: the entry is described
  // without following it.
  EXPECT_EQ(by_name["link.png"]["isSymlink"], true);
  EXPECT_EQ(by_name["link.png"]["isFile"], false);

  // Removing succeeds once; the second call finds nothing and must report that instead of passing
  // silently.
  EXPECT_EQ(run("remove", {{"path", "assets/a b.png"}, {"base", "appData"}}), nullptr);
  EXPECT_FALSE(fs::exists(app_ / "assets" / "a b.png"));
  EXPECT_NE(error("remove", {{"path", "assets/a b.png"}, {"base", "appData"}}).find("failed to remove"), std::string::npos);
  // Reading the application-data folder itself passes.
  EXPECT_TRUE(run("read_dir", {{"path", app_.string()}, {"base", nullptr}}).is_array());
}

TEST_F(FsCommandsTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryFile) {
  fs::create_directories(app_);
  // The long text comes first so that a shorter write over it would leave a tail of `a` if the old
  // content were not dropped.
  run("write_text_file", {{"path", "bindings.json"}, {"contents", std::string(100000, 'a')}, {"base", "appData"}});
  run("write_text_file", {{"path", "bindings.json"}, {"contents", "[]"}, {"base", "appData"}});
  EXPECT_EQ(slurp(app_ / "bindings.json"), "[]");
  // Counting the folder's entries shows that only the target is there once both writes are done.
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(app_)) ++count, (void)e;
  EXPECT_EQ(count, 1u);
  // A write that cannot complete leaves the old file as it was.
  EXPECT_NE(error("write_file", {{"path", "bindings.json"}, {"data", "not base64!"}, {"base", "appData"}}), "(no error)");
  // The bad base64 has to be noticed before the target is touched, or the earlier `[]` would be
  // lost.
  EXPECT_EQ(slurp(app_ / "bindings.json"), "[]");
}

TEST_F(FsCommandsTest, PathsOutsideTheScopeAreForbidden) {
  fs::create_directories(app_);
  fs::create_symlink(root_ / "outside", app_ / "escape");
  const std::string outside = (root_ / "outside" / "x.webm").string();
  // The shown path is the one the command was asked for, joined to its base but not resolved:
  // `../x.txt` keeps its dots and `escape/y.txt` does not reveal where the link leads. With a null
  // base the path appears as given, even a relative one.
  const struct {
    std::string command;
    json args;
    std::string shown;
  } cases[] = {
      {"write_file", {{"path", outside}, {"data", "AA=="}, {"base", nullptr}}, outside},
      {"write_text_file", {{"path", "../x.txt"}, {"contents", "x"}, {"base", "appData"}}, (app_ / "../x.txt").string()},
      {"read_text_file", {{"path", "escape/y.txt"}, {"base", "appData"}}, (app_ / "escape/y.txt").string()},
      {"write_text_file", {{"path", "escape/y.txt"}, {"contents", "x"}, {"base", "appData"}}, (app_ / "escape/y.txt").string()},
      {"mkdir", {{"path", "/tmp/zentu-nope"}, {"recursive", true}, {"base", nullptr}}, "/tmp/zentu-nope"},
      {"read_dir", {{"path", "relative"}, {"base", nullptr}}, "relative"},
      {"remove", {{"path", app_.parent_path().string()}, {"base", nullptr}}, app_.parent_path().string()},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), "forbidden path: " + c.shown) << c.args.dump();
  // An error text alone would not prove much, so these lines check that no refused command wrote
  // its file first.
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.webm"));
  EXPECT_FALSE(fs::exists(root_ / "outside" / "y.txt"));
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));

  // Admitted by the save dialog: that very file, and only it.
  scope_->admit_file(outside);
  // The same call was refused above; only the admission differs. `AA==` stands for a single zero
  // byte.
  EXPECT_EQ(run("write_file", {{"path", outside}, {"data", "AA=="}, {"base", nullptr}}), nullptr);
  EXPECT_EQ(slurp(outside), std::string(1, '\0'));
  // One more character makes another file: admission compares the whole path, not its beginning.
  EXPECT_EQ(error("write_file", {{"path", outside + "2"}, {"data", "AA=="}, {"base", nullptr}}),
            "forbidden path: " + outside + "2");
}

TEST_F(FsCommandsTest, ArgumentErrors) {
  EXPECT_EQ(error("read_text_file", json::object()),
            "invalid args `path` for command `read_text_file`: command read_text_file missing required key path");
  // The base is checked by name, and an unknown one is an error of its own rather than a forbidden
  // path.
  EXPECT_EQ(error("read_text_file", {{"path", "a"}, {"base", "desktop"}}), "unknown base directory: desktop");
  EXPECT_EQ(error("write_text_file", {{"path", "a"}, {"base", "appData"}}),
            "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents");
  // The name check is static, so it needs neither a scope nor a folder.
  EXPECT_TRUE(shell::FsCommands::knows("read_dir"));
  EXPECT_FALSE(shell::FsCommands::knows("copy_file"));
}

TEST(Base64, DecodesStandardTextAndRefusesTheRest) {
  EXPECT_EQ(shell::decode_base64(""), "");
  EXPECT_EQ(shell::decode_base64("Zg=="), "f");
  EXPECT_EQ(shell::decode_base64("Zm8="), "fo");
  EXPECT_EQ(shell::decode_base64("Zm9v"), "foo");
  // Missing padding is accepted: the last two characters carry twelve bits, enough for the final
  // `b`.
  EXPECT_EQ(shell::decode_base64("Zm9vYg"), "foob");
  EXPECT_THROW(shell::decode_base64("Zm9v*"), shell::FsError);
  // A lone character holds six bits, less than one byte, so there is nothing it could decode to.
  EXPECT_THROW(shell::decode_base64("Z"), shell::FsError);
  // The URL-safe alphabet's `-` and `_` are refused; only `+` and `/` belong to the standard one.
  EXPECT_THROW(shell::decode_base64("Zm9v_-"), shell::FsError);
}

TEST(SaveDialog, FilterText) {
  EXPECT_EQ(shell::dialog_filter_text(json::parse(R"([{"name":"WebM video","extensions":["webm"]}])")).toStdString(),
            "WebM video (*.webm)");
  // An entry without extensions is left out of the text instead of producing empty brackets.
  EXPECT_EQ(shell::dialog_filter_text(json::parse(R"([{"name":"Pictures","extensions":["png","gif"]},{"name":"x"}])"))
                .toStdString(),
            "Pictures (*.png *.gif)");
  EXPECT_TRUE(shell::dialog_filter_text(json()).isEmpty());
}

TEST(SaveDialog, AddsTheFilesTypeExtensionOnlyWhenTheNameHasNone) {
  const json webm = json::parse(R"([{"name":"WebM video","extensions":["webm"]}])");
  EXPECT_EQ(shell::first_filter_extension(webm).toStdString(), "webm");
  // The star is no usable extension, so the search goes on to the next entry, which needs no name.
  EXPECT_EQ(shell::first_filter_extension(json::parse(R"([{"name":"Any","extensions":["*"]},{"extensions":["mkv"]}])"))
                .toStdString(),
            "mkv");
  EXPECT_TRUE(shell::first_filter_extension(json()).isEmpty());
  const struct {
    const char* chosen;
    const char* extension;
    const char* answer;
  } cases[] = {
      {"/home/u/Videos/take 1", "webm", "/home/u/Videos/take 1.webm"},
      {"/home/u/Videos/take 1.webm", "webm", "/home/u/Videos/take 1.webm"},
      {"/home/u/Videos/take.mkv", "webm", "/home/u/Videos/take.mkv"},  // the user's own choice of type stays
      {"/home/u/my.videos/take", "webm", "/home/u/my.videos/take.webm"},  // a dot in a folder is not the name's
      {"/home/u/Videos/take", "", "/home/u/Videos/take"},  // no filter, nothing to add
  };
  // An extension is added only if the last path part has none. `my.videos/take` gets `.webm`
  // although its folder has a dot, while `take.mkv` keeps its own ending.
  for (const auto& c : cases)
    EXPECT_EQ(shell::with_extension(QString::fromUtf8(c.chosen), QString::fromUtf8(c.extension)).toStdString(), c.answer)
        << c.chosen;
}

// The save dialog opens in the videos folder, an upload's chooser in the pictures folder; HOME when the
// folder is named but missing.
TEST(Dialogs, OpenInTheirXdgFolderWhenThereIsOneElseHome) {
  qt_test_app();
  struct Case {
    const char* variable;
    QString (*folder)();
  };
  // Both dialogs follow the same rule, so one body runs for each pair of user-dirs variable and
  // function.
  for (const Case c : {Case{"XDG_VIDEOS_DIR", shell::save_dialog_folder}, Case{"XDG_PICTURES_DIR", shell::upload_dialog_folder}}) {
    const fs::path home = fs::temp_directory_path() / ("zentu-dialog-home-" + std::to_string(::getpid()));
    fs::create_directories(home / "config");
    // The environment belongs to the whole process, so both values are kept and put back for the
    // tests that run later.
    const QByteArray old_home = qgetenv("HOME"), old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    // The entry uses `$HOME`, which has to be expanded to the temporary home set just above.
    std::ofstream(home / "config" / "user-dirs.dirs") << c.variable << "=\"$HOME/Eigen\"\n";
    EXPECT_EQ(c.folder().toStdString(), home.string()) << c.variable;  // named but missing
    // The folder appears between two calls, so the function must look at the disk every time; an
    // answer kept from the first call would fail here.
    fs::create_directories(home / "Eigen");
    EXPECT_EQ(c.folder().toStdString(), (home / "Eigen").string()) << c.variable;
    qputenv("HOME", old_home);
    qputenv("XDG_CONFIG_HOME", old_config);
    // Both rounds use the same home path. Without this, the second would start with the folder
    // already present and its missing-folder check would fail.
    fs::remove_all(home);
  }
}

TEST(Accelerators, ParseToModifiersAndKeysyms) {
  using shell::kModAlt, shell::kModControl, shell::kModShift, shell::kModSuper;
  // Letters give the lower-case keysym even with Shift, which is carried by the modifiers alone.
  // The function keys run on from F1 at 0xffbe, so F5 is four further, 0xffc2, and F24 is 23
  // further, 0xffd5. A key without modifiers is valid.
  const struct {
    const char* text;
    std::uint16_t mods;
    std::uint32_t keysym;
  } good[] = {
      {"Control+Shift+A", kModControl | kModShift, 'a'},
      {"Control+Shift+Alt+F5", kModControl | kModShift | kModAlt, 0xffc2},
      {"Super+K", kModSuper, 'k'},
      {"Super+F12", kModSuper, 0xffc9},
      {"Alt+5", kModAlt, '5'},
      {"0", 0, '0'},
      {"Numpad7", 0, 0xffb7},
      {"F24", 0, 0xffd5},
      {"F8", 0, 0xffc5},
      {"Space", 0, 0x20},
      {"Shift+PageDown", kModShift, 0xff56},
      {"Delete", 0, 0xffff},
  };
  for (const auto& g : good) {
    std::string error;
    const auto acc = shell::parse_accelerator(g.text, error);
    // Stops the test here, because the lines below read through the optional.
    ASSERT_TRUE(acc) << g.text << ": " << error;
    EXPECT_EQ(acc->modifiers, g.mods) << g.text;
    EXPECT_EQ(acc->keysym, g.keysym) << g.text;
  }
  // F25 and Numpad10 lie just past the accepted ranges, and `Ctrl+` and `+` name no key. Each
  // failure must also fill the error text, which starts empty in every round.
  for (const char* bad : {"", "Ctrl+", "Hyper+A", "Control+Minus", "F25", "Numpad10", "+"}) {
    std::string error;
    EXPECT_FALSE(shell::parse_accelerator(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

namespace {

// Just enough of a running shell for a service's initialise().
class FakeShell final : public shell::ShellContext {
 public:
  const shell::AppContext& app() const override { return app_; }
  const std::filesystem::path& app_data_dir() const override { return dir_; }
  QWebEngineProfile* profile() const override { return nullptr; }
  std::string page_origin() const override { return "zentu://localhost"; }
  // No window is ever found, so a service run on this shell has no page to send events to.
  shell::Window* window(const std::string&) const override { return nullptr; }
  void on_window_created(std::function<void(shell::Window&)>) override {}
  void route(const shell::Invocation&, const shell::Responder&) override {}
  shell::Scopes& scopes() override { return *scopes_; }
  shell::PageChannels& channels() override { return channels_; }

 private:
  shell::AppContext app_;
  std::filesystem::path dir_ = std::filesystem::temp_directory_path();
  // Members are initialised in the order they are declared, so app_ and dir_ must stay above this
  // line, which uses both.
  std::unique_ptr<shell::Scopes> scopes_ = shell::make_scopes(app_, dir_);
  shell::PageChannels channels_;
};

}  // namespace

TEST(GlobalShortcuts, WithoutX11RegistrationFailsWithAClearError) {
  qt_test_app();  // the offscreen platform: no X11 connection
  // Made before the service so that it outlives it, as initialise is handed this object.
  FakeShell fake;
  shell::GlobalShortcutService service;
  service.initialise(fake);
  std::string error;
  shell::Invocation call{"global-shortcut.register", "main", "zentu://localhost",
                         {{"shortcuts", {"Control+Shift+A"}}, {"handler", 1}}, nullptr};
  bool rejected = false;
  // The return value says only that the command is known; its failure travels through the
  // Responder. The answer has to come before handle returns, since the results are checked right
  // after.
  EXPECT_TRUE(service.handle("register", call, shell::Responder([&](bool ok, const json& v) {
                rejected = !ok;
                error = v.get<std::string>();
              })));
  EXPECT_TRUE(rejected);
  EXPECT_NE(error.find("need an X11 session"), std::string::npos) << error;
  // The other requests still answer, so the page's "unregister all" does not fail.
  bool ok = false;
  // The invocation is the one from register, reused: handle goes by the command given as its first
  // argument.
  service.handle("unregister_all", call, shell::Responder([&](bool o, const json&) { ok = o; }));
  EXPECT_TRUE(ok);
  shell::Invocation unknown{"global-shortcut.register_all", "main", "zentu://localhost", json::object(), nullptr};
  // The Responder has no function behind it, so an unknown command has to be turned down by the
  // return value alone.
  EXPECT_FALSE(service.handle("register_all", unknown, shell::Responder(nullptr)));
  service.stop();
}

TEST(SaveDialog, AnUnattendedSaveTakesAFreeNameInTheFolderAndNothingElseOfTheSuggestion) {
  qt_test_app();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zentu-unattended-" + std::to_string(::getpid()));
  // Files left in the folder would take names and change the numbers expected below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const QString folder = QString::fromStdString(dir.string());
  const auto at = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
  struct Case {
    const char* suggested;
    const char* extension;
    QString expected;
  };
  // Only the last part of the suggestion is used, with slash and backslash both as separators:
  // `../../etc/x.webm` becomes x.webm in the folder. Empty, blank and `..` suggestions leave no
  // name, so `recording` takes their place, without an ending if no extension is given.
  for (const Case& c : {Case{"rec-take.webm", "webm", at("rec-take.webm")}, Case{"rec-take", "webm", at("rec-take.webm")},
                        Case{"../../etc/x.webm", "webm", at("x.webm")}, Case{"/abs/where/y.webm", "webm", at("y.webm")},
                        Case{"a\\b\\z.webm", "webm", at("z.webm")}, Case{"", "webm", at("recording.webm")},
                        Case{"..", "webm", at("recording.webm")}, Case{"  ", "", at("recording")}})
    EXPECT_EQ(shell::unattended_save_path(folder, QString::fromUtf8(c.suggested), QString::fromUtf8(c.extension)), c.expected)
        << c.suggested;
  std::ofstream(dir / "take.webm") << "x";
  std::ofstream(dir / "take (2).webm") << "x";
  // Both take.webm and take (2).webm exist, so the count, which starts at 2 for the first repeat,
  // moves on to 3. An existing file is never the answer.
  EXPECT_EQ(shell::unattended_save_path(folder, QStringLiteral("take.webm"), QStringLiteral("webm")), at("take (3).webm"));
  std::filesystem::remove_all(dir);
}

TEST(UploadDialog, NameFiltersFollowTheInputsAcceptList) {
  qt_test_app();
  EXPECT_EQ(shell::upload_name_filters({}), QStringList{QStringLiteral("All files (*)")});
  // Blanks are trimmed and capitals lowered, so ` .WebM` becomes `*.webm`. The accepted types come
  // first, and the entry for all files stays available after them.
  const QStringList listed = shell::upload_name_filters({QStringLiteral(".png"), QStringLiteral(" .WebM")});
  EXPECT_EQ(listed, (QStringList{QStringLiteral("Accepted files (*.png *.webm)"), QStringLiteral("All files (*)")}));
  // A MIME type is turned into file patterns: the image wildcard brings in `*.png` and audio/wav
  // brings `*.wav`, while no video pattern may slip in.
  const QString typed = shell::upload_name_filters({QStringLiteral("image/*"), QStringLiteral("audio/wav")}).first();
  EXPECT_TRUE(typed.contains(QStringLiteral("*.png"))) << typed.toStdString();
  EXPECT_TRUE(typed.contains(QStringLiteral("*.wav"))) << typed.toStdString();
  EXPECT_FALSE(typed.contains(QStringLiteral("*.mp4"))) << typed.toStdString();
}

// Follows one window through two crashes. State set by the page is merely held at first; a crash
// makes it available to the page brought back, and reading it uses it up.
TEST(PageState, IsHandedOnlyToThePageBroughtBackAfterItsProcessDiedAndOnlyOnce) {
  qt_test_app();
  shell::WindowConfig config;
  config.label = "main";
  shell::Window window(config, shell::Icon{}, QWebEngineProfile::defaultProfile());
  shell::PageService service;
  // The last argument is the widget the request comes from, which decides whose state is meant.
  // The answer starts as a failure with null, so a service that never answers cannot pass for a
  // success.
  auto call = [&](const std::string& command, const json& args, QWidget* from) {
    std::pair<bool, json> answer{false, nullptr};
    shell::Invocation invocation{"page." + command, "main", "zentu://localhost", args, from};
    EXPECT_TRUE(service.handle(command, invocation, shell::Responder([&](bool ok, const json& v) { answer = {ok, v}; })));
    return answer;
  };
  const json state = {{"view", "live"}, {"recording", true}, {"replay", true}};
  using Answer = std::pair<bool, json>;
  EXPECT_EQ(call("set_state", {{"state", state}}, &window), Answer(true, nullptr));
  // Nothing to hand on is a success with null, not an error, so a page can ask at every start.
  EXPECT_EQ(call("revived_state", json::object(), &window), Answer(true, nullptr));  // not brought back

  // Anything but a small object is refused, and what was held stays.
  const struct {
    const char* what;
    json args;
  } bad[] = {
      {"no state", json::object()},
      {"not an object", {{"state", "live"}}},
      {"an array", {{"state", json::array({1, 2})}}},
      {"too large", {{"state", {{"view", std::string(shell::PageService::kMaxStateBytes, 'x')}}}}},
  };
  // The too-large case fills the text value alone up to the limit, so the braces, key and quotes
  // around it push the whole object over.
  for (const auto& c : bad) {
    const auto [ok, error] = call("set_state", c.args, &window);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.get<std::string>().find("invalid args `state`"), std::string::npos) << c.what << ": " << error;
  }
  // Only a window of the shell holds a page's state.
  QWidget stranger;
  EXPECT_FALSE(call("set_state", {{"state", state}}, &stranger).first);
  // A request without a widget is refused like one from a foreign widget; it does not fall back to
  // the window labelled main.
  EXPECT_FALSE(call("revived_state", json::object(), nullptr).first);
  EXPECT_FALSE(service.handle("other", shell::Invocation{"page.other", "main", "", json::object(), &window}, shell::Responder(nullptr)));

  // The page's process dies: the page brought back gets what the last one said, once.
  emit window.page()->renderProcessTerminated(QWebEnginePage::CrashedTerminationStatus, 11);
  // Getting the first state back also shows that none of the refused calls above replaced it.
  EXPECT_EQ(call("revived_state", json::object(), &window), Answer(true, state));
  EXPECT_EQ(call("revived_state", json::object(), &window), Answer(true, nullptr));
  // It dies again within the minute: it is not brought back, and nothing is handed on.
  EXPECT_EQ(call("set_state", {{"state", {{"view", "edit"}}}}, &window), Answer(true, nullptr));
  emit window.page()->renderProcessTerminated(QWebEnginePage::CrashedTerminationStatus, 11);
  EXPECT_EQ(call("revived_state", json::object(), &window), Answer(true, nullptr));
}
