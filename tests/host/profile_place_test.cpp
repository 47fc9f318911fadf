// The web engine's profile out of the page's file scope: where it goes, and what is left at the old place.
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

TEST_F(ProfilePlace, AFolderAtTheOldPlaceIsLeftAsItIs) {
  EXPECT_FALSE(shell::earlier_profile_left(from_));
  put(from_ / "Local Storage" / "leveldb" / "CURRENT", "MANIFEST-000001\n");
  EXPECT_TRUE(shell::earlier_profile_left(from_));
  EXPECT_EQ(read(from_ / "Local Storage" / "leveldb" / "CURRENT"), "MANIFEST-000001\n");
  EXPECT_FALSE(fs::exists(to_));
  // A link the page could not make, but never followed either: it counts as a folder left there.
  fs::remove_all(from_);
  fs::create_symlink(root_ / "nowhere", from_);
  EXPECT_TRUE(shell::earlier_profile_left(from_));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(from_)));
}

}  // namespace
