// The embedded file table: lookup rules, unpacking per request, and the digests of the embed tool.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "embed_lib.h"
#include "shell/bridge.h"
#include "shell/content_types.h"
#include "shell/embedded_files.h"
#include "shell/file_server.h"

namespace {

// Widens text to the byte vectors that the embed functions take. Zero bytes inside the string are
// kept, because it is copied by its length.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A table made the way the build makes it: each file one Brotli stream.
struct Fixture {
  // The table's entries point into these buffers, so the streams have to live as long as the table
  // does.
  std::vector<std::vector<std::uint8_t>> streams;
  shell::EmbeddedTable table;

  explicit Fixture(const std::vector<std::pair<std::string, std::string>>& files) {
    streams.reserve(files.size());
    std::map<std::string, shell::EmbeddedEntry, std::less<>> entries;
    for (const auto& [key, content] : files) {
      streams.push_back(embed::compress(bytes(content), 5));
      // The entry is a pointer, the stored length and the unpacked length. The last one is the
      // size of the original text, not of the stream.
      entries[key] = {streams.back().data(), streams.back().size(), content.size()};
    }
    // The second argument holds digests that apply to all pages, and the third adds more for
    // single pages, here for the start page.
    table = shell::EmbeddedTable(std::move(entries), {"'sha256-a'"}, {{"/index.html", {"'sha256-b'"}}});
  }
};

const Fixture& site() {
  // The wasm entry passes its length of 8 because its text starts with a zero byte, which would
  // otherwise end the string at once.
  static const Fixture f({
      {"/index.html", "<!doctype html><title>start</title>"},
      {"/assets/index-DZR_4H1l.js", "console.log('main');"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b/ü.txt", "unicode"},
      {"/models/wasm/vision_wasm_internal.wasm", std::string("\0asm\1\0\0\0", 8)},
  });
  return f;
}

struct LookupCase {
  const char* request;
  const char* key;
};

// Test names carry the request, with only name-safe characters.
std::string safe(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // The cast matters for non-ASCII text: a plain char may be negative, and passing such a value
    // to isalnum is undefined.
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_') out += ch;
    else if (ch == '/') out += "~";
    else if (ch == '\\') out += "BS";
    else if (ch == '%') out += "PC";
    else out += "SP";
  }
  return out.empty() ? "empty" : out;
}
void PrintTo(const LookupCase& c, std::ostream* os) { *os << safe(c.request); }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ResolvesTheServedKey) {
  auto key = shell::resolve_asset_key(site().table, GetParam().request);
  // The key is dereferenced below, so a miss has to end the case here.
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, GetParam().key) << "request: " << GetParam().request;
}

// The case "/assets/../about.html" is the telling one for "..". Resolving the dots would give the
// stored "/about.html", but the parts are kept as written, no key matches and the start page is
// served. "/../index.html" would give the same answer either way.
INSTANTIATE_TEST_SUITE_P(
    Rules, Lookup,
    ::testing::Values(
        LookupCase{"", "/index.html"},                                              // empty path
        LookupCase{"/", "/index.html"},                                             // root
        LookupCase{"/index.html", "/index.html"},
        LookupCase{"/assets/index-DZR_4H1l.js", "/assets/index-DZR_4H1l.js"},
        LookupCase{"/assets/index-DZR_4H1l.js/", "/assets/index-DZR_4H1l.js"},       // one trailing "/"
        LookupCase{"assets/index-DZR_4H1l.js", "/assets/index-DZR_4H1l.js"},         // no leading "/"
        LookupCase{"/assets/index%2DDZR_4H1l.js", "/assets/index-DZR_4H1l.js"},      // percent-escaped key
        LookupCase{"/assets%2Findex-DZR_4H1l.js", "/assets/index-DZR_4H1l.js"},      // escaped separator
        LookupCase{"/a%20b/%C3%BC.txt", "/a b/ü.txt"},                              // escaped UTF-8
        LookupCase{"/a%20b/%FC.txt", "/index.html"},                                // invalid UTF-8: U+FFFD, miss
        LookupCase{"\\assets\\index-DZR_4H1l.js", "/assets/index-DZR_4H1l.js"},      // "\" separates parts
        LookupCase{"/assets%5Cindex-DZR_4H1l.js", "/assets/index-DZR_4H1l.js"},      // escaped "\"
        LookupCase{"/about", "/about.html"},                                        // ".html" fallback
        LookupCase{"/docs", "/docs/index.html"},                                    // "/index.html" fallback
        LookupCase{"/docs/", "/docs/index.html"},
        LookupCase{"/nothing/here.js", "/index.html"},                              // unknown -> start page
        LookupCase{"/../index.html", "/index.html"},                                // ".." is not resolved
        LookupCase{"/assets/../about.html", "/index.html"},
        LookupCase{"/./about.html", "/index.html"},                                 // "." stays as a part
        LookupCase{"//", "/index.html"}));

