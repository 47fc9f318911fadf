// The host's copy of the page's local-storage keys: which change wins, what is refused whole, what a damaged
// file gives, and the script that puts kept values back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "shell/service_storage.h"
#include "shell/storage_copy.h"

namespace fs = std::filesystem;
using nlohmann::json;
using shell::StorageCopy;

namespace {

json change(const std::string& key, const json& value, std::int64_t seq) {
  return {{"key", key}, {"value", value}, {"seq", seq}};
}
json keep(std::initializer_list<json> changes) {
  json list = json::array();
  for (const json& c : changes) list.push_back(c);
  return {{"changes", list}};
}
std::optional<std::string> value_of(const StorageCopy& copy, const std::string& key) {
  auto it = copy.entries().find(key);
  return it == copy.entries().end() ? std::nullopt : it->second.value;
}

}  // namespace

TEST(StorageCopy, TheHigherNumberedChangeOfAKeyWinsWhateverOrderTheyCameIn) {
  StorageCopy copy;
  EXPECT_TRUE(copy.merge(keep({change("zentu.counters", "{\"deaths\":3}", 10), change("zentu.startMode", "live", 11)})));
  // An older change arriving late changes nothing.
  EXPECT_FALSE(copy.merge(keep({change("zentu.counters", "{\"deaths\":2}", 9)})));
  EXPECT_EQ(value_of(copy, "zentu.counters"), "{\"deaths\":3}");
  // Within one call the later change of a key is the one kept.
  EXPECT_TRUE(copy.merge(keep({change("zentu.counters", "{\"deaths\":4}", 12), change("zentu.counters", "{\"deaths\":5}", 13)})));
  EXPECT_EQ(value_of(copy, "zentu.counters"), "{\"deaths\":5}");
  // The same change again is no change; an equal number from a page that started anew replaces.
  EXPECT_FALSE(copy.merge(keep({change("zentu.counters", "{\"deaths\":5}", 13)})));
  EXPECT_TRUE(copy.merge(keep({change("zentu.counters", "{\"deaths\":6}", 13)})));
  // A removal is kept as one, with its number, so an older value cannot come back.
  EXPECT_TRUE(copy.merge(keep({change("zentu.startMode", nullptr, 14)})));
  ASSERT_TRUE(copy.entries().count("zentu.startMode"));
  EXPECT_EQ(copy.entries().at("zentu.startMode"), (StorageCopy::Entry{std::nullopt, 14}));
  EXPECT_FALSE(copy.merge(keep({change("zentu.startMode", "edit", 12)})));
  EXPECT_EQ(copy.newest(), 14);
}

