/*
 * Decides whether a command may run, by comparing window labels with glob patterns. Acl::check
 * settles names without a dot by page kind alone; the rest need a grant whose entry matches both
 * page kind and window.
 */
#include "shell/permissions.h"

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size()) {
      char want = pattern[p];
      std::size_t step = 1;
      // A backslash at the very end has nothing to escape and stands for itself.
      if (want == '\\' && p + 1 < pattern.size()) want = pattern[p + 1], step = 2;
      if ((pattern[p] == '?' && step == 1) || want == text[t]) {
        p += step;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    // Lets the last star take one more character and tries again: "a*bc" on "abbc" fails at the
    // second "b", then matches with the star holding "b".
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Acl::matches(const CommandGrant& grant, PageKind page, const std::string& window_label) {
  for (const GrantEntry& entry : grant.entries) {
    if (entry.page != page) continue;
    for (const std::string& pattern : entry.windows)
      if (glob_match(pattern, window_label)) return true;
  }
  return false;
}

std::optional<std::string> Acl::check(const std::string& command, PageKind page, const std::string& window_label) const {
  const std::string refused = "Command " + command + " not allowed by ACL";
  if (command.find('.') == std::string::npos) {
    // The application defines no manifest of its own: its commands pass from local pages only.
    if (page == PageKind::Local) return std::nullopt;
    return refused;
  }
  // Denials are searched first, so they win over any grant for the same call.
  for (const CommandGrant& grant : data_.denied)
    if (grant.command == command && matches(grant, page, window_label)) return refused;
  for (const CommandGrant& grant : data_.allowed)
    if (grant.command == command && matches(grant, page, window_label)) return std::nullopt;
  return refused;
}

}  // namespace shell
