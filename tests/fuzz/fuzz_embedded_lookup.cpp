// The embedded-file lookup: request path -> key (percent-decoding, the fallbacks) and the unpacking of a
// stored stream, over a table shaped like the real one. First byte picks the case:
//   even: the rest is a request path; it must resolve to a stored key, the exact key when it names one.
//         The same path as a URL's (what the file server reads) resolves too, and gets the type its
//         kind of file needs (a module script is refused under any other).
//   odd:  the rest is a stored stream (first two bytes its claimed unpacked size); get() must fail cleanly
//         or give exactly that many bytes.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QUrl>

#include "shell/embedded_files.h"
#include "shell/file_server.h"

namespace {

const char* const kKeys[] = {
    "/index.html",
    "/assets/index-DZR_4H1l.js",
    "/assets/index-_8FfMZQB.js",
    "/assets/index-DCuDAYWc.css",
    "/zentu-icon.svg",
    "/models/gesture_recognizer.task",
    "/models/face_landmarker.task",
    "/models/wasm/vision_wasm_internal.js",
    "/models/wasm/vision_wasm_internal.wasm",
    "/models/wasm/vision_wasm_nosimd_internal.js",
    "/models/wasm/vision_wasm_nosimd_internal.wasm",
    "/models/wasm/vision_wasm_module_internal.js",
    "/models/wasm/vision_wasm_module_internal.wasm",
    "/empty.txt",
};

// The table entries hold plain pointers into the buffers in streams, so a table is usable only
// while its Fixture lives. The contents map keeps the plain text of each key for comparison with
// what get() unpacks.
struct Fixture {
  std::vector<std::vector<std::uint8_t>> streams;  // kept alive: the table points into them
  std::map<std::string, std::string> contents;
  shell::EmbeddedTable table;
  shell::EmbeddedTable without_index;
};

std::vector<std::uint8_t> compress(const std::string& text) {
  // BrotliEncoderMaxCompressedSize bounds the output for this input length, with 16 bytes to
  // spare. The variable size is read as the buffer's capacity and overwritten with the number of
  // bytes produced, which is why the vector is cut to it afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                             &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

// The lambda runs on the first call, and later inputs reuse its result. The Fixture is not
// deleted, so the pointers in both tables stay good until the process ends.
const Fixture& fixture() {
  static const Fixture* made = [] {
    auto* f = new Fixture;
    // Room for all the keys up front keeps the outer vector from regrowing while entries take
    // pointers from it.
    f->streams.reserve(std::size(kKeys));
    std::map<std::string, shell::EmbeddedEntry, std::less<>> entries, partial;
    for (const char* key : kKeys) {
      // The empty file is here on purpose: its stream has some bytes but its unpacked size is 0,
      // so a lookup that treats zero length as a failure would be caught.
      const std::string text = std::string_view(key) == "/empty.txt" ? std::string() : std::string("contents of ") + key;
      f->streams.push_back(compress(text));
      f->contents[key] = text;
      // The pointer must come from streams.back(), the buffer that stays, and not from the
      // temporary that compress returned.
      const shell::EmbeddedEntry entry{f->streams.back().data(), f->streams.back().size(), text.size()};
      entries[key] = entry;
      // The second table lacks the start page, so the last fallback has nothing to land on and a
      // miss becomes possible.
      if (std::string_view(key) != "/index.html") partial[key] = entry;
    }
    f->table = shell::EmbeddedTable(entries, {"'sha256-x'"});
    f->without_index = shell::EmbeddedTable(partial, {});
    return f;
  }();
  return *made;
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_embedded_lookup: %s\n", what);
  std::abort();
}

// A strict check written separately from the decoder under test. The lead byte gives the length n
// and the first bits of cp, and each following byte must look like 10xxxxxx and adds six bits.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read: C3
    // alone gives 0 + 2 > 1.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char t = s[i + k];
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Well-formed bits are not enough. E0 80 AF decodes to 0x2F, which is below 0x800 and so
    // overlong, and ED A0 80 decodes to 0xD800, a surrogate. Both are refused.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

void check_key_shape(const std::string& key) {
  if (key.empty() || key.front() != '/') fault("key does not begin with /");
  // The key "/" alone is allowed, hence the size test before the look at the last character.
  if (key.size() > 1 && key.back() == '/') fault("key ends with /");
  if (key.find("//") != std::string::npos) fault("key holds an empty part");
  if (key.find('\\') != std::string::npos) fault("key holds a backslash");
}

// The type each stored kind must be served with.
std::string_view expected_type(std::string_view key) {
  auto ends = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".task")) return "application/octet-stream";
  // An empty view means that no type is demanded, as for "/empty.txt", and serve_url then skips
  // the comparison.
  return {};
}

