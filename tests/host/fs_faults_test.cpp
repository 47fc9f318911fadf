// File faults of the fs service: fs.rename sets an unreadable deck file aside, so it must never replace
// anything and must keep both of its ends inside the file scope; a read-only file is never written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/scopes.h"
#include "shell/service_fs.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened gives an empty string here, not an error. Comparing the result with
// a non-empty text therefore also proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream dies at the end of the statement, which flushes and closes it, so the text
// can be read back on the next line. An existing file is truncated; a missing parent folder is not
// created, and the failure stays silent.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Gives each test its own tree: the application folder, which the scope covers, and a sibling
// folder "outside", which it does not. Tests run commands through fs_ and then look at the disk
// directly, so a wrong answer and a wrong effect are caught separately.
class FsRenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that overlap from sharing a folder. Ids are
    // reused, so a tree left by an earlier run is cleared before the new one is made.
    root_ = fs::temp_directory_path() / ("zentu-rename-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    app_ = root_ / "app.zentu.desktop";
    fs::create_directories(app_);
    fs::create_directories(root_ / "outside");
    // Two patterns are needed: the first names the folder itself, the second what lies below it.
    scope_ = std::make_unique<shell::PathScope>(app_, std::vector<std::string>{"$APPDATA", "$APPDATA/**"});
    fs_ = std::make_unique<shell::FsCommands>(app_, *scope_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Turns a refusal into its message and a success into a fixed marker, so a rename that wrongly
  // succeeds fails the comparison with readable text. Exceptions of other types pass through and
  // fail the test.
  std::string error(const json& args) {
    try {
      fs_->run("rename", args);
    } catch (const shell::FsError& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Members are destroyed in reverse order, so fs_ goes before the scope it was built with. Keep
  // scope_ declared first.
  fs::path root_, app_;
  std::unique_ptr<shell::PathScope> scope_;
  std::unique_ptr<shell::FsCommands> fs_;
};

}  // namespace

TEST_F(FsRenameTest, MovesTheFileAndNeverReplacesAnExistingOne) {
  EXPECT_TRUE(shell::FsCommands::knows("rename"));
  put(app_ / "bindings.json", "{broken");
  EXPECT_EQ(fs_->run("rename", {{"oldPath", "bindings.json"}, {"newPath", "bindings.json.unreadable"}, {"base", "appData"}}),
            nullptr);
  EXPECT_FALSE(fs::exists(app_ / "bindings.json"));
  EXPECT_EQ(slurp(app_ / "bindings.json.unreadable"), "{broken");

  // The source is made again with a different text, so a replacement would show in the target and
  // a lost source would show too. Error 17 is EEXIST.
  put(app_ / "bindings.json", "second");
  const std::string taken =
      error({{"oldPath", "bindings.json"}, {"newPath", "bindings.json.unreadable"}, {"base", "appData"}});
  EXPECT_NE(taken.find("(os error 17)"), std::string::npos) << taken;
  EXPECT_EQ(slurp(app_ / "bindings.json"), "second");
  EXPECT_EQ(slurp(app_ / "bindings.json.unreadable"), "{broken");

  // Error 2 is ENOENT: the scope admits the old path, and the rename itself finds nothing there.
  const std::string missing = error({{"oldPath", "nothing.json"}, {"newPath", "x"}, {"base", "appData"}});
  EXPECT_NE(missing.find("(os error 2)"), std::string::npos) << missing;
}

TEST_F(FsRenameTest, BothEndsMustBeInsideTheScope) {
  put(app_ / "bindings.json", "[]");
  put(root_ / "outside" / "x.txt", "outside");
  const std::string out = (root_ / "outside" / "y.txt").string();
  const std::string in = (root_ / "outside" / "x.txt").string();
  // "shown" is the path the message must name: the first end that is refused, old before new,
  // joined to its base but not normalised. In the second case both ends are bad, since a relative
  // path without a base is refused, and the old one is reported. In the third the old end is fine,
  // so the new one is named.
  const struct {
    json args;
    std::string shown;
  } cases[] = {
      {{{"oldPath", "bindings.json"}, {"newPath", "../stolen.json"}, {"base", "appData"}}, (app_ / "../stolen.json").string()},
      {{{"oldPath", "bindings.json"}, {"newPath", out}, {"base", nullptr}}, "bindings.json"},
      {{{"oldPath", (app_ / "bindings.json").string()}, {"newPath", out}, {"base", nullptr}}, out},
      {{{"oldPath", in}, {"newPath", (app_ / "x.txt").string()}, {"base", nullptr}}, in},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.args), "forbidden path: " + c.shown) << c.args.dump();
  // A refusal must also leave the disk alone: both sources keep their text, and neither of the
  // absolute targets appears.
  EXPECT_EQ(slurp(app_ / "bindings.json"), "[]");
  EXPECT_EQ(slurp(root_ / "outside" / "x.txt"), "outside");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(app_ / "x.txt"));
}

