// Pixel and depth format codes. They keep the numeric values of the old
// Direct3D 9 format enumeration, because they appear in demo descriptions (as
// names) and in pooled render-target names (as numbers).
#pragma once

#include <cstdint>

enum vantFormat : uint32_t {
  VANT_FMT_UNKNOWN = 0,
  VANT_FMT_R8G8B8 = 20,
  VANT_FMT_A8R8G8B8 = 21,
  VANT_FMT_X8R8G8B8 = 22,
  VANT_FMT_R5G6B5 = 23,  // display modes only
  VANT_FMT_A8 = 28,
  VANT_FMT_A8B8G8R8 = 32,
  VANT_FMT_X8B8G8R8 = 33,
  VANT_FMT_L8 = 50,
  VANT_FMT_D32 = 71,
  VANT_FMT_D24S8 = 75,
  VANT_FMT_D24X8 = 77,
  VANT_FMT_D16 = 80,
  VANT_FMT_R16F = 111,
  VANT_FMT_G16R16F = 112,
  VANT_FMT_A16B16G16R16F = 113,
  VANT_FMT_R32F = 114,
  VANT_FMT_G32R32F = 115,
  VANT_FMT_A32B32G32R32F = 116,
  // Block-compressed formats are four-character codes, as in DDS files.
  VANT_FMT_DXT1 = 0x31545844,  // 'DXT1'
  VANT_FMT_DXT3 = 0x33545844,  // 'DXT3'
  VANT_FMT_DXT5 = 0x35545844,  // 'DXT5'
};

// True for the depth formats (D16, D24X8, D24S8, D32).
inline bool vantIsDepthFormat(uint32_t f) {
  return f == VANT_FMT_D16 || f == VANT_FMT_D24X8 || f == VANT_FMT_D24S8 || f == VANT_FMT_D32;
}

// True for DXT1, DXT3 and DXT5.
inline bool vantIsCompressedFormat(uint32_t f) {
  return f == VANT_FMT_DXT1 || f == VANT_FMT_DXT3 || f == VANT_FMT_DXT5;
}

// Number of levels of a full mip chain for the given size (halving the largest
// side down to 1), as the image decoder and both devices count them.
inline int vantFullMipCount(int width, int height, int depth) {
  int largest = width > height ? width : height;
  if (depth > largest) largest = depth;
  int count = 1;
  while (largest > 1) {
    largest >>= 1;
    ++count;
  }
  return count;
}
