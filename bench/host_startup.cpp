// Embedded file table figures: stored and unpacked totals, the time to serve each file the way the file
// server does (resolve the key, unpack anew, the engine reading the whole file from the device), median of
// runs, and for the largest file the same stream unpacked by the `brotli` command beside it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/file_server.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// Resolve, unpack, and read the device through in the engine's chunk size into one reused buffer.
double serve_once(const shell::EmbeddedTable& table, const std::string& key) {
  static std::vector<char> chunk(64 * 1024);
  auto start = Clock::now();
  auto served = shell::serve_embedded(table, key);
  if (!served) std::abort();
  while (served->body->read(chunk.data(), static_cast<qint64>(chunk.size())) > 0) {
  }
  return ms_since(start);
}

// `brotli -d` of the stored stream, from a file to /dev/null: the reference for unpacking the same bytes.
double brotli_once(const std::string& stream_file) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("brotli", "brotli", "-d", "-f", stream_file.c_str(), "-o", "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(start);
}
}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const shell::EmbeddedTable& table = shell::embedded_table();
  std::size_t stored = 0, unpacked = 0;
  std::string largest;
  for (const auto& [key, entry] : table.entries()) {
    stored += entry.size;
    unpacked += entry.unpacked_size;
    if (largest.empty() || entry.unpacked_size > table.find(largest)->unpacked_size) largest = key;
  }
  std::printf("table: %zu files, %zu bytes stored, %zu bytes unpacked (%.1f MB / %.1f MB), %zu script digests\n",
              table.entries().size(), stored, unpacked, stored / 1e6, unpacked / 1e6, table.global_digests().size());
  std::printf("%-48s %12s %12s %10s\n", "serve (median of runs)", "stored", "unpacked", "ms");
  for (const auto& [key, entry] : table.entries()) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(serve_once(table, key));
    std::printf("%-48s %12zu %12zu %10.3f\n", key.c_str(), entry.size, entry.unpacked_size, median(times));
  }

  // The runtime the page loads where it can run SIMD code, else the largest file.
  const std::string runtime = "/models/wasm/vision_wasm_internal.wasm";
  if (table.find(runtime)) largest = runtime;
  // The same stream through the command-line decoder, interleaved with serving so both see the same load.
  const shell::EmbeddedEntry& big = *table.find(largest);
  const std::string stream_file = (std::filesystem::temp_directory_path() / "zentu-bench-stream.br").string();
  if (FILE* f = std::fopen(stream_file.c_str(), "wb")) {
    std::fwrite(big.data, 1, big.size, f);
    std::fclose(f);
  }
  std::vector<double> served, reference;
  for (int i = 0; i < runs; ++i) {
    served.push_back(serve_once(table, largest));
    const double r = brotli_once(stream_file);
    if (r >= 0) reference.push_back(r);
  }
  std::filesystem::remove(stream_file);
  if (reference.empty()) {
    std::printf("brotli -d: not available, no reference for serving %s\n", largest.c_str());
  } else {
    const double s = median(served), r = median(reference);
    std::printf("serving %s against brotli -d of its stream: %.1f ms / %.1f ms = %.2f\n", largest.c_str(), s, r, s / r);
  }
  return 0;
}