// No file is created for these cases. Source "a" does not exist, yet the wrong type of newPath is
// what gets reported, so the arguments are checked before the disk is touched.
TEST_F(FsRenameTest, ArgumentErrors) {
  EXPECT_EQ(error({{"newPath", "b"}, {"base", "appData"}}),
            "invalid args `oldPath` for command `rename`: command rename missing required key oldPath");
  EXPECT_EQ(error({{"oldPath", "a"}, {"newPath", 7}, {"base", "appData"}}),
            "invalid args `newPath` for command `rename`: invalid type: number, expected a string");
  // An array has no keys, so it reads as an object that lacks the first required one.
  EXPECT_EQ(error(json::array()), "invalid args `oldPath` for command `rename`: command rename missing required key oldPath");
}

// Root may write any file, so the check runs again as an ordinary user (this same binary under setpriv).
TEST(FsReadOnly, AReadOnlyFileIsRefusedAndKept) {
  // The variable is set just for the second run of this binary. With it, the test uses the folder
  // the first run prepared and neither creates nor removes it.
  const char* given = std::getenv("ZENTU_FS_READONLY_DIR");
  const fs::path root = given ? fs::path(given) : fs::temp_directory_path() / ("zentu-readonly-" + std::to_string(::getpid()));
  const fs::path app = root / "app.zentu.desktop";
  if (!given) {
    fs::remove_all(root);
    fs::create_directories(app);
    put(app / "bindings.json", "[\"kept\"]");
    // The folders are open to everyone so that the file's own mode is the one obstacle. Replacing
    // a file by renaming another over it needs write permission on the folder alone, so such a
    // write would succeed here unless the target's mode is respected.
    fs::permissions(root, fs::perms::all);
    fs::permissions(app, fs::perms::all);
    fs::permissions(app / "bindings.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  // The check on the variable stops the second run from starting a third.
  if (::geteuid() == 0 && !given) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as an ordinary user";
    // The path goes through this process's id because /proc/self would name whichever program
    // opens it, not the test binary. The output is discarded, so the exit code is all that comes
    // back.
    const std::string command = "ZENTU_FS_READONLY_DIR='" + root.string() +
                                "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter=FsReadOnly.* > /dev/null 2>&1";
    // The result is a wait status, not an exit code: it must be known that the command exited
    // normally before the code can be taken from it.
    const int status = std::system(command.c_str());
    // Removed before the assertions, since a failed ASSERT returns at once and would leave the
    // folder behind.
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check as an ordinary user failed";
    return;
  }
  shell::PathScope scope(app, {"$APPDATA", "$APPDATA/**"});
  shell::FsCommands commands(app, scope);
  std::string error = "(no error)";
  try {
    commands.run("write_text_file", {{"path", "bindings.json"}, {"contents", "[]"}, {"base", "appData"}});
  } catch (const shell::FsError& e) {
    error = e.what();
  }
  // Error 13 is EACCES.
  EXPECT_NE(error.find("(os error 13)"), std::string::npos) << error;
  EXPECT_EQ(slurp(app / "bindings.json"), "[\"kept\"]");
  // Each comparison adds 0 or 1, so this counts the entries other than the protected file.
  int others = 0;
  for (const auto& entry : fs::directory_iterator(app)) others += entry.path().filename() != "bindings.json";
  EXPECT_EQ(others, 0) << "a temporary file was left behind";
  // A writable neighbour is still written.
  EXPECT_EQ(commands.run("write_text_file", {{"path", "other.json"}, {"contents", "[]"}, {"base", "appData"}}), nullptr);
  if (!given) fs::remove_all(root);
}

// ---- files in pieces

namespace {

// Encodes independently of the service, so the tests do not check its decoder against its own
// encoder. Three bytes become four characters: "abc" is 0x616263, which splits into 24, 22, 9 and
// 35 and gives "YWJj".
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would extend its sign into the
    // higher bits and spoil its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // One or two bytes remain when the length is not a multiple of three. One gives two characters
  // and "==", two give three and "=". The five bytes of "piece" end in the pair "ce", hence
  // "cGllY2U=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Adds helpers to the rename fixture for writes that span several calls, where the contents of the
// folder between the calls matter as much as the answers.
class FsPiecesTest : public FsRenameTest {
 protected:
  // Directory order is unspecified, so the names are sorted before they are compared. Subfolders
  // are listed by name but not entered.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(app_)) list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  }
  std::string fails(const std::string& command, const json& args) {
    try {
      fs_->run(command, args);
    } catch (const shell::FsError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

}  // namespace

TEST_F(FsPiecesTest, PiecesBecomeTheFileOnlyWhenAllArrived) {
  put(app_ / "clip.webm", "the old clip");
  // The id is kept as the JSON that was returned and handed back untouched, so the test does not
  // depend on its type.
  const json id = fs_->run("begin_write", {{"path", "clip.webm"}, {"base", "appData"}});
  std::string whole;
  for (int i = 0; i < 5; ++i) {
    // The lengths run from 1000 to 1004, leaving remainders 1, 2, 0, 1 and 2 when divided by
    // three, so padded and unpadded Base64 both occur inside one file.
    const std::string piece(1000 + i, static_cast<char>('a' + i));
    whole += piece;
    // The answer is the running total, not the size of the piece: 1000, 2001, 3003, 4006, 5010.
    EXPECT_EQ(fs_->run("write_piece", {{"id", id}, {"data", base64(piece)}}), whole.size());
    EXPECT_EQ(slurp(app_ / "clip.webm"), "the old clip") << "the target changes only at the end";
  }
  EXPECT_EQ(names().size(), 2u) << "one temporary file beside the target";
  EXPECT_EQ(fs_->run("finish_write", {{"id", id}, {"size", whole.size()}}), whole.size());
  EXPECT_EQ(slurp(app_ / "clip.webm"), whole);
  EXPECT_EQ(names(), std::vector<std::string>{"clip.webm"});
  // The data is valid Base64, so the error can come just from the id, which finishing has ended.
  EXPECT_NE(fails("write_piece", {{"id", id}, {"data", "AAAA"}}).find("no file is being written"), std::string::npos);
}

TEST_F(FsPiecesTest, EveryFailureRemovesTheTemporaryFileAndKeepsTheTarget) {
  // A step acts on an open session that holds three bytes and returns text in which "error" must
  // occur. Cancelling succeeds and answers null, whose JSON text is "null".
  struct Case {
    const char* name;
    std::function<std::string(const json& id)> step;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"fewer bytes than promised", [&](const json& id) { return fails("finish_write", {{"id", id}, {"size", 5}}); },
       "holds 3 of 5 bytes"},
      {"more bytes than promised", [&](const json& id) { return fails("finish_write", {{"id", id}, {"size", 2}}); },
       "holds 3 of 2 bytes"},
      {"a piece that is not Base64", [&](const json& id) { return fails("write_piece", {{"id", id}, {"data", "#!"}}); },
       "not valid Base64"},
      {"a piece over the limit",
       [&](const json& id) { return fails("write_piece", {{"id", id}, {"data", std::string(shell::kMaxPieceText + 4, 'A')}}); },
       "at most"},
      {"cancelled", [&](const json& id) { return fs_->run("cancel_write", {{"id", id}}).dump(); }, "null"},
  };
  for (const Case& c : cases) {
    // Every case reuses the same target name, so a temporary file that a failed session left
    // behind would show up as a second entry in names().
    put(app_ / "clip.webm", "kept");
    const json id = fs_->run("begin_write", {{"path", "clip.webm"}, {"base", "appData"}});
    fs_->run("write_piece", {{"id", id}, {"data", base64("abc")}});
    EXPECT_NE(c.step(id).find(c.error), std::string::npos) << c.name;
    EXPECT_EQ(slurp(app_ / "clip.webm"), "kept") << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"clip.webm"}) << c.name;
  }
}

TEST_F(FsPiecesTest, TheTargetMustBeInsideTheScopeAndSessionsAreBounded) {
  EXPECT_EQ(fails("begin_write", {{"path", (root_ / "outside" / "x.webm").string()}, {"base", nullptr}}),
            "forbidden path: " + (root_ / "outside" / "x.webm").string());
  // The refusal must come before the temporary file is made, because that file would lie beside
  // the target, outside the scope.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  // None of these sessions is finished, so all of them stay open and count towards the limit. The
  // next name is new, which leaves the count as the reason for its refusal.
  for (std::size_t i = 0; i < shell::kMaxWriteSessions; ++i)
    fs_->run("begin_write", {{"path", "f" + std::to_string(i)}, {"base", "appData"}});
  EXPECT_NE(fails("begin_write", {{"path", "one-more"}, {"base", "appData"}}).find("too many"), std::string::npos);
  fs_.reset();  // the commands end: every open session's temporary file goes with them
  EXPECT_TRUE(fs::is_empty(app_));
}

TEST_F(FsPiecesTest, AFolderIsNeverWrittenAsAFileAndNothingLandsBesideTheScope) {
  fs::create_directories(app_ / "assets");
  // Different spellings of a folder: by dot, through a parent step, with and without a trailing
  // slash, and as an absolute path. "not-yet/" does not exist, but its slash still asks for a
  // folder.
  const std::vector<json> targets = {
      {{"path", "."}, {"base", "appData"}},
      {{"path", "./"}, {"base", "appData"}},
      {{"path", "assets/.."}, {"base", "appData"}},
      {{"path", "assets"}, {"base", "appData"}},
      {{"path", "assets/"}, {"base", "appData"}},
      {{"path", "not-yet/"}, {"base", "appData"}},
      {{"path", app_.string()}, {"base", nullptr}},
  };
  for (const json& target : targets) {
    // Each command gets the content argument it expects, so a refusal is not merely a complaint
    // about a missing key.
    json whole = target;
    whole["data"] = "AAAA";
    json text = target;
    text["contents"] = "x";
    // The first element is written as std::pair because the list takes its type from it; the bare
    // braces that follow are converted to that type.
    for (const auto& [command, args] : {std::pair{"begin_write", target}, {"write_file", whole}, {"write_text_file", text}}) {
      EXPECT_NE(fails(command, args), "(no error)") << command << " " << target.dump();
      EXPECT_EQ(names(), std::vector<std::string>{"assets"}) << command << " " << target.dump();
      EXPECT_TRUE(fs::is_empty(app_ / "assets")) << command << " " << target.dump();
      // For a target that is the application folder itself, "beside the target" means root_, one
      // level above the scope. A stray temporary file would appear in this listing.
      std::vector<std::string> above;
      for (const auto& entry : fs::directory_iterator(root_)) above.push_back(entry.path().filename().string());
      std::sort(above.begin(), above.end());
      EXPECT_EQ(above, (std::vector<std::string>{"app.zentu.desktop", "outside"})) << command << " " << target.dump();
    }
  }
}

TEST_F(FsPiecesTest, TheTemporaryFileHasAShortNameInTheTargetsFolder) {
  fs::create_directories(app_ / "assets");
  // The longest name the file system holds, whatever the name of the temporary file.
  const long longest = ::pathconf(app_.c_str(), _PC_NAME_MAX);
  // pathconf answers -1 on failure or when there is no limit. Stopping here keeps that from
  // becoming a huge size in the cast below.
  ASSERT_GT(longest, 16);
  // With a limit of 255 this is 250 letters and ".png", 254 bytes in all, so a temporary name made
  // by adding a suffix of two or more bytes to it could not be created.
  const std::string name = "assets/" + std::string(static_cast<std::size_t>(longest) - 5, 'n') + ".png";
  const json id = fs_->run("begin_write", {{"path", name}, {"base", "appData"}});
  fs_->run("write_piece", {{"id", id}, {"data", base64("piece")}});
  // The session is still open, so the single entry is the temporary file; the target does not
  // exist yet.
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(app_ / "assets")) inside.push_back(entry.path().filename().string());
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_LE(inside[0].size(), 16u);
  EXPECT_EQ(fs_->run("finish_write", {{"id", id}, {"size", 5}}), 5u);
  EXPECT_EQ(slurp(app_ / name), "piece");
  // The one-call write has to cope with the same long name, this time replacing a file that
  // exists.
  EXPECT_EQ(fs_->run("write_file", {{"path", name}, {"data", base64("whole")}, {"base", "appData"}}), nullptr);
  EXPECT_EQ(slurp(app_ / name), "whole");
  EXPECT_EQ(names(), std::vector<std::string>{"assets"});
}
