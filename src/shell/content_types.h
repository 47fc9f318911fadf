#pragma once
// The content types the shell gives the files it serves, by their extension: one table for the page's own
// files, the media scheme and the page's fetch of the shell's schemes.
#include <span>
#include <string_view>

namespace shell {

struct ContentType {
  const char* extension;  // lower case, without the dot
  const char* type;
};
std::span<const ContentType> content_type_table();

// The type the table gives `name` by its last extension (in any case); nullptr when it names none.
const char* content_type_of_name(std::string_view name);

}  // namespace shell
