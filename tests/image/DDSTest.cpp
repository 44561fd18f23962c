// Reading DDS files built byte by byte: compressed blocks, masked and float
// formats, cube maps, volumes and the DXT10 extension.
#include <gtest/gtest.h>

#include "ImageTestFiles.h"
#include "platform/image/vantImage.h"

namespace {

// Changes only the output format. The other request fields keep their defaults, under which the
// DXT test still gets the file's own width and height.
VANT_IMAGE_REQUEST AsFormat(uint32_t format) {
  VANT_IMAGE_REQUEST r;
  r.format = format;
  return r;
}

// DXT1, 8x4: a four-colour block (red, blue and the two thirds between) and a
// three-colour block (blue, red, half of each, transparent black).
Bytes DXT1Blocks() {
  // Each block is two little-endian 5:6:5 colours followed by four index bytes, one per row, two
  // bits per texel from the low end. 0xE4 gives texels 0 to 3 the indices 0, 1, 2, 3. The order of
  // the two colours selects the mode: first greater than second means four colours, otherwise
  // three plus transparent black. Swapping them would therefore change more than the palette
  // order.
  return {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0,
          0x1F, 0x00, 0x00, 0xF8, 0x0B, 0, 0, 0};
}
// DXT3, 4x4: explicit alpha 15 and 8 on the first two texels; colours black and
// green, whose colour block has four colours even though the first is lower.
Bytes DXT3Block() {
  // Alpha is four bits per texel, low nibble first, so 0x8F gives 15 then 8, which widen to 0xFF
  // and 0x88. The index byte 0x0D picks colour 1 (green), then colour 3, two thirds of the way
  // from black to green (0x00AA00).
  return {0x8F, 0, 0, 0, 0, 0, 0, 0,
          0x00, 0x00, 0xE0, 0x07, 0x0D, 0, 0, 0};
}
// DXT5, 8x4 of white: an eight-alpha block (255..0) and a six-alpha block (0..100, 0, 255).
Bytes DXT5Blocks() {
  // Each texel has a three-bit alpha index, low bits first. 0x7A starts with 2 and 7, giving 6/7
  // and 1/7 of 255, truncated to 0xDA and 0x24. In the second block the first alpha is not greater
  // than the second, so indices 6 and 7 mean 0 and 255, and index 2 is 100/5 = 20 (0x14).
  return {255, 0, 0x7A, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
          0, 100, 0xBE, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
}

// Each file is decoded twice: once as stored, to show the blocks pass through untouched, and once
// expanded to 32-bit colour, to check single texels.
TEST(DDS, CompressedBlocksDecodeToTheirColours) {
  struct Texel { int x, y; uint32_t argb; };
  // All cases are 4 texels high, so the width alone sets the block count: 8 means two blocks, with
  // x from 4 to 7 falling in the second. The blocks must match that width.
  struct Case {
    const char* name;
    uint32_t format;
    int width;
    Bytes blocks;
    std::vector<Texel> texels;
  } cases[] = {
      {"dxt1", VANT_FMT_DXT1, 8, DXT1Blocks(),
       {{0, 0, 0xFFFF0000}, {1, 0, 0xFF0000FF}, {2, 0, 0xFFAA0055}, {3, 0, 0xFF5500AA},
        {0, 3, 0xFFFF0000}, {4, 0, 0x00000000}, {5, 0, 0xFF7F007F}, {4, 1, 0xFF0000FF}}},
      {"dxt3", VANT_FMT_DXT3, 4, DXT3Block(),
       {{0, 0, 0xFF00FF00}, {1, 0, 0x8800AA00}, {2, 0, 0x00000000}}},
      {"dxt5", VANT_FMT_DXT5, 8, DXT5Blocks(),
       {{0, 0, 0xDAFFFFFF}, {1, 0, 0x24FFFFFF}, {2, 0, 0x00FFFFFF}, {3, 0, 0xFFFFFFFF},
        {4, 0, 0x00FFFFFF}, {5, 0, 0xFFFFFFFF}, {6, 0, 0x14FFFFFF}, {7, 0, 0x00FFFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = MakeDDS(c.width, 4, 0, 1, 0, FourCCFormat(c.format), c.blocks);
    VANT_IMAGE_INFO info;
    ASSERT_TRUE(DecodedInfo(file, &info)) << vantImageLastError();
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.fileFormat, VANT_IFF_DDS);
    EXPECT_EQ(info.resourceType, VANT_IMAGE_2D);

    vantImage raw;
    // A null request leaves the pixels in the format the file has.
    ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &raw));
    EXPECT_EQ(raw.format, c.format);
    EXPECT_EQ(Bytes(raw.pixels.begin(), raw.pixels.end()), c.blocks);  // kept as blocks

    vantImage img;
    VANT_IMAGE_REQUEST req = AsFormat(VANT_FMT_A8R8G8B8);
    ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), &req, &img)) << vantImageLastError();
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, 4);
    for (const Texel& t : c.texels)
      EXPECT_EQ(ARGB(img, 0, 0, t.x, t.y), t.argb) << "at " << t.x << "," << t.y << std::hex
                                                    << " got " << ARGB(img, 0, 0, t.x, t.y);
  }
}

