// The reference of the archive figures: a minimal reader of the .zab format,
// written the straightforward way a small program would read it. It reads the
// header, inflates the directory with libdeflate and splits its lines into a
// vector of structs (a std::string name and three numbers each, parsed with
// strtol), and reads an entry by inflating its block with libdeflate into a
// buffer of its recorded size. It checks what it needs not to crash (sizes
// within the file, numbers present) and nothing else: no UTF-16 names, no
// hashes, no index (a lookup is a linear search), no rejected lines.
#pragma once

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kelZABFormat.h"

struct MinimalEntry {
  std::string name;
  long offset, packed, size;
};

struct MinimalArchive {
  int fd = -1;
  long long fileSize = 0;
  std::vector<MinimalEntry> entries;

  ~MinimalArchive() {
    if (fd >= 0) close(fd);
  }

  bool ReadAt(long long position, unsigned char* out, long long count) const {
    long long done = 0;
    while (done < count) {
      const ssize_t n = pread(fd, out + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  bool Open(const char* path, libdeflate_decompressor* inflater) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    fileSize = info.st_size;
    unsigned char header[KELZAB_HEADER_SIZE];
    if (!ReadAt(0, header, sizeof header)) return false;
    const long long offset = kelZABReadU32(header + KELZAB_DIRECTORY_OFFSET_POSITION) ^ KELZAB_MASK_DIRECTORY_OFFSET;
    const long long packed = kelZABReadU32(header + KELZAB_DIRECTORY_PACKED_POSITION) ^ KELZAB_MASK_DIRECTORY_PACKED;
    const long long size = kelZABReadU32(header + KELZAB_DIRECTORY_SIZE_POSITION) ^ KELZAB_MASK_DIRECTORY_SIZE;
    if (packed < 2 || offset < 0 || packed > fileSize - offset || size <= 0) return packed == 0;
    std::vector<unsigned char> block(static_cast<size_t>(packed));
    if (!ReadAt(offset, block.data(), packed)) return false;
    kelZABMaskBlock(block.data());
    std::vector<char> text(static_cast<size_t>(size) + 1);
    size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater, block.data(), block.size(), text.data(), static_cast<size_t>(size),
                                   &produced) != LIBDEFLATE_SUCCESS)
      return false;
    text[produced] = 0;
    for (char* p = text.data(); *p;) {
      char* end = std::strchr(p, '\n');
      if (!end) break;
      *end = 0;
      char* name = p;
      while (*name == ' ') ++name;
      char* cut = std::strchr(name, ' ');
      if (cut) {
        MinimalEntry entry;
        entry.name.assign(name, static_cast<size_t>(cut - name));
        char* next = cut;
        entry.offset = std::strtol(next, &next, 10);
        entry.packed = std::strtol(next, &next, 10);
        entry.size = std::strtol(next, &next, 10);
        if (entry.packed >= 0 && entry.size >= 0 && entry.offset >= 0 && entry.packed <= fileSize - entry.offset)
          entries.push_back(std::move(entry));
      }
      p = end + 1;
    }
    return true;
  }

  const MinimalEntry* Find(const std::string& name) const {
    for (const MinimalEntry& entry : entries)
      if (entry.name == name) return &entry;
    return nullptr;
  }

  // The entry's bytes in `out` (resized to its recorded size); false when its
  // block does not inflate to exactly that.
  bool Read(const MinimalEntry& entry, libdeflate_decompressor* inflater, std::vector<unsigned char>& block,
            unsigned char* out) const {
    if (entry.packed == 0) return entry.size == 0;
    block.resize(static_cast<size_t>(entry.packed));
    if (!ReadAt(entry.offset, block.data(), entry.packed)) return false;
    kelZABMaskBlock(block.data());
    size_t produced = 0;
    return libdeflate_zlib_decompress(inflater, block.data(), block.size(), out, static_cast<size_t>(entry.size),
                                      &produced) == LIBDEFLATE_SUCCESS &&
           produced == static_cast<size_t>(entry.size);
  }
};
