/*
 * Merges numbered changes into a map of keys and turns that map into JSON and back. Both ways in,
 * merge and from_json, use the same key and sequence checks, but merge refuses a whole call where
 * from_json skips a single entry. Both keep bytes_ equal to the sum of size_of over entries_,
 * which the size bound relies on.
 */
#include "shell/storage_copy.h"

#include <algorithm>
#include <vector>

namespace shell {

namespace {

using json = nlohmann::json;

// A removal still costs its key: "zentu.a" holding "xyz" counts 10 bytes, and 7 once removed.
std::size_t size_of(const std::string& key, const StorageCopy::Entry& entry) {
  return key.size() + (entry.value ? entry.value->size() : 0);
}

// The bare prefix is refused, so 7 to 256 bytes pass.
bool good_key(const std::string& key) {
  return key.size() > std::char_traits<char>::length(StorageCopy::kKeyPrefix) &&
         key.size() <= StorageCopy::kMaxKeyLength && key.rfind(StorageCopy::kKeyPrefix, 0) == 0;
}

// An unsigned number too large for int64 turns negative in get, so the n > 0 test refuses it too;
// a fraction, or 5.0, is no integer here.
std::optional<std::int64_t> seq_of(const json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    if (n > 0 && n <= StorageCopy::kMaxSeq) return n;
  }
  return std::nullopt;
}

}  // namespace

bool StorageCopy::merge(const json& args) {
  if (!args.is_object() || !args.contains("changes") || !args["changes"].is_array())
    throw StorageCopyError("storage.keep needs \"changes\": a list of {key, value, seq}");
  std::vector<std::pair<std::string, Entry>> changes;
  for (const json& change : args["changes"]) {
    if (!change.is_object() || !change.contains("key") || !change["key"].is_string())
      throw StorageCopyError("a change of local storage needs its key as text");
    const std::string key = change["key"].get<std::string>();
    if (!good_key(key))
      throw StorageCopyError("only keys beginning with \"" + std::string(kKeyPrefix) + "\" of at most " +
                             std::to_string(kMaxKeyLength) + " characters are kept");
    // A change without "value" reads as null and so counts as a removal.
    const json value = change.value("value", json());
    if (!value.is_null() && !value.is_string())
      throw StorageCopyError("the value of " + key + " must be text, or null for a removed key");
    const std::optional<std::int64_t> seq = seq_of(change.value("seq", json()));
    if (!seq) throw StorageCopyError("the change of " + key + " needs a sequence number above 0");
    Entry entry;
    entry.seq = *seq;
    if (value.is_string()) entry.value = value.get<std::string>();
    changes.emplace_back(key, std::move(entry));
  }

  // Worked out on a copy of the sizes first, so a call over the bounds leaves everything as it was.
  std::map<std::string, Entry> next = entries_;
  std::size_t bytes = bytes_;
  bool changed = false;
  for (auto& [key, entry] : changes) {
    auto it = next.find(key);
    if (it != next.end()) {
      // With 5 held, a 4 is skipped, and so is a 5 with the same value; a 5 with another value
      // replaces it.
      if (it->second.seq > entry.seq || it->second == entry) continue;  // the copy holds a later change
      bytes -= size_of(key, it->second);
      it->second = std::move(entry);
      bytes += size_of(key, it->second);
    } else {
      // Measured before the move below empties the entry.
      bytes += size_of(key, entry);
      next.emplace(key, std::move(entry));
    }
    changed = true;
  }
  // Removed keys keep their place in the map and count here, so removing one makes no room for
  // another.
  if (next.size() > kMaxKeys)
    throw StorageCopyError("local storage holds more than " + std::to_string(kMaxKeys) + " keys to keep");
  if (bytes > kMaxBytes)
    throw StorageCopyError("the kept keys of local storage would exceed " + std::to_string(kMaxBytes >> 20) + " MiB");
  if (changed) {
    entries_ = std::move(next);
    bytes_ = bytes;
  }
  return changed;
}

json StorageCopy::to_json() const {
  json entries = json::object();
  // A removal is written as an explicit null, since from_json drops an entry that has no "value".
  for (const auto& [key, entry] : entries_)
    entries[key] = {{"value", entry.value ? json(*entry.value) : json()}, {"seq", entry.seq}};
  return {{"entries", std::move(entries)}};
}

StorageCopy StorageCopy::from_json(const json& stored) {
  StorageCopy copy;
  if (!stored.is_object() || !stored.contains("entries") || !stored["entries"].is_object()) return copy;
  for (const auto& [key, item] : stored["entries"].items()) {
    if (!good_key(key) || !item.is_object() || copy.entries_.size() >= kMaxKeys) continue;
    // The default 0 is neither null nor text, so a missing "value" skips the entry instead of
    // passing for a removal.
    const json value = item.value("value", json(0));
    const std::optional<std::int64_t> seq = seq_of(item.value("seq", json()));
    if ((!value.is_null() && !value.is_string()) || !seq) continue;
    Entry entry;
    entry.seq = *seq;
    if (value.is_string()) entry.value = value.get<std::string>();
    // Only the entry that does not fit is passed over; a smaller one after it may still go in.
    if (copy.bytes_ + size_of(key, entry) > kMaxBytes) continue;
    copy.bytes_ += size_of(key, entry);
    copy.entries_.emplace(key, std::move(entry));
  }
  return copy;
}

std::int64_t StorageCopy::newest() const {
  std::int64_t n = 0;
  // Removals count as well.
  for (const auto& [key, entry] : entries_) n = std::max(n, entry.seq);
  return n;
}

}  // namespace shell
