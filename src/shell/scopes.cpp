/*
 * Decides whether a path is admitted by matching its text against glob patterns. The
 * application-data folder, admitted paths and queried paths all pass through resolve_path first,
 * so that both sides of a match have the same form; patterns not starting with $APPDATA are used
 * as written. The deny list is fixed at construction, while the allow list grows under the
 * exclusive lock and is read under the shared one.
 */
#include "shell/scopes.h"

#include <mutex>
#include <system_error>

#include "shell/app_context.h"
#include "shell/permissions.h"

namespace fs = std::filesystem;

namespace shell {

fs::path resolve_path(const fs::path& input) {
  std::error_code ec;
  fs::path pending = input.is_absolute() ? input : fs::absolute(input, ec);
  if (ec) pending = fs::current_path(ec) / input;
  // Walk component by component; a link restarts the walk at its target. 40 links at most, like the kernel.
  fs::path resolved = "/";
  std::vector<fs::path> parts(pending.begin(), pending.end());
  std::size_t links = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    if (part == "/" || part.empty() || part == ".") continue;
    if (part == "..") {
      // Pops from the already resolved path, so ".." after a link leads to the parent of the
      // link's target. At the root it stays at the root.
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    // Past 40 links a link is kept as an ordinary name, which ends the walk even when links form a
    // cycle.
    if (fs::is_symlink(fs::symlink_status(next, ec)) && ++links <= 40) {
      fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        // A relative target counts from the folder holding the link: with /a/b/l pointing to ../c,
        // the walk restarts on /a/b/../c plus whatever followed l.
        if (target.is_relative()) target = resolved / target;
        std::vector<fs::path> rest(target.begin(), target.end());
        rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
        parts = std::move(rest);
        resolved = "/";
        // Wraps round to 0 at the loop's ++i, so the new list is walked from its first component.
        i = static_cast<std::size_t>(-1);
        continue;
      }
    }
    resolved = std::move(next);
  }
  return resolved;
}

bool scope_pattern_match(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.substr(0, 2) == "**") {
    std::string_view rest = pattern.substr(2);
    for (std::size_t i = 0; i <= path.size(); ++i)
      if (scope_pattern_match(rest, path.substr(i))) return true;
    return false;
  }
  if (pattern[0] == '*') {
    std::string_view rest = pattern.substr(1);
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (scope_pattern_match(rest, path.substr(i))) return true;
      if (i < path.size() && path[i] == '/') return false;
    }
    return false;
  }
  if (path.empty()) return false;
  if (pattern[0] == '\\' && pattern.size() > 1)
    return pattern[1] == path[0] && scope_pattern_match(pattern.substr(2), path.substr(1));
  if (pattern[0] == '?') return path[0] != '/' && scope_pattern_match(pattern.substr(1), path.substr(1));
  return pattern[0] == path[0] && scope_pattern_match(pattern.substr(1), path.substr(1));
}

namespace {

std::string escape(const std::string& literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string expand(const std::string& pattern, const std::string& app_data) {
  static const std::string var = "$APPDATA";
  if (pattern.rfind(var, 0) == 0) return escape(app_data) + pattern.substr(var.size());
  return pattern;
}

}  // namespace

PathScope::PathScope(const fs::path& app_data, const std::vector<std::string>& allow,
                     const std::vector<std::string>& deny) {
  const std::string base = resolve_path(app_data).string();
  for (const auto& p : allow) allow_.push_back(expand(p, base));
  for (const auto& p : deny) deny_.push_back(expand(p, base));
}

bool PathScope::allows(const fs::path& path) const {
  // A NUL ends the path a system call sees, so the part after it would be matched but never opened.
  if (path.native().find('\0') != std::string::npos) return false;
  const std::string resolved = resolve_path(path).string();
  std::shared_lock guard(lock_);
  // Deny is checked first, so a denied path stays denied even after admit_file has added it to the
  // allow list.
  for (const auto& p : deny_)
    if (scope_pattern_match(p, resolved)) return false;
  for (const auto& p : allow_)
    if (scope_pattern_match(p, resolved)) return true;
  return false;
}

void PathScope::admit_file(const fs::path& path) {
  std::string entry = escape(resolve_path(path).string());
  std::unique_lock guard(lock_);
  allow_.push_back(std::move(entry));
}

void PathScope::admit_folder(const fs::path& path, bool recursive) {
  const std::string base = escape(resolve_path(path).string());
  std::unique_lock guard(lock_);
  allow_.push_back(base);
  allow_.push_back(base + (recursive ? "/**" : "/*"));
}

std::unique_ptr<Scopes> make_scopes(const AppContext& app, const fs::path& app_data) {
  std::vector<std::string> file_allow, file_deny;
  if (const auto& data = app.permissions) {
    for (const auto& e : data->file_scope.allow) file_allow.push_back(e.pattern);
    for (const auto& e : data->file_scope.deny) file_deny.push_back(e.pattern);
  }
  const auto& security = app.config.security;
  return std::unique_ptr<Scopes>(new Scopes{PathScope(app_data, file_allow, file_deny),
                                            PathScope(app_data, security.asset_scope_allow, security.asset_scope_deny)});
}

}  // namespace shell