// No format is requested here, so the output format follows from the masks: files with an alpha
// mask become A8R8G8B8, the others X8R8G8B8 with alpha read as 0xFF. Narrow channels widen to the
// full range: 0x07FF in r5g6b5 has all green and blue bits set and becomes 0xFF00FFFF.
TEST(DDS, MaskedFormatsBecomeBgraBytes) {
  auto pf = [](uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    DDSPixelFormat p;
    p.flags = flags;
    p.bits = bits;
    p.r = r; p.g = g; p.b = b; p.a = a;
    return p;
  };
  struct Case {
    const char* name;
    DDSPixelFormat pf;
    // Bytes per texel in the file; has to equal the bit count given to pf divided by 8.
    int bytes;
    uint32_t texels[2];
    uint32_t format;
    uint32_t argb[2];
  } cases[] = {
      {"a8r8g8b8", pf(kRGB | kAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 4,
       {0x80112233, 0x00FFFFFF}, VANT_FMT_A8R8G8B8, {0x80112233, 0x00FFFFFF}},
      {"x8r8g8b8", pf(kRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0), 4,
       {0x00112233, 0x7F445566}, VANT_FMT_X8R8G8B8, {0xFF112233, 0xFF445566}},
      {"a8b8g8r8", pf(kRGB | kAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 4,
       {0x80332211, 0xFF0000FF}, VANT_FMT_A8R8G8B8, {0x80112233, 0xFFFF0000}},
      {"r8g8b8", pf(kRGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), 3,
       {0x112233, 0xABCDEF}, VANT_FMT_X8R8G8B8, {0xFF112233, 0xFFABCDEF}},
      {"r5g6b5", pf(kRGB, 16, 0xF800, 0x07E0, 0x001F, 0), 2,
       {0xF800, 0x07FF}, VANT_FMT_X8R8G8B8, {0xFFFF0000, 0xFF00FFFF}},
      {"a1r5g5b5", pf(kRGB | kAlphaPixels, 16, 0x7C00, 0x03E0, 0x001F, 0x8000), 2,
       {0x801F, 0x7C00}, VANT_FMT_A8R8G8B8, {0xFF0000FF, 0x00FF0000}},
      {"l8", pf(kLuminance, 8, 0xFF, 0, 0, 0), 1, {0x7F, 0xFF}, VANT_FMT_X8R8G8B8,
       {0xFF7F7F7F, 0xFFFFFFFF}},
      {"a8", pf(0x2, 8, 0, 0, 0, 0xFF), 1, {0x80, 0x00}, VANT_FMT_A8R8G8B8,
       {0x80000000, 0x00000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload;
    for (uint32_t t : c.texels) AppendTexel(payload, t, c.bytes);
    Bytes file = MakeDDS(2, 1, 0, 1, 0, c.pf, payload);
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &img)) << vantImageLastError();
    EXPECT_EQ(img.format, c.format);
    // Two texels of four bytes, whatever the source texel size. This is an ASSERT because the
    // checks below read those bytes.
    ASSERT_EQ(img.pixels.size(), 8u);
    EXPECT_EQ(ARGB(img, 0, 0, 0, 0), c.argb[0]) << std::hex << ARGB(img, 0, 0, 0, 0);
    EXPECT_EQ(ARGB(img, 0, 0, 1, 0), c.argb[1]) << std::hex << ARGB(img, 0, 0, 1, 0);
  }
}

TEST(DDS, FloatFormatsKeepTheirValues) {
  Bytes r32;
  AppendFloat(r32, 1.5f);
  AppendFloat(r32, -3.25f);
  Bytes g32r32;
  for (float f : {0.25f, 2.0f, 100.0f, -1.0f}) AppendFloat(g32r32, f);
  Bytes halves;  // 1, 0.5, -2, 0 and 65504, 2^-24 (smallest subnormal), -0, 0.333
  // Halves are stored low byte first, so 0x3C00 goes in as 0x00, 0x3C.
  for (uint16_t h : {0x3C00, 0x3800, 0xC000, 0x0000, 0x7BFF, 0x0001, 0x8000, 0x3555}) {
    halves.push_back(uint8_t(h));
    halves.push_back(uint8_t(h >> 8));
  }
  Bytes rgba32;
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f, -5.0f, 6.0f, 7.0f, 0.5f}) AppendFloat(rgba32, f);
  struct Case {
    const char* name;
    // The case holds a whole file rather than a payload, since the last one is built with the
    // DXT10 header.
    Bytes file;
    uint32_t format;
    float rgba[2][4];  // after conversion to four floats; absent channels read 1
  } cases[] = {
      {"r32f", MakeDDS(2, 1, 0, 1, 0, FourCCFormat(VANT_FMT_R32F), r32), VANT_FMT_R32F,
       {{1.5f, 1, 1, 1}, {-3.25f, 1, 1, 1}}},
      {"g32r32f", MakeDDS(2, 1, 0, 1, 0, FourCCFormat(VANT_FMT_G32R32F), g32r32), VANT_FMT_G32R32F,
       {{0.25f, 2, 1, 1}, {100, -1, 1, 1}}},
      {"a16b16g16r16f", MakeDDS(2, 1, 0, 1, 0, FourCCFormat(VANT_FMT_A16B16G16R16F), halves),
       VANT_FMT_A16B16G16R16F, {{1, 0.5f, -2, 0}, {65504, 5.9604645e-8f, -0.0f, 0.33325195f}}},
      {"dx10 r32g32b32a32", MakeDDS10(2, 1, 1, 1, 2, 3, 0, 1, rgba32), VANT_FMT_A32B32G32R32F,
       {{1, 2, 3, 4}, {-5, 6, 7, 0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantImage raw;
    ASSERT_TRUE(vantDecodeImage(c.file.data(), c.file.size(), nullptr, &raw)) << vantImageLastError();
    EXPECT_EQ(raw.format, c.format);
    // Two texels in one row, so the raw decode must hold exactly two texels of the stored format.
    EXPECT_EQ(raw.pixels.size(), 2u * vantImageTexelSize(c.format));
    vantImage img;
    VANT_IMAGE_REQUEST req = AsFormat(VANT_FMT_A32B32G32R32F);
    ASSERT_TRUE(vantDecodeImage(c.file.data(), c.file.size(), &req, &img)) << vantImageLastError();
    for (int x = 0; x < 2; ++x)
      for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(FloatAt(img, 0, x, 0, ch), c.rgba[x][ch]) << x << "," << ch;
  }
}

// Gives each face and level its own colour, so a wrong offset shows up as a wrong value: face 2,
// level 1 is 0xFF030110.
uint32_t CubeColour(int face, int level) { return 0xFF000000 | uint32_t(face + 1) << 16 | uint32_t(level) << 8 | 0x10; }

TEST(DDS, CubeHasSixFacesWithTheirMips) {
  // The payload order is part of the format: all levels of one face come before the next face.
  // That makes 6 * (16 + 4 + 1) = 126 texels.
  Bytes payload;
  for (int face = 0; face < 6; ++face)
    for (int level = 0; level < 3; ++level) {
      int side = 4 >> level;
      Append(payload, Solid(CubeColour(face, level), size_t(side) * side));
    }
  Bytes file = MakeDDS(4, 4, 0, 3, kCubeAllFaces, DDSPixelFormat(), payload);
  VANT_IMAGE_INFO info;
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &img, &info)) << vantImageLastError();
  EXPECT_EQ(info.resourceType, VANT_IMAGE_CUBE);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.mipLevels, 3);
  EXPECT_EQ(img.kind, VANT_IMAGE_CUBE);
  EXPECT_EQ(img.faces, 6);
  EXPECT_EQ(img.mipLevels, 3);
  EXPECT_EQ(img.pixels.size(), payload.size());
  for (int face = 0; face < 6; ++face)
    for (int level = 0; level < 3; ++level) {
      // The last texel is at 3, 1 and 0 for the three levels. Checking both corners catches a
      // level that starts right but has the wrong size.
      int last = (4 >> level) - 1;
      EXPECT_EQ(ARGB(img, face, level, 0, 0), CubeColour(face, level)) << face << "/" << level;
      EXPECT_EQ(ARGB(img, face, level, last, last), CubeColour(face, level)) << face << "/" << level;
    }
  // Valid faces are 0 to 5 and levels 0 to 2; one past either end must yield null.
  EXPECT_EQ(img.Level(6, 0), nullptr);
  EXPECT_EQ(img.Level(0, 3), nullptr);
}

