// Inputs that reach a fault already reported and not yet fixed in the code under
// test. A target skips them so that its run can go on looking for new faults;
// each check goes away once the fault is fixed where it lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/vantImage.h"

// True when a JPEG file has a Huffman table (DHT segment) whose 16 code-length
// counts add up to more than 256 symbols. stb_image (Debian's 2022-09 snapshot)
// writes such a table past its 257-entry size list and 256-entry value list.
// The segments are walked as stb_image walks them: skipped by their length,
// bytes other than 0xFF between segments passed over, entropy-coded data up to
// the next marker after each start of scan.
inline bool FuzzJpegHasOversizedHuffmanTable(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t p = 2;
  while (p + 1 < size) {
    if (data[p] != 0xFF) {  // padding between segments, which readers skip
      ++p;
      continue;
    }
    while (p + 1 < size && data[p + 1] == 0xFF) ++p;  // fill bytes
    if (p + 1 >= size) return false;
    const uint8_t marker = data[p + 1];
    p += 2;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) return false;
    if (p + 2 > size) return false;
    const size_t length = static_cast<size_t>(data[p]) << 8 | data[p + 1];
    if (marker == 0xC4) {
      // Tables follow one another while the segment's length lasts; like
      // stb_image, read bytes past the end of the data as zeros.
      auto at = [&](size_t i) -> int { return i < size ? data[i] : 0; };
      long left = static_cast<long>(length) - 2;
      size_t q = p + 2;
      while (left > 0) {
        int symbols = 0;
        for (size_t i = 1; i <= 16; ++i) symbols += at(q + i);
        if (symbols > 256) return true;
        q += 17 + static_cast<size_t>(symbols);
        left -= 17 + symbols;
      }
    }
    if (length < 2) return false;
    p += length;
    if (marker == 0xDA) {
      // Entropy-coded data: a 0xFF is either stuffed (0x00), a restart marker,
      // or the next marker.
      while (p + 1 < size && !(data[p] == 0xFF && data[p + 1] != 0x00 && !(data[p + 1] >= 0xD0 && data[p + 1] <= 0xD7)))
        ++p;
    }
  }
  return false;
}

// True when an image claims far more texels than its bytes can encode: more than
// 4096 a byte, beyond what any of the formats reaches (deflate tops out near
// 1032 bytes a byte, RLE at 128 texels a packet). stb_image allocates and fills
// the claimed size before it notices the data ran out: a 193-byte RLE TGA that
// claims 13365 x 2592 texels takes seconds.
inline bool FuzzImageClaimsFarMoreThanItHolds(const uint8_t* data, size_t size) {
  VANT_IMAGE_INFO info;
  if (!vantGetImageInfo(data, size, &info)) return false;
  const uint64_t faces = info.resourceType == VANT_IMAGE_CUBE ? 6 : 1;
  const uint64_t texels = static_cast<uint64_t>(info.width) * info.height * info.depth * faces;
  return texels > static_cast<uint64_t>(size) * 4096;
}

// True when a binary PNM (P5 or P6) has a header stb_image mishandles: a
// maximum value above 255 (16-bit samples, which it converts with its 8-bit
// routine and then reads past the end of that buffer: heap overflow), or a
// number of more than 9 digits (its integer reader overflows a signed int).
inline bool FuzzPnmHeaderIsHostile(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return false;
  // Three numbers after the magic (width, height, maximum value), with white
  // space and '#' comments between them, as stb_image reads them.
  size_t p = 2;
  long numbers[3] = {0, 0, 0};
  for (long& n : numbers) {
    for (;;) {
      while (p < size && (data[p] == ' ' || (data[p] >= '\t' && data[p] <= '\r'))) ++p;
      if (p < size && data[p] == '#') {
        while (p < size && data[p] != '\n' && data[p] != '\r') ++p;
        continue;
      }
      break;
    }
    int digits = 0;
    for (; p < size && data[p] >= '0' && data[p] <= '9'; ++p)
      if (++digits <= 9) n = n * 10 + (data[p] - '0');
    if (digits > 9) return true;
  }
  return numbers[2] > 255;
}
