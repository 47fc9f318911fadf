#include "shell/engine_flags.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>

namespace shell {

namespace {

// One word of the switches' text as the engine's parser reads it: split at blanks outside double quotes,
// the quotes themselves dropped.
struct Word {
  std::string raw;    // as written, quotes and all
  std::string name;   // a switch's name without its dashes; empty for anything else
  std::string value;  // after "=", unquoted
  bool has_value = false;
};

std::vector<Word> split_words(const std::string& text) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) break;
    Word word;
    std::string plain;
    bool quoted = false;
    for (; i < text.size() && (quoted || !std::isspace(static_cast<unsigned char>(text[i]))); ++i) {
      word.raw += text[i];
      if (text[i] == '"') quoted = !quoted;
      else plain += text[i];
    }
    if (plain.size() > 1 && plain[0] == '-') {
      const std::size_t eq = plain.find('=');
      word.name = plain.substr(0, eq);
      word.name.erase(0, word.name.find_first_not_of('-'));
      if (eq != std::string::npos) {
        word.value = plain.substr(eq + 1);
        word.has_value = true;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n");
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

std::vector<std::string> split_list(const std::string& value) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at <= value.size()) {
    const std::size_t comma = std::min(value.find(',', at), value.size());
    const std::string item = trimmed(value.substr(at, comma - at));
    if (!item.empty()) items.push_back(item);
    at = comma + 1;
  }
  return items;
}

// Whether a mapping's replacement is reached without asking any name server: an address (with a port or
// not), the loopback's own name, or the engine's "not found".
bool looks_up_nothing(const std::string& replacement) {
  if (replacement == "~NOTFOUND") return true;
  std::string host = replacement, port;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port[0] != ':') return false;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    in_addr v4{};
    if (host != "localhost" && ::inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  }
  if (port.empty()) return true;
  return port.size() > 1 && std::all_of(port.begin() + 1, port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool same_letters(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

bool is_list_switch(const std::string& name) {
  return name == "host-resolver-rules" || name == "disable-features" || name == "disable-blink-features";
}

// Switches of the user's that would undo one of the application's: the engine reads these before its
// --proxy-server.
std::vector<std::string> rivals_of(const std::string& name) {
  if (name == "proxy-server") return {"no-proxy-server", "proxy-auto-detect", "proxy-pac-url"};
  return {};
}

std::string written(const std::string& name, const std::string& value) {
  return "--" + name + "=" + (value.find_first_of(" \t") == std::string::npos ? value : "\"" + value + "\"");
}

}  // namespace

std::string merge_engine_switches(const std::string& user, const std::vector<std::string>& switches,
                                  const std::vector<std::string>& held, std::vector<std::string>* left_out) {
  std::vector<Word> given = split_words(user);
  auto leave_out = [&](const std::string& what) {
    if (left_out) left_out->push_back(what);
  };
  // The held switches, each as the engine will get it; the user's words they take over are dropped.
  std::vector<std::pair<std::string, std::string>> held_written;  // ours as given, ours as written
  std::vector<bool> dropped(given.size(), false);
  for (std::size_t i = 0; i < given.size(); ++i)
    if (given[i].raw == "--") {
      dropped[i] = true;
      leave_out("--");
    }
  for (const std::string& ours_text : held) {
    const std::vector<Word> ours_words = split_words(ours_text);
    if (ours_words.empty() || ours_words[0].name.empty()) continue;
    const Word& ours = ours_words[0];
    const std::vector<std::string> rivals = rivals_of(ours.name);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < given.size(); ++i) {
      const Word& word = given[i];
      const bool same = word.name == ours.name;
      if (!same && std::find(rivals.begin(), rivals.end(), word.name) == rivals.end()) continue;
      dropped[i] = true;
      if (!same || !is_list_switch(ours.name)) {
        leave_out(word.raw);
        continue;
      }
      for (const std::string& item : split_list(word.value)) {
        if (ours.name == "host-resolver-rules") {
          // Only mappings to places that need no lookup: an exclusion, or a mapping to another name, would
          // have that name asked of the system's name server.
          const std::vector<Word> parts = split_words(item);
          if (parts.size() != 3 || !same_letters(parts[0].raw, "map") || !looks_up_nothing(parts[2].raw)) {
            leave_out(item);
            continue;
          }
        }
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
      }
    }
    if (is_list_switch(ours.name)) {
      for (const std::string& item : split_list(ours.value))
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
      std::string joined;
      for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
      if (ours.name != "host-resolver-rules") joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
      held_written.emplace_back(ours_text, written(ours.name, joined));
    } else {
      held_written.emplace_back(ours_text, ours_text);
    }
  }
  // The user's text as it was (a quoted value keeps its spaces) where nothing was dropped from it.
  std::string merged;
  if (std::find(dropped.begin(), dropped.end(), true) == dropped.end()) {
    merged = trimmed(user);
  } else {
    for (std::size_t i = 0; i < given.size(); ++i)
      if (!dropped[i]) merged += (merged.empty() ? "" : " ") + given[i].raw;
  }
  auto add = [&](const std::string& s) { merged += (merged.empty() ? "" : " ") + s; };
  for (const std::string& s : switches) {
    const auto held_one = std::find_if(held_written.begin(), held_written.end(), [&](const auto& h) { return h.first == s; });
    if (held_one != held_written.end()) {
      add(held_one->second);
      continue;
    }
    const std::vector<Word> words = split_words(s);
    const std::string name = words.empty() ? "" : words[0].name;
    const bool user_gave = std::any_of(given.begin(), given.end(), [&](const Word& w) { return !w.name.empty() && w.name == name; });
    if (!user_gave) add(s);
  }
  return merged;
}

}  // namespace shell
