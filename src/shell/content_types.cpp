/*
 * Maps a file name's last extension to a content type by a linear search through one fixed table,
 * which other code can also read as a span.
 */
#include "shell/content_types.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace shell {

namespace {
// Extensions must be lower case here, because the lookup lowers the name's extension and then
// compares exactly.
constexpr ContentType kTypes[] = {
    {"html", "text/html"},         {"htm", "text/html"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},    {"css", "text/css"},           {"svg", "image/svg+xml"},
    {"wasm", "application/wasm"},  {"json", "application/json"},  {"png", "image/png"},
    {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"webp", "image/webp"},        {"ico", "image/x-icon"},       {"woff2", "font/woff2"},
    {"txt", "text/plain"},         {"task", "application/octet-stream"},
    {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},          {"ogg", "audio/ogg"},
    {"webm", "video/webm"},        {"mp4", "video/mp4"},
};
}  // namespace

std::span<const ContentType> content_type_table() { return kTypes; }

const char* content_type_of_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "v1.2/readme" has no
  // extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return nullptr;
  std::string extension(name.substr(dot + 1));
  // "Logo.PNG" becomes "png" and finds image/png. The unsigned char parameter matters because
  // std::tolower is undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ContentType& entry : kTypes)
    if (extension == entry.extension) return entry.type;
  return nullptr;
}

}  // namespace shell
