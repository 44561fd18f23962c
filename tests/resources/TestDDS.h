// Uncompressed A8R8G8B8 DDS files (plain 2D, cube or volume, one mip level)
// built in memory for the texture-loader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

enum class TestDDSKind { PLAIN, CUBE, VOLUME };

// colour(face, x, y, z) gives the ARGB value of each texel; faces run +X, -X,
// +Y, -Y, +Z, -Z for a cube, z over the slices of a volume.
inline std::vector<uint8_t> MakeTestDDS(TestDDSKind kind, int width, int height, int depth,
                                        const std::function<uint32_t(int, int, int, int)>& colour) {
  const int faces = kind == TestDDSKind::CUBE ? 6 : 1;
  const int slices = kind == TestDDSKind::VOLUME ? depth : 1;
  std::vector<uint8_t> file(128 + size_t(faces) * slices * height * width * 4, 0);
  auto put = [&file](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  std::memcpy(file.data(), "DDS ", 4);
  const size_t h = 4;
  put(h + 0, 124);
  put(h + 4, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (kind == TestDDSKind::VOLUME ? 0x800000u : 0u));
  put(h + 8, uint32_t(height));
  put(h + 12, uint32_t(width));
  put(h + 16, uint32_t(width * 4));
  put(h + 20, uint32_t(kind == TestDDSKind::VOLUME ? depth : 0));
  put(h + 24, 1);
  put(h + 72, 32);
  put(h + 76, 0x40 | 0x1);  // RGB with alpha
  put(h + 84, 32);
  put(h + 88, 0x00FF0000);
  put(h + 92, 0x0000FF00);
  put(h + 96, 0x000000FF);
  put(h + 100, 0xFF000000);
  put(h + 104, 0x1000 | (kind == TestDDSKind::PLAIN ? 0u : 0x8u));
  put(h + 108, kind == TestDDSKind::CUBE ? 0xFE00u : kind == TestDDSKind::VOLUME ? 0x200000u : 0u);
  size_t at = 128;
  for (int f = 0; f < faces; ++f)
    for (int z = 0; z < slices; ++z)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, at += 4) put(at, colour(f, x, y, z));  // B, G, R, A in memory
  return file;
}
