#include "shell/session_bus.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace shell {

namespace {

// A path as a D-Bus address value: anything but the plain characters is written as %XX.
std::string address_value(const std::string& path) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

}  // namespace

void keep_to_the_sessions_bus() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(bus.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + address_value(bus)).c_str(), 1);
      return;
    }
  }
  // Not a socket, and nobody but root can put one there: a connection to it fails at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

}  // namespace shell
