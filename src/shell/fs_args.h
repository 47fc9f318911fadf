#pragma once
// Reading the file commands' arguments: each missing or mistyped one is an FsError with the text the page gets.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

const nlohmann::json& required(const std::string& command, const nlohmann::json& args, const char* key);
std::string required_text(const std::string& command, const nlohmann::json& args, const char* key);
// True only for a boolean `key` that is true.
bool flag(const nlohmann::json& args, const char* key);
// The integer "id" of a write session or a take.
std::int64_t session_id(const std::string& command, const nlohmann::json& args);

// Standard Base64 (with or without padding); throws FsError on anything else.
std::string decode_base64(std::string_view text);

}  // namespace shell