TEST(LookupKeys, InvalidUtf8EscapesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8. The byte FC cannot begin a valid sequence, so it is replaced and
  // not dropped.
  EXPECT_EQ(shell::percent_decode_lossy("%FC"), "\xEF\xBF\xBD");
  EXPECT_EQ(shell::percent_decode_lossy("a%C3%BCb"), "a\xC3\xBC" "b");
  EXPECT_EQ(shell::percent_decode_lossy("%C3"), "\xEF\xBF\xBD");          // truncated sequence
  EXPECT_EQ(shell::percent_decode_lossy("100%"), "100%");                 // a lone "%" stays
  // An escape with letters that are no hex digits and one cut short by the end are both copied as
  // they stand.
  EXPECT_EQ(shell::percent_decode_lossy("%zz%4"), "%zz%4");
  // asset_key adds the leading slash and turns the backslash into a separator, but leaves "." and
  // ".." alone as ordinary parts.
  EXPECT_EQ(shell::asset_key("a\\b/./../c"), "/a/b/./../c");
}

TEST(LookupKeys, ATableWithoutTheStartPageMisses) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
  // With no start page to fall back on, an unknown path gives no key at all, while a stored file
  // still resolves.
  EXPECT_FALSE(shell::resolve_asset_key(f.table, "/nothing").has_value());
  EXPECT_EQ(shell::resolve_asset_key(f.table, "/app.js"), "/app.js");
}

TEST(Unpacking, EveryRequestUnpacksEqualBytesAnew) {
  const auto& table = site().table;
  for (const auto& [key, entry] : table.entries()) {
    auto first = table.get(key);
    auto second = table.get(key);
    ASSERT_TRUE(first && second) << key;
    EXPECT_EQ(*first, *second) << key;
    // Both results are alive at this point, so different addresses mean separate buffers. This
    // relies on the site's files not being empty, since two empty vectors may both report a null
    // address.
    EXPECT_NE(first->data(), second->data()) << key;  // two buffers, nothing shared or kept
    EXPECT_EQ(first->size(), entry.unpacked_size) << key;
  }
  EXPECT_EQ(*table.get("/assets/index-DZR_4H1l.js"), bytes("console.log('main');"));
  EXPECT_FALSE(table.get("/missing").has_value());
}