TEST(DDS, VolumeSlicesAndTheirBoxFilteredMips) {
  Bytes payload;
  // Red rises by 0x40 per slice (0x00, 0x40, 0x80, 0xC0), which makes the averages below easy to
  // tell apart.
  for (int z = 0; z < 4; ++z) Append(payload, Solid(0xFF000000 | uint32_t(z * 0x40) << 16 | 0x20, 16));
  Bytes file = MakeDDS(4, 4, 4, 1, kVolume, DDSPixelFormat(), payload);
  VANT_IMAGE_INFO info;
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &img, &info)) << vantImageLastError();
  EXPECT_EQ(info.resourceType, VANT_IMAGE_VOLUME);
  EXPECT_EQ(info.depth, 4);
  EXPECT_EQ(img.kind, VANT_IMAGE_VOLUME);
  EXPECT_EQ(img.depth, 4);
  for (int z = 0; z < 4; ++z) EXPECT_EQ(ARGB(img, 0, 0, 3, 2, z), 0xFF000020u | uint32_t(z * 0x40) << 16);

  VANT_IMAGE_REQUEST req;
  // The file stores one level, so the other two must be generated. Depth halves along with width
  // and height: 4, 2, 1.
  req.mipLevels = VANT_IMAGE_DEFAULT;
  ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), &req, &img)) << vantImageLastError();
  ASSERT_EQ(img.mipLevels, 3);
  EXPECT_EQ(img.LevelDepth(1), 2);
  EXPECT_EQ(ARGB(img, 0, 1, 1, 1, 0), 0xFF200020u);  // slices 0 and 1: red 0x00 and 0x40
  EXPECT_EQ(ARGB(img, 0, 1, 0, 0, 1), 0xFFA00020u);  // slices 2 and 3: 0x80 and 0xC0
  // The single last texel averages the two slices above it: (0x20 + 0xA0) / 2 = 0x60.
  EXPECT_EQ(ARGB(img, 0, 2, 0, 0, 0), 0xFF600020u);
}

