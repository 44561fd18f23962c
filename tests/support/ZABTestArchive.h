// Helpers for archive tests: a temporary folder, and a builder for archives
// whose header and directory text the test writes by hand (including lies).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/kelZABFormat.h"
#include "foundation/kelZABWriter.h"

// A fresh folder under the temporary directory, removed with everything in it.
class ZABTempDir {
public:
  ZABTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zabtest-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir = pattern;
    EXPECT_FALSE(dir.empty());
  }
  ~ZABTempDir() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string Path(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }
  const std::string& Get() const { return dir; }

private:
  std::string dir;
};

inline void ZABWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ZABReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a block was placed in a RawZAB.
struct ZABBlock {
  int offset;
  int packed;
  int size;
};

// An archive assembled piece by piece: blocks first, then a directory text of the
// test's choosing, then the header.
class RawZAB {
public:
  RawZAB() : bytes(KELZAB_HEADER_SIZE, '\0') {}

  // Appends `content` compressed as a block.
  ZABBlock AddBlock(const std::string& content) {
    const std::vector<unsigned char> block = kelZABPackBlock(content.data(), content.size());
    ZABBlock placed{static_cast<int>(bytes.size()), static_cast<int>(block.size()), static_cast<int>(content.size())};
    bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
    return placed;
  }

  // Appends the directory block and writes a header that points at it.
  std::string Finish(const std::string& directoryText) {
    const ZABBlock d = AddBlock(directoryText);
    return FinishWithHeader(d.offset, d.packed, d.size);
  }

  // Writes a header with the given directory fields (true or not).
  std::string FinishWithHeader(int32_t offset, int32_t packed, int32_t size) {
    unsigned char header[KELZAB_HEADER_SIZE];
    kelZABFillHeader(header, offset, packed, size);
    bytes.replace(0, KELZAB_HEADER_SIZE, reinterpret_cast<const char*>(header), KELZAB_HEADER_SIZE);
    return bytes;
  }

  int Size() const { return static_cast<int>(bytes.size()); }
  std::string& Bytes() { return bytes; }

private:
  std::string bytes;
};

// One directory line "name offset packed size\n".
inline std::string ZABLine(const std::string& name, long long offset, long long packed, long long size) {
  return name + " " + std::to_string(offset) + " " + std::to_string(packed) + " " + std::to_string(size) + "\n";
}
inline std::string ZABLine(const std::string& name, const ZABBlock& b) {
  return ZABLine(name, b.offset, b.packed, b.size);
}