void serve_url(std::string_view path) {
  const Fixture& f = fixture();
  QString text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  // Without a leading slash the text would run on from "localhost" and become part of the host
  // name.
  if (!text.startsWith('/')) text.prepend('/');
  const QUrl url(QStringLiteral("zentu://localhost") + text);
  if (!url.isValid()) return;
  // FullyEncoded keeps the percent escapes, so the resolver does the decoding itself. A "?" or "#"
  // in the input has already started a query or fragment, which path() leaves out.
  const QByteArray raw = url.path(QUrl::FullyEncoded).toUtf8();
  const auto key = shell::resolve_asset_key(f.table, std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())));
  if (!key || !f.table.find(*key)) fault("a URL path resolved to no stored key");
  const std::string& body = f.contents.at(*key);
  // Up to 64 bytes of the body go along as a sample. For a shorter body substr gives what there
  // is.
  const std::string_view type = shell::content_type_for(*key, std::string_view(body).substr(0, 64));
  const std::string_view want = expected_type(*key);
  if (!want.empty() && type != want) fault("a stored file gets the wrong content type");
}

void lookup(std::string_view path) {
  const Fixture& f = fixture();
  const std::string decoded = shell::percent_decode_lossy(path);
  if (!valid_utf8(decoded)) fault("percent_decode_lossy gave bytes that are not UTF-8");
  // The comparison is limited to valid UTF-8 because the decoder replaces invalid bytes even when
  // the text has no escape.
  if (path.find('%') == std::string_view::npos && valid_utf8(path) && decoded != path)
    fault("percent_decode_lossy changed a text without escapes");
  check_key_shape(shell::asset_key(decoded));

  const auto key = shell::resolve_asset_key(f.table, path);
  if (!key) fault("a table with /index.html left a request unanswered");
  if (!f.table.find(*key)) fault("resolved to a key the table does not hold");
  // One trailing slash is dropped, no more. "/index.html/" must give "/index.html", while
  // "/index.html//" leaves "/index.html/", which is no stored key, so the exact-match check does
  // not apply to it.
  std::string_view exact = path;
  if (!exact.empty() && exact.back() == '/') exact.remove_suffix(1);
  if (f.contents.count(std::string(exact)) && *key != exact) fault("a stored key did not resolve to itself");
  if ((path.empty() || path == "/") && *key != "/index.html") fault("the root did not give the start page");

  const auto bytes = f.table.get(*key);
  if (!bytes) fault("a stored stream did not unpack");
  if (std::string(bytes->begin(), bytes->end()) != f.contents.at(*key)) fault("unpacked bytes differ from the file");

  // A miss is a valid answer from this table, so only a key that was returned is checked.
  if (const auto other = shell::resolve_asset_key(f.without_index, path)) {
    if (!f.without_index.find(*other)) fault("resolved to a missing key in a table without /index.html");
  }
  serve_url(path);
}

void unpack(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // The claimed size is read high byte first, so 01 2C claims 300 bytes. It ranges from 0 to 65535
  // and need not match the stream.
  const std::size_t claimed = static_cast<std::size_t>(data[0]) << 8 | data[1];
  std::vector<std::uint8_t> stream(data + 2, data + size);  // exactly sized: ASan sees any over-read
  std::map<std::string, shell::EmbeddedEntry, std::less<>> entries;
  // An input of just the two size bytes gives a null pointer with length 0, so get() must cope
  // with that pair as well.
  entries["/index.html"] = shell::EmbeddedEntry{stream.empty() ? nullptr : stream.data(), stream.size(), claimed};
  const shell::EmbeddedTable table(entries, {});
  if (const auto bytes = table.get("/index.html"); bytes && bytes->size() != claimed)
    fault("unpacked size differs from the stored size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector byte cannot be read from an empty input.
  if (size == 0) return 0;
  if (data[0] % 2 == 0) lookup(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  else unpack(data + 1, size - 1);
  return 0;
}
