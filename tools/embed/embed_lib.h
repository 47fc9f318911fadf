#pragma once
// The build-time side of the embedded file table: compressing, digesting and writing the generated sources.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace embed {

struct File {
  std::string key;                  // "/" + the path from the folder's root, "/" between parts
  std::vector<std::uint8_t> data;   // the file's bytes
  std::vector<std::uint8_t> stored; // one Brotli stream
};

// Every regular file below `root`, sorted by key.
std::vector<File> read_folder(const std::filesystem::path& root);

// One Brotli stream of `data` with a 22-bit window. Throws on failure.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, int quality);

// "'sha256-<standard Base64 with padding>'", the content-security-policy source form.
std::string csp_digest(const std::vector<std::uint8_t>& data);

// Whether a key names a script file whose digest travels with the table.
bool is_script(const std::string& key);

// The C++ source of the table (refers to the blob symbol) and the assembly that includes the blob.
std::string table_source(const std::vector<File>& files, const std::string& blob_symbol);
std::string blob_assembly(const std::filesystem::path& blob, const std::string& blob_symbol);

}  // namespace embed
