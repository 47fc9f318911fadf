/*
 * Turns version and URL text into checked values and compares two application contexts. Both
 * parsers cut the text at its separators, pass pieces through small ASCII character checks, and
 * throw std::invalid_argument carrying the whole original text as soon as one piece fails, so a
 * caller gets a complete value or none. No state is kept between calls.
 */
#include "shell/app_context.h"

#include <charconv>
#include <stdexcept>

namespace shell {

namespace {
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::uint64_t parse_number(std::string_view part, const std::string& text) {
  // No leading zeros in a version number ("01" is not a version part).
  if (!is_numeric(part) || (part.size() > 1 && part.front() == '0'))
    throw std::invalid_argument("invalid semantic version: " + text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum, and
  // from_chars reports it through ec.
  if (ec != std::errc() || end != part.data() + part.size())
    throw std::invalid_argument("invalid semantic version: " + text);
  return value;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The index runs one past the last character so the end closes an identifier just as a dot does.
  // "rc.1" is checked as "rc" at index 2 and "1" at index 4; "rc." leaves an empty last identifier
  // and is refused.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      std::string_view id = s.substr(start, i - start);
      if (id.empty()) return false;
      for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
      // Applies to pre-release identifiers only: "rc.01" is refused there, while build metadata
      // may hold "01".
      if (numeric_no_leading_zero && is_numeric(id) && id.size() > 1 && id.front() == '0') return false;
      start = i + 1;
    }
  }
  return true;
}
}  // namespace

SemVer parse_semver(const std::string& text) {
  std::string_view rest(text);
  SemVer v;
  // The build part comes off first because it may itself contain "-": in "1.2.3+b-5" a search for
  // the dash first would take "5" for a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) throw std::invalid_argument("invalid semantic version: " + text);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates, so "1.2.3-rc-1" has the pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) throw std::invalid_argument("invalid semantic version: " + text);
    rest = rest.substr(0, dash);
  }
  auto d1 = rest.find('.');
  if (d1 == std::string_view::npos) throw std::invalid_argument("invalid semantic version: " + text);
  auto d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
    throw std::invalid_argument("invalid semantic version: " + text);
  v.major = parse_number(rest.substr(0, d1), text);
  v.minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(rest.substr(d2 + 1), text);
  return v;
}

Url parse_url(const std::string& text) {
  Url url;
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) throw std::invalid_argument("invalid URL: " + text);
  url.scheme = text.substr(0, sep);
  for (char& c : url.scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      throw std::invalid_argument("invalid URL: " + text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (url.scheme != "http" && url.scheme != "https") throw std::invalid_argument("invalid URL: " + text);
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  url.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // The five-digit limit keeps std::stoi from overflowing; the range check below then refuses
    // 65536 to 99999.
    if (!is_numeric(port) || port.size() > 5) throw std::invalid_argument("invalid URL: " + text);
    url.port = std::stoi(port);
    if (url.port > 65535) throw std::invalid_argument("invalid URL: " + text);
  }
  if (url.host.empty() || url.host.find_first_of("@ ") != std::string::npos)
    throw std::invalid_argument("invalid URL: " + text);
  for (char& c : url.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  url.text = url.scheme + "://" + url.host + (url.port >= 0 ? ":" + std::to_string(url.port) : "") + url.path;
  return url;
}

bool AppContext::same_values(const AppContext& other) const {
  return config == other.config && assets == other.assets && default_window_icon == other.default_window_icon &&
         app_icon == other.app_icon && package_info == other.package_info &&
         pattern_isolation == other.pattern_isolation && global_script == other.global_script &&
         platform == other.platform &&
         (permissions == nullptr) == (other.permissions == nullptr);
}

}  // namespace shell
