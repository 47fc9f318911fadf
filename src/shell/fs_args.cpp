/*
 * Checks the arguments of the file commands and decodes their byte data, throwing an FsError that
 * names the command and key when one is unusable. The typed readers go through one lookup, so a
 * missing key gives the same text for each.
 */
#include "shell/fs_args.h"

#include <array>

#include "shell/atomic_files.h"

namespace shell {

// The result refers into `args`, so it is valid only as long as `args` is. The object test comes
// first because a null or an array has no keys to look up.
const nlohmann::json& required(const std::string& command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key))
    throw FsError("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                  " missing required key " + key);
  return args.at(key);
}

std::string required_text(const std::string& command, const nlohmann::json& args, const char* key) {
  const nlohmann::json& value = required(command, args, key);
  if (!value.is_string())
    throw FsError("invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: " +
                  std::string(value.type_name()) + ", expected a string");
  return value.get<std::string>();
}

bool flag(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::int64_t session_id(const std::string& command, const nlohmann::json& args) {
  const nlohmann::json& value = required(command, args, "id");
  if (!value.is_number_integer())
    throw FsError("invalid args `id` for command `" + command + "`: expected an integer");
  return value.get<std::int64_t>();
}

std::string decode_base64(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four characters carry three bytes, so a remainder of one holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) throw FsError("the file data is not valid Base64");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes.
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) throw FsError("the file data is not valid Base64");
    buffer = (buffer << 6) | static_cast<unsigned int>(v);
    bits += 6;
    // Bits left at the end are dropped: "TWE=" gives 18 bits, so "Ma" and two spare bits.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace shell
