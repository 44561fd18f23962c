// The reference program of the `zab list` and `zab cat` figures: the two
// commands done by the bench's minimal reader (MinimalReader.h), printing as
// a small program would (printf a line, one fwrite of an entry).
//
//   bench_minimal_zab list X.zab
//   bench_minimal_zab cat X.zab NAME
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/MinimalReader.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  MinimalArchive archive;
  if (!archive.Open(argv[2], inflater)) return 1;
  const std::string command = argv[1];
  if (command == "list") {
    for (const MinimalEntry& entry : archive.entries)
      std::printf("%s %ld %ld %ld\n", entry.name.c_str(), entry.offset, entry.packed, entry.size);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (command == "cat" && argc == 4) {
    std::string name = argv[3];
    for (char& c : name)
      if (c == '/') c = '\\';
    const MinimalEntry* entry = archive.Find(name);
    if (!entry) return 1;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(entry->size) + 1]);
    std::vector<unsigned char> block;
    if (!archive.Read(*entry, inflater, block, bytes.get())) return 1;
    const size_t size = static_cast<size_t>(entry->size);
    return std::fwrite(bytes.get(), 1, size, stdout) == size && std::fflush(stdout) == 0 ? 0 : 1;
  }
  return 2;
}
