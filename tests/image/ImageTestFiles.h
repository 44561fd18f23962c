// Builds image files in memory for the image decoder's tests: DDS files byte by
// byte, the others with stb_image_write.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/image/vantImage.h"

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The file's image information, as the decoder gives it with the pixels.
inline bool DecodedInfo(const Bytes& file, VANT_IMAGE_INFO* info) {
  vantImage image;
  return vantDecodeImage(file.data(), file.size(), nullptr, &image, info);
}

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline void AppendTexel(Bytes& b, uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void AppendFloat(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  AppendTexel(b, v);
}

constexpr uint32_t kFourCC = 0x4, kRGB = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;
constexpr uint32_t kCubeAllFaces = 0x200 | 0xFC00, kVolume = 0x200000;

inline constexpr uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The pixel-format part of a DDS header.
struct DDSPixelFormat {
  uint32_t flags = kRGB | kAlphaPixels;
  uint32_t fourCC = 0;
  uint32_t bits = 32;
  uint32_t r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF, a = 0xFF000000;
};

inline DDSPixelFormat FourCCFormat(uint32_t code) {
  DDSPixelFormat pf;
  pf.flags = kFourCC;
  pf.fourCC = code;
  pf.bits = 0;
  pf.r = pf.g = pf.b = pf.a = 0;
  return pf;
}

// A DDS file: magic, 124-byte header, then `payload` as given.
inline Bytes MakeDDS(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips,
                     uint32_t caps2, const DDSPixelFormat& pf, const Bytes& payload) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0) | (depth > 1 ? 0x800000 : 0));
  Put32(b, 12, height);
  Put32(b, 16, width);
  Put32(b, 24, depth);
  Put32(b, 28, mips);
  Put32(b, 76, 32);
  Put32(b, 80, pf.flags);
  Put32(b, 84, pf.fourCC);
  Put32(b, 88, pf.bits);
  Put32(b, 92, pf.r);
  Put32(b, 96, pf.g);
  Put32(b, 100, pf.b);
  Put32(b, 104, pf.a);
  Put32(b, 108, 0x1000);
  Put32(b, 112, caps2);
  Append(b, payload);
  return b;
}

// A DDS file with the DXT10 extension header.
inline Bytes MakeDDS10(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips,
                       uint32_t dxgi, uint32_t dimension, uint32_t misc, uint32_t arraySize,
                       const Bytes& payload) {
  Bytes b = MakeDDS(width, height, depth, mips, 0, FourCCFormat(FourCC("DX10")), {});
  Bytes ext(20, 0);
  Put32(ext, 0, dxgi);
  Put32(ext, 4, dimension);
  Put32(ext, 8, misc);
  Put32(ext, 12, arraySize);
  Append(b, ext);
  Append(b, payload);
  return b;
}

// n texels of one 32-bit value.
inline Bytes Solid(uint32_t texel, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) AppendTexel(b, texel);
  return b;
}

// Files written by stb_image_write (StbWriters.cpp); comp is 1 to 4 channels of
// bytes R, G, B, A (HDR: floats).
Bytes WritePNG(int w, int h, int comp, const void* data);
Bytes WriteJPG(int w, int h, int comp, const void* data, int quality);
Bytes WriteBMP(int w, int h, int comp, const void* data);
Bytes WriteTGA(int w, int h, int comp, const void* data);
Bytes WriteHDR(int w, int h, int comp, const float* data);

// The bytes of one texel of an uncompressed image (null when out of range).
inline const uint8_t* TexelAt(const vantImage& img, int face, int level, int x, int y, int z = 0) {
  const uint8_t* p = img.Level(face, level);
  if (!p || x >= img.LevelWidth(level) || y >= img.LevelHeight(level) || z >= img.LevelDepth(level))
    return nullptr;
  return p + z * img.SlicePitch(level) + y * img.RowPitch(level) +
         size_t(x) * vantImageTexelSize(img.format);
}

// A texel of an 8-bit image as 0xAARRGGBB (bytes B, G, R, A in memory).
inline uint32_t ARGB(const vantImage& img, int face, int level, int x, int y, int z = 0) {
  const uint8_t* p = TexelAt(img, face, level, x, y, z);
  if (!p) return 0xDEADBEEF;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A float of a texel of a float image.
inline float FloatAt(const vantImage& img, int level, int x, int y, int channel) {
  const uint8_t* p = TexelAt(img, 0, level, x, y);
  float f = -1000.0f;
  if (p) std::memcpy(&f, p + 4 * channel, 4);
  return f;
}
