/*
 * Looks up embedded files by key, unpacks them and turns request paths into keys.
 * resolve_asset_key() decodes a path, builds candidates and passes each through asset_key() until
 * find() knows one; get() then takes such a key and returns the unpacked bytes. The table keeps
 * pointers to the compressed data and holds no unpacked copy.
 */
#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <QString>

namespace shell {

EmbeddedTable::EmbeddedTable(std::map<std::string, EmbeddedEntry, std::less<>> entries,
                             std::vector<std::string> global_digests,
                             std::map<std::string, std::vector<std::string>, std::less<>> page_digests)
    : entries_(std::move(entries)),
      global_digests_(std::move(global_digests)),
      page_digests_(std::move(page_digests)) {}

// The result points into the table's own map, so it must not outlive the table. The map's
// transparent comparison lets a string_view be looked up without building a string.
const EmbeddedEntry* EmbeddedTable::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool EmbeddedTable::unpack(const EmbeddedEntry& entry, std::uint8_t* out) {
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which is why
  // it is compared with the stored size afterwards.
  std::size_t out_size = entry.unpacked_size;
  // The stored size of the unpacked file lets one call unpack the whole stream straight into its buffer.
  BrotliDecoderResult result = BrotliDecoderDecompress(entry.size, entry.data, &out_size, out);
  if (result == BROTLI_DECODER_RESULT_SUCCESS && out_size == entry.unpacked_size) return true;
  // An empty file's stream decodes to nothing with a null buffer on some versions; accept that case.
  return entry.unpacked_size == 0 && out_size == 0;
}

std::optional<std::vector<std::uint8_t>> EmbeddedTable::get(std::string_view key) const {
  const EmbeddedEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::vector<std::uint8_t> out(entry->unpacked_size);
  if (!unpack(*entry, out.empty() ? nullptr : out.data())) return std::nullopt;
  return out;
}

// A page without digests of its own gets just the global ones.
std::vector<std::string> EmbeddedTable::digests_for(std::string_view page_key) const {
  std::vector<std::string> out = global_digests_;
  if (auto it = page_digests_.find(page_key); it != page_digests_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

bool EmbeddedTable::operator==(const EmbeddedTable& other) const {
  if (entries_.size() != other.entries_.size() || global_digests_ != other.global_digests_ ||
      page_digests_ != other.page_digests_)
    return false;
  // Both maps are sorted by key and equal in size, so walking them in step pairs the entries that
  // should match.
  for (auto a = entries_.begin(), b = other.entries_.begin(); a != entries_.end(); ++a, ++b) {
    if (a->first != b->first || a->second.size != b->second.size ||
        a->second.unpacked_size != b->second.unpacked_size)
      return false;
    const auto* x = a->second.data;
    const auto* y = b->second.data;
    // Compares the compressed bytes, not the unpacked files. The sizes were found equal above, so
    // the read stays within both; a shared pointer needs no comparison.
    if (x != y && !std::equal(x, x + a->second.size, y)) return false;
  }
  return true;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the percent sign. An incomplete or malformed escape is
    // copied as it stands: "100%" and "%zz" stay unchanged, while "%41" becomes "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Round-trip through UTF-16 so that every byte sequence that is not UTF-8 becomes U+FFFD.
  QByteArray utf8 = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is added too. Empty parts vanish: "a//b\c"
  // gives "/a/b/c".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) {
        key.push_back('/');
        key.append(path.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return key.empty() ? std::string("/") : key;
}

std::optional<std::string> resolve_asset_key(const EmbeddedTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // Removes one trailing slash, so "/" becomes empty and selects index.html.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // The order decides which file wins. "/docs/" tries "/docs", "/docs.html", "/docs/index.html"
  // and then "/index.html", so an unknown path yields the main page's key instead of nothing
  // whenever that page is stored.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    if (table.find(key)) return key;
  }
  return std::nullopt;
}

}  // namespace shell