TEST(Unpacking, ALargeFileRoundTripsThroughA22BitWindow) {
  std::string big;
  // Makes varied but repeatable text, beginning "0,7919,15838,". A 22-bit window covers about 4.19
  // million bytes, so 6,000,000 is more than one window holds.
  for (std::uint64_t i = 0; big.size() < 6'000'000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
  auto stored = embed::compress(bytes(big), 1);
  std::map<std::string, shell::EmbeddedEntry, std::less<>> entries;
  // The entry points into stored, which therefore has to stay in scope until the last get().
  entries["/index.html"] = {stored.data(), stored.size(), big.size()};
  shell::EmbeddedTable table(std::move(entries), {});
  ASSERT_EQ(table.entries().size(), 1u);
  auto unpacked = table.get("/index.html");
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_TRUE(*unpacked == bytes(big));
}

TEST(Unpacking, ACorruptStreamGivesNothing) {
  std::vector<std::uint8_t> junk = {0xff, 0x00, 0x12, 0x34};
  std::map<std::string, shell::EmbeddedEntry, std::less<>> entries;
  // The claimed size of 10 is plausible, so the failure must come from decoding the bytes.
  entries["/index.html"] = {junk.data(), junk.size(), 10};
  shell::EmbeddedTable table(std::move(entries), {});
  EXPECT_FALSE(table.get("/index.html").has_value());
}

// Everything a device gives from where it stands, in reads of an odd size as the engine's may be.
std::string read_rest(QIODevice& device) {
  std::string out;
  char chunk[4093];
  // The loop ends on 0 at the end of the data and also on a negative result for an error. A failed
  // read therefore shows as short text when the caller compares it.
  for (qint64 n; (n = device.read(chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

// Whether any page of [p, p + size) is still mapped in this process.
bool mapped(const void* p, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // mincore wants an address on a page boundary, so the low bits are cleared: with 4096-byte pages
  // 0x12345 becomes 0x12000.
  const auto start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  // mincore writes one byte for each page. 3,000,000 bytes in 4096-byte pages round up to 733, and
  // one more is kept spare.
  std::vector<unsigned char> residency((size + page - 1) / page + 1);
  errno = 0;
  // ENOMEM is how mincore reports unmapped memory in the range. Other errors count as mapped, so
  // an unrelated failure cannot pass for freed pages.
  return mincore(reinterpret_cast<void*>(start), size, residency.data()) == 0 || errno != ENOMEM;
}

TEST(Serving, EachFileWholeWithItsTypeAndByteRangesFromItsOwnPages) {
  const auto& table = site().table;
  for (const auto& [key, entry] : table.entries()) {
    // Two requests for one file are held open together: the first is read whole, the second is
    // used for the seek.
    auto one = shell::serve_embedded(table, key);
    auto two = shell::serve_embedded(table, key);
    ASSERT_TRUE(one && two) << key;
    EXPECT_EQ(one->key, key);
    // The expected type is asked for with an empty sample, so for these files the name alone has
    // to settle it.
    EXPECT_STREQ(one->type, shell::content_type_for(key, {})) << key;
    const std::string whole = read_rest(*one->body);
    const auto expected = *table.get(key);
    EXPECT_EQ(whole, std::string(expected.begin(), expected.end())) << key;
    // The body's length equals the unpacked size here because the site's pages are valid UTF-8. A
    // page with bytes to replace would grow.
    EXPECT_EQ(one->body->size(), static_cast<qint64>(entry.unpacked_size));
    // The casts reach bytes(), which QIODevice does not have. They give null, and the test stops,
    // if the body is another kind of device.
    auto* a = dynamic_cast<shell::UnpackedFile*>(one->body.get());
    auto* b = dynamic_cast<shell::UnpackedFile*>(two->body.get());
    ASSERT_TRUE(a && b) << key;
    EXPECT_NE(a->bytes().data(), b->bytes().data()) << key;  // unpacked anew for each request
    // A byte range: the engine seeks the device and reads from there.
    ASSERT_TRUE(two->body->seek(static_cast<qint64>(entry.unpacked_size / 2)));
    // For "/about.html" the size is 5, so the seek goes to 2 and the rest must be "out".
    EXPECT_EQ(read_rest(*two->body), whole.substr(entry.unpacked_size / 2)) << key;
  }
  // A path that names no file is answered with the start page.
  auto fallback = shell::serve_embedded(table, "/no/such/file");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->key, "/index.html");
  EXPECT_STREQ(fallback->type, "text/html");
}

TEST(Serving, TheUnpackedPagesGoBackWhenTheRequestEnds) {
  // The body is large enough to span hundreds of pages, so the check is about whole mappings and
  // not a corner of a shared one.
  std::string big(3'000'000, 'z');
  Fixture f({{"/index.html", "<!doctype html>"}, {"/big.bin", big}});
  auto served = shell::serve_embedded(f.table, "/big.bin");
  ASSERT_TRUE(served);
  auto* file = dynamic_cast<shell::UnpackedFile*>(served->body.get());
  ASSERT_TRUE(file);
  // From here on this name hides the helper function bytes(). The view does not own the memory it
  // points to.
  const std::string_view bytes = file->bytes();
  EXPECT_EQ(bytes, big);
  // Checked before the release too, so that the later false is known to come from the reset.
  EXPECT_TRUE(mapped(bytes.data(), bytes.size()));
  served->body.reset();
  // The view dangles by now, and just its address and length are used. The check follows the reset
  // directly because a new mapping could take the same addresses.
  EXPECT_FALSE(mapped(bytes.data(), bytes.size()));
}

TEST(Serving, PagesAreTextAndBrokenStreamsAreNotServed) {
  struct Case {
    std::string stored;  // the file as the build stored it
    std::string served;  // what the engine is given
  };
  // In the second case FF and the cut-off C3 each become a three-byte U+FFFD, so 9 stored bytes
  // are served as 13. The empty page must still be served, with an empty body.
  for (const Case& c : {Case{"<p>fine \xC3\xBC</p>", "<p>fine \xC3\xBC</p>"},
                        Case{"<p>\xFF\xC3</p>", "<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>"}, Case{"", ""}}) {
    Fixture f({{"/index.html", c.stored}});
    auto served = shell::serve_embedded(f.table, "/");
    ASSERT_TRUE(served);
    EXPECT_EQ(read_rest(*served->body), c.served);
  }
  std::vector<std::uint8_t> junk = {0xff, 0x00, 0x12, 0x34};
  std::map<std::string, shell::EmbeddedEntry, std::less<>> entries;
  entries["/index.html"] = {junk.data(), junk.size(), 10};
  shell::EmbeddedTable broken(std::move(entries), {});
  // The key resolves here but its stream does not unpack, so the failure has to pass through
  // serve_embedded as an empty result.
  EXPECT_FALSE(shell::serve_embedded(broken, "/"));
  Fixture no_start(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
  EXPECT_FALSE(shell::serve_embedded(no_start.table, "/elsewhere"));
}

TEST(Digests, AreTheContentSecurityPolicySourceForm) {
  // SHA-256 of "abc", standard Base64 with padding, in single quotes.
  EXPECT_EQ(embed::csp_digest(bytes("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(embed::csp_digest({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Digests, GlobalOnesComeFirstThenThePagesOwn) {
  // The order is part of the check: the digest for all pages comes first. "/about.html" has no
  // entry of its own and gets the shared one alone.
  EXPECT_EQ(site().table.digests_for("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(site().table.digests_for("/about.html"), (std::vector<std::string>{"'sha256-a'"}));
}

TEST(EmbedTool, ReadsAFolderWithKeysInOrderAndDigestsOnlyScripts) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time out of each other's folder.
  // Clearing it first removes what an earlier run with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("zentu-embed-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "assets");
  fs::create_directories(root / "models" / "wasm");
  // The stream is a temporary and closes at the end of the statement, so the content is on disk
  // before read_folder looks. It creates no folders, so those have to exist beforehand.
  auto put = [&](const fs::path& p, const std::string& s) { std::ofstream(root / p, std::ios::binary) << s; };
  put("index.html", "<html></html>");
  put("assets/index-_b.js", "b");
  put("assets/index-Da.js", "a");
  put("models/wasm/x.wasm", "w");
  auto files = embed::read_folder(root);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  // The files were written in another order, so this shows sorting by byte value: "D" is 0x44 and
  // "_" is 0x5F, which puts index-Da.js before index-_b.js.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/index-Da.js", "/assets/index-_b.js", "/index.html",
                                            "/models/wasm/x.wasm"}));
  // read_folder gives the plain data. The packed form has to be filled in before table_source is
  // called with the list.
  for (auto& f : files) f.stored = embed::compress(f.data, 5);
  std::string source = embed::table_source(files, "blob");
  // Digests in key order: "a" then "b"; none for the page or the binary.
  auto a = source.find(embed::csp_digest(bytes("a")));
  auto b = source.find(embed::csp_digest(bytes("b")));
  // Both finds are checked before the order is compared, since npos is the largest value and a
  // missing second digest would still satisfy a < b.
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(source.find(embed::csp_digest(bytes("w"))), std::string::npos);
  // The checks above are all EXPECTs, which carry on after a failure, so the folder is removed in
  // that case too.
  fs::remove_all(root);
}

struct TypeCase {
  const char* key;
  const char* type;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << safe(c.key); }
class ContentTypes : public ::testing::TestWithParam<TypeCase> {};
TEST_P(ContentTypes, FollowTheFileName) { EXPECT_STREQ(shell::content_type_for(GetParam().key), GetParam().type); }
// A name with an extension such as ".task", or with none such as "/LICENSE", gets the general
// binary type.
INSTANTIATE_TEST_SUITE_P(
    Page, ContentTypes,
    ::testing::Values(TypeCase{"/index.html", "text/html"}, TypeCase{"/assets/index-DZR_4H1l.js", "text/javascript"},
                      TypeCase{"/assets/index-DCuDAYWc.css", "text/css"}, TypeCase{"/zentu-icon.svg", "image/svg+xml"},
                      TypeCase{"/models/wasm/vision_wasm_internal.wasm", "application/wasm"},
                      TypeCase{"/models/face_landmarker.task", "application/octet-stream"},
                      TypeCase{"/LICENSE", "application/octet-stream"}));

// The served files and the page's fetch of the shell's schemes name every type from the one table.
TEST(ContentTypeTable, OneTableForTheServerAndThePagesFetch) {
  const QString script = shell::bootstrap_script({"k", "__host", "bridge", {"page:"}, "media://localhost/"});
  // The marker must be gone from the finished script, which shows that the list of types was put
  // in its place.
  EXPECT_FALSE(script.contains(QStringLiteral("@TYPES@")));
  for (const shell::ContentType& entry : shell::content_type_table()) {
    // The upper-case copy tests that the extension matches in either case. The cast keeps toupper
    // from being given a negative value.
    std::string upper = entry.extension;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_STREQ(shell::content_type_for(std::string("/media/clip.") + entry.extension), entry.type);
    EXPECT_STREQ(shell::content_type_for("/media/CLIP." + upper), entry.type);
    // The script must hold each pair in the form "extension": "type", so an entry added to the
    // table is checked here without a change to the test.
    EXPECT_TRUE(script.contains(QStringLiteral("\"%1\": \"%2\"").arg(entry.extension, entry.type))) << entry.extension;
  }
  // The dot belongs to the folder "archive.d" and not to the file name, so no extension is found
  // and the result is null, not a default type.
  EXPECT_EQ(shell::content_type_of_name("/archive.d/README"), nullptr);
}

}  // namespace
