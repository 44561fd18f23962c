// Constants of the .zab archive format, shared by the reader (kelZABLibrary) and
// the writer (kelZABWriter).
//
// Layout (all integers 32-bit little-endian):
//   0..15  identification "vant ZAB archive" (16 ASCII bytes, no terminator)
//   16..19 format version, 1
//   20     directory offset            XOR KELZAB_MASK_DIRECTORY_OFFSET
//   24     directory compressed size   XOR KELZAB_MASK_DIRECTORY_PACKED
//   28     directory uncompressed size XOR KELZAB_MASK_DIRECTORY_SIZE
//   32..   entries' blocks and the directory's block, anywhere from here on
// The reader does not interpret bytes 0..19; the writer always writes them.
//
// A block is one zlib stream whose first two bytes, read as a little-endian
// 16-bit word, are XORed with KELZAB_MASK_BLOCK. The directory inflates to UTF-8
// lines "name offset packed size\n".
#pragma once

#include <cstdint>

constexpr int KELZAB_HEADER_SIZE = 32;

constexpr char KELZAB_IDENTIFICATION[16] = {'v', 'a', 'n', 't', ' ', 'Z', 'A', 'B',
                                            ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
constexpr uint32_t KELZAB_FORMAT_VERSION = 1;

// Byte positions of the header fields.
constexpr int KELZAB_VERSION_POSITION = 16;
constexpr int KELZAB_DIRECTORY_OFFSET_POSITION = 20;
constexpr int KELZAB_DIRECTORY_PACKED_POSITION = 24;
constexpr int KELZAB_DIRECTORY_SIZE_POSITION = 28;

// The three header masks and the block mask.
constexpr uint32_t KELZAB_MASK_DIRECTORY_OFFSET = 0x5A3C96E1u;
constexpr uint32_t KELZAB_MASK_DIRECTORY_PACKED = 0x2B7D41C8u;
constexpr uint32_t KELZAB_MASK_DIRECTORY_SIZE = 0x9E6F0B53u;
constexpr uint16_t KELZAB_MASK_BLOCK = 0xA5C3u;

// Longest stored name in bytes (the terminator makes 260).
constexpr int KELZAB_MAX_NAME_BYTES = 259;

// Default limit of one entry's inflated size (kelZABLibrary::GetEntrySizeLimit):
// far above any demo's file, low enough that a lying or hostile archive cannot
// make a reader or the tools take most of a machine's memory.
constexpr long long KELZAB_DEFAULT_ENTRY_SIZE_LIMIT = 1LL << 30;
// The directory's own bound, checked from the header before anything is read:
// an honest archive of 12 million small entries (28 MB) has a directory of
// 264 MB of text, which this leaves room for twice over, while a header that
// claims 1 GiB (of line feeds, say, which deflate packs into 1 MiB) is refused
// at once. Below it, what Open keeps grows with the directory's named lines
// only: blank lines cost nothing, and a refused name one record however many
// lines repeat it.
constexpr long long KELZAB_DIRECTORY_SIZE_LIMIT = 512LL << 20;

// Deflate never inflates one input byte to more than about 1032 bytes, so a
// block of n bytes cannot hold more than n * KELZAB_MAX_INFLATE_RATIO bytes.
constexpr int64_t KELZAB_MAX_INFLATE_RATIO = 1032;

// Largest uncompressed size a block of `packed` bytes can honestly claim (room
// for the reader's extra zero byte is kept below INT32_MAX).
inline int64_t kelZABMaxInflatedSize(int64_t packed) {
  if (packed <= 0) return 0;
  const int64_t limit = INT32_MAX - 1;
  return packed > limit / KELZAB_MAX_INFLATE_RATIO ? limit : packed * KELZAB_MAX_INFLATE_RATIO;
}

// Reads / writes a 32-bit little-endian value.
inline uint32_t kelZABReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void kelZABWriteU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Masks or unmasks (the same operation) the first word of a block of at least 2 bytes.
inline void kelZABMaskBlock(unsigned char* block) {
  block[0] ^= static_cast<unsigned char>(KELZAB_MASK_BLOCK & 0xFF);
  block[1] ^= static_cast<unsigned char>(KELZAB_MASK_BLOCK >> 8);
}
