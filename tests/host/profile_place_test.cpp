// The web engine's profile out of the page's file scope: where it goes, and the one move from the old place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/profile_place.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProfilePlace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zentu-profile-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    from_ = root_ / "data" / "app.x.desktop" / "QtWebEngine" / "p";
    to_ = root_ / "state" / "app.x.desktop" / "QtWebEngine" / "p";
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  fs::path root_, from_, to_;
};

TEST_F(ProfilePlace, LocalStateFolderFollowsXdgStateHomeElseHome) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_state = state ? std::optional<std::string>(state) : std::nullopt;
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_STATE_HOME", "/var/s", 1);
  EXPECT_EQ(shell::local_state_dir("app.x.desktop"), fs::path("/var/s/app.x.desktop"));
  ::setenv("XDG_STATE_HOME", "relative/s", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(shell::local_state_dir("app.x.desktop"), fs::path("/home/u/.local/state/app.x.desktop"));
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(shell::local_state_dir("app.x.desktop"), fs::path("/home/u/.local/state/app.x.desktop"));
  saved_state ? ::setenv("XDG_STATE_HOME", saved_state->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
  saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
}

TEST_F(ProfilePlace, AnOldProfileMovesWholeAndOnlyOnce) {
  put(from_ / "Local Storage" / "leveldb" / "CURRENT", "MANIFEST-000001\n");
  put(from_ / "user_prefs.json", "{}");
  std::string error;
  EXPECT_EQ(shell::move_profile(from_, to_, error), shell::ProfileMove::Moved) << error;
  EXPECT_EQ(read(to_ / "Local Storage" / "leveldb" / "CURRENT"), "MANIFEST-000001\n");
  EXPECT_EQ(read(to_ / "user_prefs.json"), "{}");
  EXPECT_FALSE(fs::exists(from_));
  EXPECT_FALSE(fs::exists(from_.parent_path())) << "the emptied QtWebEngine folder goes too";
  EXPECT_TRUE(fs::exists(from_.parent_path().parent_path())) << "the application-data folder stays";
  // The next start finds nothing to move.
  EXPECT_EQ(shell::move_profile(from_, to_, error), shell::ProfileMove::Nothing);
}

TEST_F(ProfilePlace, AProfileAtBothPlacesKeepsTheNewOneAndTouchesNeither) {
  put(from_ / "user_prefs.json", "old");
  put(to_ / "user_prefs.json", "new");
  put(from_.parent_path() / "other" / "x", "x");
  std::string error;
  EXPECT_EQ(shell::move_profile(from_, to_, error), shell::ProfileMove::KeptNewer);
  EXPECT_EQ(read(from_ / "user_prefs.json"), "old");
  EXPECT_EQ(read(to_ / "user_prefs.json"), "new");
}

TEST_F(ProfilePlace, AFailedMoveLeavesTheOldProfileWhole) {
  put(from_ / "user_prefs.json", "old");
  // The new place's parent is a file: nothing can be made below it.
  put(root_ / "state", "not a folder");
  std::string error;
  EXPECT_EQ(shell::move_profile(from_, to_, error), shell::ProfileMove::Failed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read(from_ / "user_prefs.json"), "old");
}

}  // namespace
