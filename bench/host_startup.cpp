// Embedded file table figures: stored and unpacked totals, and the time to serve each file the way the
// file server does (resolve the key, unpack anew, hand a buffer of the whole file over), median of runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>

#include "shell/embedded_files.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const shell::EmbeddedTable& table = shell::embedded_table();
  std::size_t stored = 0, unpacked = 0;
  for (const auto& [key, entry] : table.entries()) {
    stored += entry.size;
    unpacked += entry.unpacked_size;
  }
  std::printf("table: %zu files, %zu bytes stored, %zu bytes unpacked (%.1f MB / %.1f MB), %zu script digests\n",
              table.entries().size(), stored, unpacked, stored / 1e6, unpacked / 1e6, table.global_digests().size());
  std::printf("%-48s %12s %12s %10s\n", "serve (median of runs)", "stored", "unpacked", "ms");
  for (const auto& [key, entry] : table.entries()) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto found = shell::resolve_asset_key(table, key);
      auto bytes = table.get(*found);
      QBuffer buffer;
      buffer.setData(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
      buffer.open(QIODevice::ReadOnly);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-48s %12zu %12zu %10.3f\n", key.c_str(), entry.size, entry.unpacked_size, times[times.size() / 2]);
  }
  return 0;
}