TEST(StorageCopy, MalformedOrOversizedCallsAreRefusedWholeAndChangeNothing) {
  StorageCopy copy;
  ASSERT_TRUE(copy.merge(keep({change("zentu.showLog", "1", 5)})));
  const std::string big(StorageCopy::kMaxBytes, 'x');
  const struct {
    const char* what;
    json args;
    const char* says;
  } cases[] = {
      {"no list", json{{"key", "zentu.showLog"}}, "needs \"changes\""},
      {"another prefix", keep({change("other.key", "1", 6)}), "beginning with \"zentu.\""},
      {"the prefix alone", keep({change("zentu.", "1", 6)}), "beginning with \"zentu.\""},
      {"a key too long", keep({change("zentu." + std::string(300, 'k'), "1", 6)}), "at most 256"},
      {"a number as value", keep({change("zentu.showLog", 1, 6)}), "must be text"},
      {"no number", keep({json{{"key", "zentu.showLog"}, {"value", "0"}}}), "sequence number"},
      {"number 0", keep({change("zentu.showLog", "0", 0)}), "sequence number"},
      {"a fraction", keep({json{{"key", "zentu.showLog"}, {"value", "0"}, {"seq", 6.5}}}), "sequence number"},
      {"beyond a JSON number's exact range", keep({change("zentu.showLog", "0", StorageCopy::kMaxSeq + 1)}), "sequence number"},
      {"too many bytes", keep({change("zentu.showLog", "0", 6), change("zentu.counters", big, 7)}), "exceed 16 MiB"},
  };
  for (const auto& c : cases) {
    try {
      copy.merge(c.args);
      ADD_FAILURE() << c.what << " was taken";
    } catch (const shell::StorageCopyError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(value_of(copy, "zentu.showLog"), "1") << c.what;
    EXPECT_EQ(copy.entries().size(), 1u) << c.what;
  }
  json many = json::array();
  for (int i = 0; i < 300; ++i) many.push_back(change("zentu.k" + std::to_string(i), "v", 10 + i));
  EXPECT_THROW(copy.merge({{"changes", many}}), shell::StorageCopyError);
  EXPECT_EQ(copy.entries().size(), 1u);
}

TEST(StorageCopy, TheFileRoundTripsAndADamagedOneLosesOnlyWhatIsDamaged) {
  const fs::path dir = fs::temp_directory_path() / ("zentu-storage-copy-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  shell::StorageCopyFile file(dir / "state" / "local-storage.json", ".zentu-");
  EXPECT_TRUE(file.load("").entries().empty());  // none yet

  StorageCopy copy;
  copy.merge(keep({change("zentu.theme.accent", "jay \"quoted\" \u2028 ü", 3), change("zentu.confirm.skip", nullptr, 4)}));
  file.save(copy.to_json().dump());
  EXPECT_EQ(file.load("").entries(), copy.entries());
  for (const auto& e : fs::directory_iterator(dir / "state")) EXPECT_EQ(e.path().filename(), "local-storage.json");

  std::ofstream(file.path()) << R"({"entries":{"zentu.showLog":{"value":"0","seq":7},"zentu.bad":{"value":3,"seq":8},)"
                             << R"("other":{"value":"x","seq":9},"zentu.noseq":{"value":"x"}}})";
  const StorageCopy partly = file.load("");
  ASSERT_EQ(partly.entries().size(), 1u);
  EXPECT_EQ(value_of(partly, "zentu.showLog"), "0");
  // Cut off: the engine's values stand, and the file is kept aside, never written over unread.
  const std::string cut = "{\"entries\":{\"zentu.showLog\":";
  for (const char* aside : {"local-storage.json.damaged", "local-storage.json.damaged-2"}) {
    std::ofstream(file.path()) << cut;
    EXPECT_TRUE(file.load("").entries().empty());
    EXPECT_TRUE(file.writable());
    EXPECT_FALSE(fs::exists(file.path()));
    std::ifstream kept(dir / "state" / aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), cut) << aside;
  }

  // One that cannot be read at all is left where it is, and nothing may replace it.
  fs::create_directories(file.path());
  EXPECT_TRUE(file.load("").entries().empty());
  EXPECT_FALSE(file.writable());
  EXPECT_TRUE(fs::is_directory(file.path()));
  fs::remove_all(dir);
}

TEST(StorageCopy, ThePageScriptCarriesTheCopyAsPlainAsciiAndTheNamesItUses) {
  StorageCopy copy;
  copy.merge(keep({change("zentu.theme.accent", "@GLOBAL@ \u2028 </script> ü", 3)}));
  const std::string script = shell::storage_page_script(copy, "__zentuHost");
  EXPECT_NE(script.find("var GLOBAL = \"__zentuHost\";"), std::string::npos);
  EXPECT_NE(script.find(std::string("var MARK = \"") + shell::kStorageMark + "\";"), std::string::npos);
  EXPECT_NE(script.find("var PREFIX = \"zentu.\";"), std::string::npos);
  EXPECT_NE(script.find("@GLOBAL@ \\u2028 </script> \\u00fc"), std::string::npos);  // the data is not read as a marker
  for (unsigned char c : script) EXPECT_LT(c, 0x80u);
  EXPECT_EQ(std::string(shell::kStorageMark).rfind(StorageCopy::kKeyPrefix, 0), std::string::npos);  // never a kept key
}
