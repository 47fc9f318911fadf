/*
 * Pins the application's grants to tables written out by hand, then runs the same grants through
 * the access check and tests the rules that admit a call or a navigation to the bridge. The grants
 * come from data(), which builds them once and shares them as constant, so the tests do not depend
 * on their order. The Acl tests loop over that data, so a new grant is covered there without an
 * edit, while the counts and tables must be changed by hand. The Bridge tests use no grants, just
 * strings and URLs.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "host/grants.h"
#include "shell/manifests.h"
#include "shell/permissions.h"

namespace {

// The static pointer is filled on the first call and lives until the program ends, so the returned
// reference stays valid across tests.
const shell::PermissionData& data() {
  static const auto d = host::make_permission_data();
  return *d;
}

// Takes the text before the first dot: "fs.read_file" gives "fs". A name without a dot comes back
// whole, because substr then runs to the end.
std::string service_of(const std::string& command) { return command.substr(0, command.find('.')); }

}  // namespace

TEST(Grants, AllowThe136CommandsOfFourteenServicesAndDenyNone) {
  const std::map<std::string, int> expected = {{"app", 8},  {"event", 4},  {"image", 5},    {"menu", 22},
                                               {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                               {"window", 28}, {"dialog", 1}, {"fs", 36}, {"global-shortcut", 4},
                                               {"storage", 1}, {"page", 2}};
  std::map<std::string, int> counted;
  for (const auto& grant : data().allowed) ++counted[service_of(grant.command)];
  // Comparing whole maps also catches a service that is missing from the table or has no grant
  // left, which a lookup for each expected name would miss in part.
  EXPECT_EQ(counted, expected);
  // The manifests' 121, the four commands of the piecewise write, the eight of takes written as they are made,
  // the one that keeps the page's local-storage keys and the two of the page's own state.
  EXPECT_EQ(data().allowed.size(), 136u);
  EXPECT_TRUE(data().denied.empty());

  // These ten commands carry two entries each and the other granted ones a single entry. A command
  // moved from one group to the other fails the size check below.
  const std::set<std::string> twice = {"fs.exists", "fs.mkdir", "fs.open", "fs.read_dir", "fs.read_file",
                                       "fs.read_text_file", "fs.remove", "fs.write", "fs.write_file",
                                       "fs.write_text_file"};
  for (const auto& grant : data().allowed) {
    EXPECT_EQ(grant.entries.size(), twice.count(grant.command) ? 2u : 1u) << grant.command;
    for (const auto& entry : grant.entries) {
      EXPECT_EQ(entry.page, shell::PageKind::Local);
      EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(entry.webviews.empty());
    }
  }
}

TEST(Grants, FileScopeIsTheApplicationDataFolderAndEverythingBelow) {
  // The lists are compared element by element, so repeats and order count: merging the two equal
  // pairs at the front would fail the test, even if the same paths stayed reachable.
  const std::vector<shell::ScopeEntry> allow = {{"$APPDATA", false}, {"$APPDATA/**", false}, {"$APPDATA", false},
                                                {"$APPDATA/**", false}, {"$APPDATA", true}, {"$APPDATA/**", true}};
  EXPECT_EQ(data().file_scope.allow, allow);
  EXPECT_TRUE(data().file_scope.deny.empty());
}

// Builds a second set and compares it by value with the shared one, so a result that varied from
// call to call would show.
TEST(Grants, AreTheSameEveryTime) { EXPECT_EQ(*host::make_permission_data(), data()); }

TEST(Manifests, FourteenWith488RecordsAndTheFileSystemSets) {
  const std::map<std::string, std::size_t> expected = {
      {"core", 0},   {"app", 30},      {"event", 8},   {"image", 10},  {"menu", 44},
      {"path", 16},  {"resources", 2}, {"tray", 24},   {"webview", 36}, {"window", 156},
      {"dialog", 10}, {"fs", 140},     {"global-shortcut", 10}, {"log", 2}};
  const auto& manifests = shell::builtin_manifests();
  ASSERT_EQ(manifests.size(), 14u);
  std::size_t total = 0;
  for (const auto& m : manifests) {
    // at() throws for a service that is not in the table, so an unknown manifest fails the test
    // and is not counted as zero.
    EXPECT_EQ(m.records.size(), expected.at(m.service)) << m.service;
    total += m.records.size();
    if (m.service == "fs") EXPECT_EQ(m.sets.size(), 151u);
  }
  EXPECT_EQ(total, 488u);
}

TEST(Acl, EveryGrantedCommandPassesOnlyFromTheLocalPageInMain) {
  const shell::Acl acl(data());
  // Each command is tried once as granted, then with the page kind or the window changed, one at a
  // time. "main2" and "Main" show that the label must match whole and in the same case.
  for (const auto& grant : data().allowed) {
    const std::string& c = grant.command;
    const std::string refused = "Command " + c + " not allowed by ACL";
    EXPECT_EQ(acl.check(c, shell::PageKind::Local, "main"), std::nullopt) << c;
    EXPECT_EQ(acl.check(c, shell::PageKind::Remote, "main"), refused);
    EXPECT_EQ(acl.check(c, shell::PageKind::Local, "other"), refused);
    EXPECT_EQ(acl.check(c, shell::PageKind::Local, "main2"), refused);
    EXPECT_EQ(acl.check(c, shell::PageKind::Local, "Main"), refused);
  }
}

TEST(Acl, UngrantedCommandsAreRefusedAndApplicationCommandsPassFromLocalPages) {
  const shell::Acl acl(data());
  // Belonging to a granted service is not enough: "window.close" is refused although 28 window
  // commands pass. The capital "FS" and the trailing space show that names are compared exactly.
  for (const char* c : {"dialog.open", "dialog.message", "dialog.ask", "window.close", "window.set_position",
                        "window.start_dragging", "global-shortcut.register_all", "log.log", "fs.unknown",
                        "FS.read_text_file", "fs.read_text_file ", "webview.print"})
    EXPECT_EQ(acl.check(c, shell::PageKind::Local, "main"), "Command " + std::string(c) + " not allowed by ACL");
  // This name has no service part and no grant. It passes from a local page whatever the window
  // here, but not from a remote one.
  EXPECT_EQ(acl.check("set_window_chrome", shell::PageKind::Local, "main"), std::nullopt);
  EXPECT_EQ(acl.check("set_window_chrome", shell::PageKind::Local, "other"), std::nullopt);
  EXPECT_EQ(acl.check("set_window_chrome", shell::PageKind::Remote, "main"),
            "Command set_window_chrome not allowed by ACL");
}

TEST(Acl, WindowPatternsAreGlobs) {
  EXPECT_TRUE(shell::glob_match("main", "main"));
  EXPECT_FALSE(shell::glob_match("main", "mainx"));
  EXPECT_TRUE(shell::glob_match("ma*", "main"));
  EXPECT_TRUE(shell::glob_match("m?in", "main"));
  // A star also matches no characters at all.
  EXPECT_TRUE(shell::glob_match("*", ""));
  // In the pattern the backslash makes the star literal, so it matches the text "m*" and not
  // "main". The second backslash belongs to the C++ string.
  EXPECT_FALSE(shell::glob_match("m\\*", "main"));
  EXPECT_TRUE(shell::glob_match("m\\*", "m*"));
}

#include <QString>

#include "shell/bridge.h"

TEST(Bridge, AdmitsOnlyThisRunsKeyFromTheServedOrigin) {
  const std::string key(64, 'a'), served = "zentu://localhost";
  const std::string refused = "the host refused a call that did not come from its own page";
  EXPECT_EQ(shell::admit_call(key, key, served, served, served), std::nullopt);
  // Most rows change one part of the admitted call above: the key, the claimed origin or the
  // page's origin. The keys of 63 and 65 characters rule out a comparison that stops at the
  // shorter text. With two empty keys the texts are equal, and the call is still refused.
  const struct {
    std::string key, run_key, claimed, page;
  } refusals[] = {
      {"", key, served, served},
      {std::string(64, 'b'), key, served, served},
      {key.substr(1), key, served, served},
      {key + "a", key, served, served},
      {"", "", served, served},  // no key drawn: nothing passes
      {key, key, "https://elsewhere.example", served},
      {key, key, served, "https://elsewhere.example"},
      {key, key, "", served},
      {key, key, "zentu://localhost:8080", served},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(shell::admit_call(r.key, r.run_key, r.claimed, r.page, served), refused) << r.key << ' ' << r.claimed << ' ' << r.page;
  // Three empty origins agree with one another, yet the call is refused: equality alone does not
  // admit it.
  EXPECT_EQ(shell::admit_call(key, key, "", "", ""), refused);
}

TEST(Bridge, OriginOfUrl) {
  EXPECT_EQ(shell::origin_of_url("zentu://localhost/index.html"), "zentu://localhost");
  EXPECT_EQ(shell::origin_of_url("http://127.0.0.1:5173/src/main.tsx"), "http://127.0.0.1:5173");
  EXPECT_EQ(shell::origin_of_url("https://elsewhere.example/"), "https://elsewhere.example");
  // A URL without a host has no origin, and the empty string stands for that. admit_call refuses
  // empty origins, so such a page cannot pass as the served one.
  EXPECT_EQ(shell::origin_of_url("about:blank"), "");
  EXPECT_EQ(shell::origin_of_url(""), "");
}

TEST(Bridge, NavigationStaysOnThePagesOrigin) {
  const std::string origin = "zentu://localhost";
  // main_frame tells the top-level document from a frame inside the page, and it can turn the
  // answer around: "about:blank" is refused at the top and allowed in a frame. A blob of another
  // origin is refused even in a frame.
  struct Case {
    const char* url;
    bool main_frame;
    bool stays;
  };
  const Case cases[] = {
      {"zentu://localhost/index.html", true, true},
      {"zentu://localhost/", false, true},
      // A top-level document that is not the page's own: no bridge, a dead window.
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"blob:zentu://localhost/5b1c0c3e-9f7a-4a59-b1d2-6c1d2f0e3a11", true, false},
      {"BLOB:zentu://localhost/5b1c0c3e", true, false},
      // Inside the page, its own blobs and about: documents.
      {"about:blank", false, true},
      {"blob:zentu://localhost/5b1c0c3e-9f7a-4a59-b1d2-6c1d2f0e3a11", false, true},
      {"blob:http://127.0.0.1:5175/5b1c0c3e", false, false},
      {"http://127.0.0.1:5175/", true, false},
      {"data:text/html,hello", false, false},
      {"file:///etc/passwd", true, false},
      {"view-source:zentu://localhost/", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::navigation_stays_on_page(QUrl(c.url), c.main_frame, origin), c.stays) << c.url << " " << c.main_frame;
}

TEST(Bridge, BootstrapCarriesTheKeyAndTheSchemesAndDefinesTheBridgeOnce) {
  const QString key = QString(64, QChar('c'));
  const QString script =
      shell::bootstrap_script({key, "__zentuHost", "zentuBridge", {"zentu:", "zentu-media:"}, "zentu-media://localhost/"});
  // The key must appear as a quoted literal in the script, and the schemes as a JSON array with
  // their colons.
  EXPECT_TRUE(script.contains("var KEY = \"" + key + "\";"));
  EXPECT_TRUE(script.contains("[\"zentu:\",\"zentu-media:\"]"));
  // The page's name for the bridge and the channel's object are the application's, not the shell's.
  EXPECT_TRUE(script.contains("if (window[\"__zentuHost\"]) return;"));
  EXPECT_TRUE(script.contains("Object.defineProperty(window, \"__zentuHost\""));
  EXPECT_TRUE(script.contains("channel.objects[\"zentuBridge\"]"));
  EXPECT_TRUE(script.contains("QWebChannelMessageTypes"));  // the channel client is inlined
  // A marker such as @KEY@ left in the text would mean that its value was never put in.
  EXPECT_FALSE(script.contains("@KEY@") || script.contains("@SCHEMES@") || script.contains("@MEDIA@") ||
               script.contains("@GLOBAL@") || script.contains("@OBJECT@"));
}