TEST(DDS, ExtensionHeaderGivesKindAndFormat) {
  Bytes bc1 = DXT1Blocks();
  Bytes cubeBlocks;
  // One 8-byte DXT1 block covers a whole 4x4 face, so six copies fill the cube.
  for (int face = 0; face < 6; ++face) Append(cubeBlocks, Bytes(bc1.begin(), bc1.begin() + 8));
  Bytes rgba;  // two 1x1 slices, bytes R, G, B, A
  for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) rgba.push_back(v);
  struct Case {
    const char* name;
    Bytes file;
    vantImageKind kind;
    uint32_t format;
    int faces, depth;
  } cases[] = {
      {"bc1 2d", MakeDDS10(8, 4, 1, 1, 71, 3, 0, 1, bc1), VANT_IMAGE_2D, VANT_FMT_DXT1, 1, 1},
      {"bc1 cube", MakeDDS10(4, 4, 1, 1, 71, 3, 0x4, 1, cubeBlocks), VANT_IMAGE_CUBE, VANT_FMT_DXT1, 6, 1},
      {"rgba volume", MakeDDS10(1, 1, 2, 1, 28, 4, 0, 1, rgba), VANT_IMAGE_VOLUME, VANT_FMT_A8R8G8B8, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(c.file.data(), c.file.size(), nullptr, &img)) << vantImageLastError();
    EXPECT_EQ(img.kind, c.kind);
    EXPECT_EQ(img.format, c.format);
    EXPECT_EQ(img.faces, c.faces);
    EXPECT_EQ(img.depth, c.depth);
  }
  vantImage vol;
  // Index 2 is the rgba volume, so reordering the table breaks this check. Its bytes 0x11, 0x22,
  // 0x33, 0x44 are R, G, B, A and must read back as ARGB 0x44112233, with depth slices in file
  // order.
  ASSERT_TRUE(vantDecodeImage(cases[2].file.data(), cases[2].file.size(), nullptr, &vol));
  EXPECT_EQ(ARGB(vol, 0, 0, 0, 0, 0), 0x44112233u);
  EXPECT_EQ(ARGB(vol, 0, 0, 0, 0, 1), 0x88556677u);
}

// Height stops at 1 while width keeps halving. The chain ends at 2x1, so the level count must come
// from the file and not be extended to 1x1.
TEST(DDS, MipChainOfA2DImageIsReadLevelByLevel) {
  Bytes payload;
  Append(payload, Solid(0xFF0000FF, 8 * 2));  // 8x2
  Append(payload, Solid(0xFF00FF00, 4 * 1));  // 4x1
  Append(payload, Solid(0xFFFF0000, 2 * 1));  // 2x1
  Bytes file = MakeDDS(8, 2, 0, 3, 0, DDSPixelFormat(), payload);
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &img)) << vantImageLastError();
  ASSERT_EQ(img.mipLevels, 3);
  // Level 1 is 4x1 texels of four bytes.
  EXPECT_EQ(img.LevelSize(1), 16u);
  EXPECT_EQ(ARGB(img, 0, 0, 7, 1), 0xFF0000FFu);
  EXPECT_EQ(ARGB(img, 0, 1, 3, 0), 0xFF00FF00u);
  EXPECT_EQ(ARGB(img, 0, 2, 1, 0), 0xFFFF0000u);
}

}  // namespace
