#pragma once
// The host's own copy of the page's "zentu." local-storage keys. The engine writes local storage to disk
// only about once a minute, so a host that dies loses what the user changed in that time; the page hands
// every change of such a key to the host as well, and the host keeps it in a file of its own (beside the
// engine's profile, outside the page's file scope), replaced atomically a moment after each change.
//
// Each change carries a sequence number, growing across runs, that the page also stores in local storage
// itself (under a mark key of the host's, written after the value), so the engine keeps with its values the
// number of the last change among them. At the next start a key of the copy goes back into local storage
// only when its change is numbered above that mark: the engine's own value is then older. A removed key is
// kept in the copy as a removal, so a value the engine still holds is removed again rather than revived.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

struct StorageCopyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StorageCopy {
 public:
  // Only the page's own keys, and nothing that could fill the disk: local storage itself holds about five
  // million characters, which these bounds leave room for.
  static constexpr const char* kKeyPrefix = "zentu.";
  static constexpr std::size_t kMaxKeyLength = 256;
  static constexpr std::size_t kMaxKeys = 256;
  static constexpr std::size_t kMaxBytes = 16u << 20;  // keys and values together, as UTF-8
  // Sequence numbers are whole numbers that a JSON number carries exactly.
  static constexpr std::int64_t kMaxSeq = (std::int64_t{1} << 53) - 1;

  struct Entry {
    std::optional<std::string> value;  // none: the key was removed
    std::int64_t seq = 0;
    bool operator==(const Entry&) const = default;
  };

  // Merges the changes of one "keep" call: {"changes": [{"key", "value": text or null, "seq"}]}. A change
  // replaces what the copy holds for its key unless that is numbered higher (a later change). The call is
  // checked whole first; anything malformed or over the bounds throws StorageCopyError and changes nothing.
  // Answers whether the copy changed.
  bool merge(const nlohmann::json& args);

  // The copy as its file holds it: {"entries": {key: {"value": text or null, "seq": n}}}.
  nlohmann::json to_json() const;
  // The copy a file held; entries that are not of that form are left out (a damaged file loses only them).
  static StorageCopy from_json(const nlohmann::json& stored);

  const std::map<std::string, Entry>& entries() const { return entries_; }
  // The highest sequence number held, 0 when empty.
  std::int64_t newest() const;

 private:
  std::map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace shell
