// zentu-embed FOLDER OUT.cpp OUT.S OUT.bin [QUALITY]
// Packs every file of FOLDER as one Brotli stream (22-bit window) into OUT.bin and writes the table's
// C++ source and the assembly that pulls OUT.bin into the executable. Outputs are rewritten only when
// their content changes, so an unchanged page does not relink the host.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "embed_lib.h"

namespace {
void write_if_changed(const std::string& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: zentu-embed FOLDER OUT.cpp OUT.S OUT.bin [QUALITY]\n");
    return 2;
  }
  try {
    const int quality = argc == 6 ? std::stoi(argv[5]) : 11;
    std::vector<embed::File> files = embed::read_folder(argv[1]);
    bool has_index = false;
    for (const auto& f : files) has_index |= f.key == "/index.html";
    if (!has_index) throw std::runtime_error(std::string("no index.html in ") + argv[1]);

    // Largest files first, one per worker, so the slow streams overlap.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return files[a].data.size() > files[b].data.size(); });
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failure_lock;
    unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    for (unsigned w = 0; w < n; ++w)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < order.size();) {
          try {
            files[order[i]].stored = embed::compress(files[order[i]].data, quality);
          } catch (...) {
            std::lock_guard lock(failure_lock);
            failure = std::current_exception();
          }
        }
      });
    for (auto& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);

    std::string blob;
    for (const auto& f : files) blob.append(reinterpret_cast<const char*>(f.stored.data()), f.stored.size());
    write_if_changed(argv[4], blob);
    write_if_changed(argv[2], embed::table_source(files, "zentu_embedded_blob"));
    write_if_changed(argv[3], embed::blob_assembly(argv[4], "zentu_embedded_blob"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zentu-embed: %s\n", e.what());
    return 1;
  }
  return 0;
}
