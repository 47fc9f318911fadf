/*
 * Checks which paths a PathScope lets through, how check_asset_path words its refusals and how
 * media_url_path turns an address into a path. The fixture builds a small tree per test: an
 * application folder under data, a folder outside it, and a sibling whose name begins like the
 * application folder's. Tests take a scope from one of two builders or make their own, ask it
 * about paths, some of them reached through links, and may widen that scope by admitting files or
 * folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QUrl>

#include "shell/asset_scheme.h"
#include "shell/scopes.h"

namespace fs = std::filesystem;

namespace {

class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs going on side by side out of each other's tree.
    root_ = fs::temp_directory_path() / ("zentu-scopes-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    app_ = root_ / "data" / "org.zentu.desktop";
    fs::create_directories(app_ / "assets" / "sub");
    fs::create_directories(root_ / "outside");
    // As plain text this path begins with the application folder's whole path, so a comparison of
    // prefixes would let it in.
    fs::create_directories(root_ / "data" / "org.zentu.desktop-evil");
    std::ofstream(root_ / "outside" / "secret.txt") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  shell::PathScope file_scope() const { return shell::PathScope(app_, {"$APPDATA", "$APPDATA/**", "$APPDATA", "$APPDATA/**"}); }
  // Neither pattern matches the assets folder itself, only what is in it.
  shell::PathScope asset_scope() const { return shell::PathScope(app_, {"$APPDATA/assets/**", "$APPDATA/assets/*"}); }

  fs::path root_, app_;
};

}  // namespace

TEST_F(Scopes, FileScopeAdmitsTheFolderAndEverythingBelowOnly) {
  const auto scope = file_scope();
  // Dots are resolved before matching: `assets/../..` climbs from the application folder to data,
  // so the next part names the sibling and the answer is no, though the text starts inside the
  // folder.
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {app_, true},
      {app_ / "bindings.json", true},
      {app_ / "assets", true},
      {app_ / "assets" / "sub" / "new" / "deep.png", true},  // need not exist
      {app_ / "assets" / ".." / "bindings.json", true},
      {app_ / ".." / "other.json", false},
      {app_ / "assets" / ".." / ".." / "org.zentu.desktop-evil" / "x", false},
      {root_ / "data" / "org.zentu.desktop-evil" / "x", false},  // a sibling sharing the prefix
      {root_ / "outside" / "secret.txt", false},
      {"/etc/passwd", false},
      {app_.parent_path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
}

TEST_F(Scopes, APathWithANulIsRefused) {
  // The system call would stop at the NUL and open the outside file, while the rest of the text
  // resolves back inside the folder.
  const std::string outside = (root_ / "outside" / "secret.txt").string();
  // The NUL is built as a string of length one, since appending the literal "\0" would add
  // nothing.
  const std::string sneaky = outside + std::string(1, '\0') + "/../../" + app_.filename().string() + "/x";
  EXPECT_FALSE(file_scope().allows(fs::path(sneaky)));
  // Without its last byte this path would be admitted, so the NUL alone causes the refusal.
  EXPECT_FALSE(asset_scope().allows(fs::path((app_ / "assets" / "a.png").string() + std::string(1, '\0'))));
}

TEST_F(Scopes, SymbolicLinksAreFollowedBeforeMatching) {
  fs::create_symlink(root_ / "outside", app_ / "escape");
  fs::create_symlink(app_ / "assets", root_ / "outside" / "back-in");
  // A relative target counts from the folder that holds the link, so this leads to the application
  // folder's own assets/sub.
  fs::create_symlink("assets/sub", app_ / "relative-in");
  fs::create_symlink(root_ / "outside" / "missing.txt", app_ / "dangling-out");
  const auto scope = file_scope();
  EXPECT_FALSE(scope.allows(app_ / "escape"));
  EXPECT_FALSE(scope.allows(app_ / "escape" / "secret.txt"));
  // The file does not exist, yet the link above it must still be followed, or a write could create
  // it outside.
  EXPECT_FALSE(scope.allows(app_ / "escape" / "new.txt"));
  EXPECT_FALSE(scope.allows(app_ / "dangling-out"));
  EXPECT_TRUE(scope.allows(app_ / "relative-in" / "x.png"));
  EXPECT_TRUE(scope.allows(root_ / "outside" / "back-in" / "a.png"));
  // The link is followed before `..` is applied: relative-in is assets/sub and its parent is
  // assets. Dropping the two parts as text would give a.png directly in the application folder.
  EXPECT_EQ(shell::resolve_path(app_ / "relative-in" / ".." / "a.png"), app_ / "assets" / "a.png");
}

TEST_F(Scopes, AdmittedFilesPassAloneAndAfterTheAdmission) {
  auto scope = file_scope();
  // The file is never created: admission goes by path, so a name picked for a file still to be
  // written works too.
  const fs::path picked = root_ / "outside" / "clip.webm";
  EXPECT_FALSE(scope.allows(picked));
  scope.admit_file(picked);
  EXPECT_TRUE(scope.allows(picked));
  EXPECT_TRUE(scope.allows(root_ / "outside" / "." / "clip.webm"));
  EXPECT_FALSE(scope.allows(root_ / "outside" / "clip.webm.bak"));
  EXPECT_FALSE(scope.allows(root_ / "outside" / "secret.txt"));
  EXPECT_FALSE(scope.allows(root_ / "outside"));
}

TEST_F(Scopes, AdmittedFolders) {
  auto scope = asset_scope();
  scope.admit_folder(root_ / "outside", false);
  EXPECT_TRUE(scope.allows(root_ / "outside" / "secret.txt"));
  EXPECT_FALSE(scope.allows(root_ / "outside" / "a" / "b.txt"));
  // Admitting the same folder again with true widens the earlier admission, which reached only the
  // files directly in it.
  scope.admit_folder(root_ / "outside", true);
  EXPECT_TRUE(scope.allows(root_ / "outside" / "a" / "b.txt"));
}

TEST_F(Scopes, GlobCharactersInTheFolderNameAreLiteral) {
  // Read as a pattern, `[1]` would match just the digit 1 and the folder would not match its own
  // name, while the star would let other names in.
  const fs::path odd = root_ / "we*ird[1]?";
  fs::create_directories(odd);
  const shell::PathScope scope(odd, {"$APPDATA/**"});
  EXPECT_TRUE(scope.allows(odd / "a"));
  fs::create_directories(root_ / "weXXird[1]?");
  EXPECT_FALSE(scope.allows(root_ / "weXXird[1]?" / "a"));
}

TEST_F(Scopes, AssetScopeIsBelowAssetsOnly) {
  const auto scope = asset_scope();
  EXPECT_FALSE(scope.allows(app_ / "assets"));
  EXPECT_TRUE(scope.allows(app_ / "assets" / "a.png"));
  EXPECT_TRUE(scope.allows(app_ / "assets" / "sub" / "b.png"));
  EXPECT_FALSE(scope.allows(app_ / "bindings.json"));
  EXPECT_FALSE(scope.allows(app_));
}

TEST_F(Scopes, AssetPathRefusalTexts) {
  const auto scope = asset_scope();
  const std::string traversal = "cannot traverse directory, rewrite the path without the use of `../`";
  const std::string a = (app_ / "assets" / "a.png").string();
  EXPECT_EQ(shell::check_asset_path(a, scope).path, fs::path(a));
  // The second path would resolve to an admitted file and is still refused: `..` is looked for in
  // the text, before the scope is asked, and a backslash counts as a separator.
  for (const std::string& p : {(app_ / "assets" / "../bindings.json").string(), (app_ / "assets/sub/../a.png").string(),
                               std::string("../etc/passwd"), (app_ / "assets" / "..\\x").string()})
    EXPECT_EQ(shell::check_asset_path(p, scope).refusal, traversal) << p;
  for (const std::string& p : {(app_ / "bindings.json").string(), std::string("/etc/passwd"), std::string("relative.png"),
                               std::string()})
    EXPECT_EQ(shell::check_asset_path(p, scope).refusal, "asset protocol not configured to allow the path: " + p) << p;
}

TEST(MediaUrl, PathIsThePercentDecodedPathOfTheAddress) {
  // The slash after the host belongs to the address and is dropped; the path's own first slash
  // comes from `%2F`.
  EXPECT_EQ(shell::media_url_path(QUrl("zentu-media://localhost/%2Fhome%2Fa%20b%2Fassets%2Fclip%20(1).mp4")),
            "/home/a b/assets/clip (1).mp4");
  // The expected literal is split because the `c` of code would otherwise be read as another hex
  // digit.
  EXPECT_EQ(shell::media_url_path(QUrl("zentu-media://localhost/%2Ftmp%2F%C3%BCn%C3%AFcode.png")),
            "/tmp/\xc3\xbcn\xc3\xaf" "code.png");
  // Decoding does not collapse `..`, so a later check of the text can still see it.
  EXPECT_EQ(shell::media_url_path(QUrl("zentu-media://localhost/%2Ftmp%2F..%2Fetc")), "/tmp/../etc");
}
