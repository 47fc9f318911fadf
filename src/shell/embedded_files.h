#pragma once
// The table of embedded interface files: each file one Brotli stream, looked up by its exact key
// ("/index.html", "/assets/…"), unpacked anew on every request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedEntry {
  const std::uint8_t* data = nullptr;  // the stored Brotli stream (read-only data of the executable)
  std::size_t size = 0;                // stored bytes
  std::size_t unpacked_size = 0;       // bytes after unpacking
};

class EmbeddedTable {
 public:
  EmbeddedTable() = default;
  EmbeddedTable(std::map<std::string, EmbeddedEntry, std::less<>> entries, std::vector<std::string> global_digests,
                std::map<std::string, std::vector<std::string>, std::less<>> page_digests = {});

  // The unpacked bytes of `key`, or nothing when the key is not stored or its stream is corrupt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Unpacks the stream of `entry` into `out`, which holds entry.unpacked_size bytes, with no buffer between.
  // False when the stream is corrupt or does not unpack to exactly that size.
  static bool unpack(const EmbeddedEntry& entry, std::uint8_t* out);
  const EmbeddedEntry* find(std::string_view key) const;
  const std::map<std::string, EmbeddedEntry, std::less<>>& entries() const { return entries_; }
  // The global digests followed by those of `page_key` alone.
  std::vector<std::string> digests_for(std::string_view page_key) const;
  const std::vector<std::string>& global_digests() const { return global_digests_; }

  bool operator==(const EmbeddedTable& other) const;

 private:
  std::map<std::string, EmbeddedEntry, std::less<>> entries_;
  std::vector<std::string> global_digests_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_digests_;
};

// The key served for a request path (percent-escaped, as the URL carries it), following the fallbacks:
// the path itself, then with ".html", then with "/index.html", then "/index.html". Nothing when even the
// last one is missing.
std::optional<std::string> resolve_asset_key(const EmbeddedTable& table, std::string_view request_path);

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The key a path names: "/" and the path's parts joined by "/" ("\" also separates; "." and ".." stay).
std::string asset_key(std::string_view path);

// The executable's own table (defined by the generated source of each executable).
const EmbeddedTable& embedded_table();

}  // namespace shell
