// Helpers for archive tests: a builder for archives whose header and
// directory text the test writes by hand (including lies).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/kelZABFormat.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/vantTestFolder.h"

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

  // Appends `content` as a block and its true line to `directory`.
  ZABBlock Add(const std::string& name, const std::string& content) {
    const ZABBlock b = AddBlock(content);
    Line(name, b.offset, b.packed, b.size);
    return b;
  }
  // Appends a directory line of the test's choosing (true or not).
  void Line(const std::string& name, long long offset, long long packed, long long size) {
    directory += name + " " + std::to_string(offset) + " " + std::to_string(packed) + " " + std::to_string(size) + "\n";
  }
  // Appends `directory` as the directory block, with a header that tells the truth about it.
  std::string Finish() { return Finish(directory); }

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

  std::string directory;  // the lines Add and Line wrote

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
