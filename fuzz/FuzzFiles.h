// Small files of every kind the player reads, made in memory for the fuzz
// targets' fixed archive entries and for the seed corpora.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using FuzzBytes = std::vector<uint8_t>;

namespace fuzzfiles {

// stb's writers hand over the encoded file in pieces, so each call appends to what came before;
// `context` has to be the FuzzBytes that collects the file.
inline void Sink(void* context, void* data, int size) {
  FuzzBytes* out = static_cast<FuzzBytes*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// A gradient with `channels` channels.
inline FuzzBytes Pixels(int width, int height, int channels) {
  // The cast comes first so that the whole product is computed in size_t, not int.
  FuzzBytes pixels(static_cast<size_t>(width) * height * channels);
  // Wraps modulo 256: byte 1 is 37, byte 5 is 186, byte 7 is 4 (260 - 256).
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + i / 5);
  return pixels;
}

// Overwrites four bytes in place, low byte first (124 becomes 7C 00 00 00); `b` must already reach
// `at + 4`, since nothing here grows it.
inline void Put32(FuzzBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(FuzzBytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace fuzzfiles

inline FuzzBytes FuzzPNG(int width, int height, int channels) {
  FuzzBytes out;
  const FuzzBytes pixels = fuzzfiles::Pixels(width, height, channels);
  // The last argument is the row stride: Pixels packs its rows without padding.
  stbi_write_png_to_func(fuzzfiles::Sink, &out, width, height, channels, pixels.data(), width * channels);
  return out;
}

inline FuzzBytes FuzzJPEG(int width, int height) {
  FuzzBytes out;
  const FuzzBytes pixels = fuzzfiles::Pixels(width, height, 3);
  stbi_write_jpg_to_func(fuzzfiles::Sink, &out, width, height, 3, pixels.data(), 80);
  return out;
}

inline FuzzBytes FuzzBMP(int width, int height, int channels) {
  FuzzBytes out;
  const FuzzBytes pixels = fuzzfiles::Pixels(width, height, channels);
  stbi_write_bmp_to_func(fuzzfiles::Sink, &out, width, height, channels, pixels.data());
  return out;
}

inline FuzzBytes FuzzTGA(int width, int height, int channels, bool rle) {
  FuzzBytes out;
  const FuzzBytes pixels = fuzzfiles::Pixels(width, height, channels);
  // A global of stb's that keeps its value between calls, so it is set both ways each time.
  stbi_write_tga_with_rle = rle ? 1 : 0;
  stbi_write_tga_to_func(fuzzfiles::Sink, &out, width, height, channels, pixels.data());
  return out;
}

inline FuzzBytes FuzzHDR(int width, int height) {
  FuzzBytes out;
  std::vector<float> pixels(static_cast<size_t>(width) * height * 3);
  // Runs from 0 to 4.5 in steps of 0.75, so some values lie above 1.0, which an HDR file can hold.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 7) * 0.75f;
  stbi_write_hdr_to_func(fuzzfiles::Sink, &out, width, height, 3, pixels.data());
  return out;
}

// A binary PPM (P6) or PGM (P5).
inline FuzzBytes FuzzPNM(int width, int height, bool gray) {
  // Exactly one newline may follow the 255, as the pixels start right after it: a 3x2 colour image
  // has an 11-byte head, then 18 bytes.
  const std::string head = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                           std::to_string(height) + "\n255\n";
  FuzzBytes out(head.begin(), head.end());
  const FuzzBytes pixels = fuzzfiles::Pixels(width, height, gray ? 1 : 3);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

enum FuzzDDSKind { FUZZ_DDS_2D, FUZZ_DDS_CUBE, FUZZ_DDS_VOLUME };

// A DDS file of 32-bit A8R8G8B8 texels (or DXT1 blocks when `dxt1`) with every
// face, slice and level the header announces.
inline FuzzBytes FuzzDDS(int width, int height, int depth, int mips, FuzzDDSKind kind, bool dxt1 = false) {
  using fuzzfiles::Put32;
  // The 4-byte magic and the 124-byte header; fields not set below stay zero, and texels are
  // appended after them.
  FuzzBytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  Put32(b, 4, 124);
  // Caps, height, width and pixel format are always announced, mip count and depth only when used:
  // a volume with 3 mips gets 0x821007.
  Put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0) | (kind == FUZZ_DDS_VOLUME ? 0x800000 : 0));
  Put32(b, 12, static_cast<uint32_t>(height));
  Put32(b, 16, static_cast<uint32_t>(width));
  Put32(b, 24, kind == FUZZ_DDS_VOLUME ? static_cast<uint32_t>(depth) : 0);
  Put32(b, 28, static_cast<uint32_t>(mips));
  Put32(b, 76, 32);
  if (dxt1) {
    Put32(b, 80, 0x4);
    std::memcpy(b.data() + 84, "DXT1", 4);
  } else {
    // RGB with alpha; the masks below put the bytes in the order B, G, R, A.
    Put32(b, 80, 0x41);
    Put32(b, 88, 32);
    Put32(b, 92, 0x00FF0000);
    Put32(b, 96, 0x0000FF00);
    Put32(b, 100, 0x000000FF);
    Put32(b, 104, 0xFF000000);
  }
  Put32(b, 108, 0x1000 | (mips > 1 ? 0x400008 : 0) | (kind != FUZZ_DDS_2D ? 0x8 : 0));
  // A cube announces all six faces, which the loop below then has to write.
  Put32(b, 112, kind == FUZZ_DDS_CUBE ? 0x200 | 0xFC00 : kind == FUZZ_DDS_VOLUME ? 0x200000 : 0);
  const int faces = kind == FUZZ_DDS_CUBE ? 6 : 1;
  // A face's whole mip chain comes before the next face; a volume's level holds all its slices
  // together.
  for (int face = 0; face < faces; ++face) {
    int w = width, h = height, d = kind == FUZZ_DDS_VOLUME ? depth : 1;
    for (int level = 0; level < mips; ++level) {
      // DXT1 stores 8 bytes per 4x4 block, rounded up: 5x5 takes 2 * 2 * 8 = 32 bytes, and a 1x1
      // level still takes 8.
      const size_t bytes = dxt1 ? static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * 8 * d
                                : static_cast<size_t>(w) * h * d * 4;
      for (size_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(i * 13 + level));
      // Halves round down but stop at 1: 5x3, 2x1, 1x1, and further levels stay 1x1.
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
      d = d > 1 ? d / 2 : 1;
    }
  }
  return b;
}

// A 16-bit PCM WAV file of `frames` frames of a quiet saw tooth.
inline FuzzBytes FuzzWAV(int rate, int channels, int frames) {
  using fuzzfiles::Put16;
  using fuzzfiles::Put32;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
  FuzzBytes b(44, 0);
  std::memcpy(b.data(), "RIFF", 4);
  // Counts what follows this field: 10 stereo frames are 40 data bytes, so 76 here in a file of
  // 84.
  Put32(b, 4, 36 + dataBytes);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, 1);
  Put16(b, 22, static_cast<uint16_t>(channels));
  Put32(b, 24, static_cast<uint32_t>(rate));
  Put32(b, 28, static_cast<uint32_t>(rate * channels * 2));
  Put16(b, 32, static_cast<uint16_t>(channels * 2));
  Put16(b, 34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  Put32(b, 40, dataBytes);
  for (int i = 0; i < frames * channels; ++i) {
    // Climbs from -4000 to 3960 over 200 samples; `i` counts samples, not frames, so the channels
    // share one ramp in turn.
    const int16_t v = static_cast<int16_t>((i % 200) * 40 - 4000);
    b.push_back(static_cast<uint8_t>(v));
    // Unsigned before the shift, so the high byte comes from the plain bit pattern: -4000 is
    // 0xF060, stored as 60 F0.
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return b;
}
