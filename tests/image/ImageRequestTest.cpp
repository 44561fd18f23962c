// Making images to a request: sizes rounded or given, filters, mip chains and
// format conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ImageTestFiles.h"
#include "platform/image/vantImage.h"

namespace {

// A PNG of w × h texels given as 0xAARRGGBB, row by row.
Bytes PNGOf(int w, int h, const std::vector<uint32_t>& argb) {
  // The PNG writer takes bytes in the order R, G, B, A, so each texel is taken apart by shifts
  // instead of copied from memory: 0x80FF0000 becomes FF 00 00 80. The vector must hold w × h
  // texels, because the writer gets only a pointer and the sizes.
  Bytes rgba;
  for (uint32_t t : argb) {
    rgba.push_back(uint8_t(t >> 16));
    rgba.push_back(uint8_t(t >> 8));
    rgba.push_back(uint8_t(t));
    rgba.push_back(uint8_t(t >> 24));
  }
  return WritePNG(w, h, 4, rgba.data());
}

// What the texture loader asks for: sizes and mips by default, the file's format, no filter.
VANT_IMAGE_REQUEST LoaderRequest() {
  VANT_IMAGE_REQUEST r;
  r.width = r.height = r.depth = r.mipLevels = VANT_IMAGE_DEFAULT;
  r.format = VANT_FMT_FROM_FILE;
  r.filter = VANT_IMAGE_FILTER_NONE;
  return r;
}

// Without a filter the 3x3 picture stays unscaled in the top left corner of a 4x4 image, and the
// fourth row and column are zero bytes, alpha included. The chain is then made from the padded
// image, so padding darkens the lower levels at its edge.
TEST(ImageRequest, DefaultsRoundUpAndPadWithTransparentBlack) {
  std::vector<uint32_t> texels(9, 0xFF804020);
  Bytes png = PNGOf(3, 3, texels);
  VANT_IMAGE_REQUEST req = LoaderRequest();
  vantImage img;
  VANT_IMAGE_INFO info;
  ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), &req, &img, &info)) << vantImageLastError();
  EXPECT_EQ(info.width, 3);  // the file's size stays in the information
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 4);
  EXPECT_EQ(img.mipLevels, 3);
  EXPECT_EQ(img.format, uint32_t(VANT_FMT_A8R8G8B8));
  EXPECT_EQ(ARGB(img, 0, 0, 2, 2), 0xFF804020u);
  EXPECT_EQ(ARGB(img, 0, 0, 3, 0), 0u);
  EXPECT_EQ(ARGB(img, 0, 0, 0, 3), 0u);
  EXPECT_EQ(ARGB(img, 0, 1, 0, 0), 0xFF804020u);  // four picture texels
  // This texel covers x and y from 2 to 3 of the level above, where only (2,2) belongs to the
  // picture. With rounding, the mean of FF, 80, 40, 20 and three zeros each is (255 + 2) / 4 = 64
  // = 0x40, then 0x20, 0x10 and 0x08.
  EXPECT_EQ(ARGB(img, 0, 1, 1, 1), 0x40201008u);  // one picture texel, three padding
  EXPECT_EQ(img.pixels.size(), (16u + 4u + 1u) * 4u);
}

// The source is a single row whose width is the length of src, and want must hold one texel for
// each requested column. Box down halves four texels: red 0 and 100 give 50 (0x32), 200 and 100
// give 150 (0x96). The tolerance leaves the filters one step of rounding per channel, while point
// and none must be exact.
TEST(ImageRequest, FiltersBringThePictureToTheRequestedSize) {
  struct Case {
    const char* name;
    int filter;
    int width;
    std::vector<uint32_t> src;
    std::vector<uint32_t> want;
    int tolerance;
  } cases[] = {
      {"point up", VANT_IMAGE_FILTER_POINT, 4, {0xFFFF0000, 0xFF0000FF},
       {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF}, 0},
      {"box down", VANT_IMAGE_FILTER_BOX, 2, {0xFF000000, 0xFF640000, 0xFFC80000, 0xFF640000},
       {0xFF320000, 0xFF960000}, 1},
      {"linear keeps flat colour", VANT_IMAGE_FILTER_LINEAR, 8, {0xFF336699, 0xFF336699},
       std::vector<uint32_t>(8, 0xFF336699), 1},
      {"none cuts off", VANT_IMAGE_FILTER_NONE, 1, {0xFF111111, 0xFF222222}, {0xFF111111}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes png = PNGOf(int(c.src.size()), 1, c.src);
    VANT_IMAGE_REQUEST req;
    req.width = c.width;
    req.height = 1;
    req.filter = c.filter;
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), &req, &img)) << vantImageLastError();
    ASSERT_EQ(img.width, c.width);
    for (int x = 0; x < c.width; ++x) {
      uint32_t got = ARGB(img, 0, 0, x, 0);
      // Channels are compared byte by byte, since a difference of one in a low channel could
      // borrow from the next if whole texels were subtracted. The casts to int keep a negative
      // difference from wrapping.
      for (int shift = 0; shift < 32; shift += 8)
        EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((c.want[x] >> shift) & 0xFF)), c.tolerance)
            << "texel " << x << std::hex << " got " << got << " want " << c.want[x];
    }
  }
}

// The file holds the whole chain of a 4x4 picture in three different colours. Requests for 0
// levels, for the default and for more than the chain can hold all end at three, and smaller
// counts cut the chain short.
TEST(ImageRequest, MipLevelCounts) {
  Bytes payload;
  Append(payload, Solid(0xFF0000FF, 16));
  Append(payload, Solid(0xFF00FF00, 4));
  Append(payload, Solid(0xFFFF0000, 1));
  Bytes dds = MakeDDS(4, 4, 0, 3, 0, DDSPixelFormat(), payload);
  struct Case { int requested; int levels; } cases[] = {
      {VANT_IMAGE_FROM_FILE, 3}, {VANT_IMAGE_DEFAULT, 3}, {0, 3}, {1, 1}, {2, 2}, {10, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    VANT_IMAGE_REQUEST req;
    req.mipLevels = c.requested;
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(dds.data(), dds.size(), &req, &img)) << vantImageLastError();
    EXPECT_EQ(img.mipLevels, c.levels);
    // Comparing with the start of the payload shows that the levels come from the file in its
    // order: two levels must be its first (16 + 4) × 4 = 80 bytes. Levels filtered from the blue
    // picture would be blue and fail here.
    EXPECT_EQ(Bytes(img.pixels.begin(), img.pixels.end()), Bytes(payload.begin(), payload.begin() + img.pixels.size()));
  }
}

TEST(ImageRequest, FileMipsAreKeptAndMissingOnesMade) {
  // An 8x8 file with two levels (blue, green) gets levels 3 and 4 filtered from green.
  Bytes payload;
  Append(payload, Solid(0xFF0000FF, 64));
  Append(payload, Solid(0xFF00FF00, 16));
  Bytes dds = MakeDDS(8, 8, 0, 2, 0, DDSPixelFormat(), payload);
  VANT_IMAGE_REQUEST req = LoaderRequest();
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(dds.data(), dds.size(), &req, &img)) << vantImageLastError();
  ASSERT_EQ(img.mipLevels, 4);
  EXPECT_EQ(ARGB(img, 0, 0, 7, 7), 0xFF0000FFu);
  EXPECT_EQ(ARGB(img, 0, 1, 3, 3), 0xFF00FF00u);
  // The two colours differ so that the source of a made level can be told: filtering down from the
  // picture itself would leave blue here.
  EXPECT_EQ(ARGB(img, 0, 2, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(ARGB(img, 0, 3, 0, 0), 0xFF00FF00u);
}

// An 8-bit picture kept at its size and format gets its chain made in place;
// asked for without alpha, the same picture goes through working pixels. Both
// must give the same colours at every level, odd and one-texel sides included.
TEST(ImageRequest, ChainMadeInPlaceMatchesTheWorkingPixelsChain) {
  const struct { int w, h; } sizes[] = {{8, 8}, {7, 3}, {1, 5}, {6, 1}, {13, 10}};
  uint32_t seed = 12345;
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    std::vector<uint32_t> texels(size_t(size.w) * size.h);
    // Unsigned arithmetic wraps, so the fixed seed gives the same texels on each run and a failure
    // can be repeated. Alpha varies along with the colours, which the alpha check below needs.
    for (uint32_t& t : texels) t = (seed = seed * 1664525u + 1013904223u);
    const Bytes png = PNGOf(size.w, size.h, texels);
    VANT_IMAGE_REQUEST req = LoaderRequest();
    // Given sizes replace the default rounding. Otherwise 7x3 would be padded to larger sides and
    // the odd sides would never reach the filter.
    req.width = size.w;
    req.height = size.h;
    vantImage inPlace, working;
    ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), &req, &inPlace)) << vantImageLastError();
    // Only the format changes between the two requests, so a difference in the colours can come
    // only from the way the chain was made.
    req.format = VANT_FMT_X8R8G8B8;
    ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), &req, &working)) << vantImageLastError();
    ASSERT_EQ(inPlace.format, uint32_t(VANT_FMT_A8R8G8B8));
    ASSERT_EQ(inPlace.mipLevels, working.mipLevels);
    ASSERT_EQ(inPlace.pixels.size(), working.pixels.size());
    for (int level = 0; level < inPlace.mipLevels; ++level)
      for (int y = 0; y < inPlace.LevelHeight(level); ++y)
        for (int x = 0; x < inPlace.LevelWidth(level); ++x)
          ASSERT_EQ(ARGB(inPlace, 0, level, x, y) & 0xFFFFFFu, ARGB(working, 0, level, x, y) & 0xFFFFFFu)
              << "level " << level << " at " << x << "," << y;
    // The alpha of the first level below the picture: the rounded mean of four.
    const uint32_t a = texels[0] >> 24, b = size.w > 1 ? texels[1] >> 24 : a;
    const uint32_t c = size.h > 1 ? texels[size_t(size.w)] >> 24 : a;
    // A side of one texel repeats its neighbour, as the filter does. For 6x1, c equals a and d
    // equals b; for 1x5, b equals a and d equals c, so the mean becomes (2a + 2c + 2) / 4.
    const uint32_t d = size.w > 1 && size.h > 1 ? texels[size_t(size.w) + 1] >> 24 : size.w > 1 ? b : c;
    EXPECT_EQ(ARGB(inPlace, 0, 1, 0, 0) >> 24, (a + b + c + d + 2) / 4);
  }
}

// Each level below a picture is the box filter of the level above, computed
// here by hand: every byte the rounded mean of the four above it, the last
// row or column of an odd side left out, a side of one texel taken twice.
// PNG (RGB, RGBA and grey) and JPEG make their chain while decoding, BMP after
// it; the widths take the wide loops with a remainder and the narrow ones.
TEST(ImageRequest, EveryReadersChainIsTheBoxFilterOfEachLevel) {
  const struct { int w, h; } sizes[] = {{37, 21}, {64, 2}, {1, 9}, {33, 1}, {19, 19}, {45, 6}};
  for (const auto& size : sizes) {
    Bytes rgba(size_t(size.w) * size.h * 4);
    uint32_t seed = 777;
    // The top byte of the generator's state is used because the low bits of such a generator
    // repeat after short periods.
    for (uint8_t& b : rgba) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    Bytes rgb, grey;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      // RGB and grey are cut from the same random texels: RGB leaves out the alpha, and grey takes
      // the red byte.
      rgb.insert(rgb.end(), rgba.begin() + long(i), rgba.begin() + long(i) + 3);
      grey.push_back(rgba[i]);
    }
    const struct {
      const char* name;
      Bytes file;
    } files[] = {{"PNG RGB", WritePNG(size.w, size.h, 3, rgb.data())},
                 {"PNG RGBA", WritePNG(size.w, size.h, 4, rgba.data())},
                 {"PNG grey", WritePNG(size.w, size.h, 1, grey.data())},
                 {"JPEG", WriteJPG(size.w, size.h, 3, rgb.data(), 90)},
                 {"BMP", WriteBMP(size.w, size.h, 3, rgb.data())}};
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      VANT_IMAGE_REQUEST req = LoaderRequest();
      req.width = size.w;
      req.height = size.h;
      vantImage img;
      ASSERT_TRUE(vantDecodeImage(f.file.data(), f.file.size(), &req, &img)) << vantImageLastError();
      // Counts levels until both sides have shifted down to zero, so the longer side decides. For
      // 37x21 the widths are 37, 18, 9, 4, 2 and 1, which makes six levels.
      int full = 1;
      while ((size.w >> full) > 0 || (size.h >> full) > 0) ++full;
      ASSERT_EQ(img.mipLevels, full);
      // The last level is one texel of four bytes, so the pixels must end right after it, with
      // nothing left over from making the chain.
      ASSERT_EQ(img.pixels.size(), size_t(img.Level(0, full - 1) - img.pixels.data()) + 4);
      for (int level = 1; level < img.mipLevels; ++level) {
        const int w = img.LevelWidth(level - 1), h = img.LevelHeight(level - 1);
        // The expected values come from the decoded level above and not from the source bytes.
        // This lets JPEG, which loses detail, be held to exact results like the other formats.
        const uint8_t* above = img.Level(0, level - 1);
        const uint8_t* here = img.Level(0, level);
        for (int y = 0; y < img.LevelHeight(level); ++y)
          for (int x = 0; x < img.LevelWidth(level); ++x)
            for (int c = 0; c < 4; ++c) {
              // The clamp matters only for a side of one texel, where both indices become 0. With
              // w = 37 the level below is 18 wide, so x1 reaches at most 35 and column 36 is left
              // out.
              const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
              const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
              const int sum = above[(size_t(y0) * w + x0) * 4 + c] + above[(size_t(y0) * w + x1) * 4 + c] +
                              above[(size_t(y1) * w + x0) * 4 + c] + above[(size_t(y1) * w + x1) * 4 + c];
              // Adding 2 before the division rounds to nearest, with halves going up: a sum of 5
              // gives 1 and a sum of 6 gives 2. The indices take rows to follow each other without
              // padding.
              ASSERT_EQ(int(here[(size_t(y) * img.LevelWidth(level) + x) * 4 + c]), (sum + 2) / 4)
                  << "level " << level << " at " << x << "," << y << " channel " << c;
            }
      }
    }
  }
}

TEST(ImageRequest, CompressedFileKeepsItsBlocksAndGainsMips) {
  Bytes blocks;
  // A DXT1 block covers 4x4 texels in 8 bytes, so an 8x8 picture needs four. Both end colours are
  // 0xF800, low byte first, which is full red in 5:6:5, and the zero indices pick the first for
  // all texels.
  for (int i = 0; i < 4; ++i) Append(blocks, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});  // solid red
  Bytes dds = MakeDDS(8, 8, 0, 1, 0, FourCCFormat(VANT_FMT_DXT1), blocks);
  VANT_IMAGE_REQUEST req = LoaderRequest();
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(dds.data(), dds.size(), &req, &img)) << vantImageLastError();
  EXPECT_EQ(img.format, uint32_t(VANT_FMT_DXT1));
  ASSERT_EQ(img.mipLevels, 4);
  EXPECT_EQ(img.LevelSize(0), 32u);
  EXPECT_EQ(img.LevelSize(3), 8u);  // 1x1 still takes a whole block
  // The levels of 4x4, 2x2 and 1x1 take one block each, after the 32 bytes of the picture.
  EXPECT_EQ(img.pixels.size(), 32u + 3u * 8u);
  EXPECT_EQ(Bytes(img.pixels.begin(), img.pixels.begin() + 32), blocks);
  // Made levels decode to red too.
  for (int level = 1; level < 4; ++level) {
    // A made level is a single block, so its 8 bytes can be wrapped as a 1x1 file and read back by
    // the decoder, which spares the test a block decoder of its own.
    const uint8_t* block = img.Level(0, level);
    Bytes one(block, block + 8);
    Bytes file = MakeDDS(1, 1, 0, 1, 0, FourCCFormat(VANT_FMT_DXT1), one);
    VANT_IMAGE_REQUEST asBytes;
    asBytes.format = VANT_FMT_A8R8G8B8;
    vantImage decoded;
    ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), &asBytes, &decoded));
    EXPECT_EQ(ARGB(decoded, 0, 0, 0, 0), 0xFFFF0000u) << "level " << level;
  }
}

TEST(ImageRequest, FormatConversions) {
  Bytes png = PNGOf(2, 1, {0xFF00FF00, 0x80FF0000});
  // The sizes are for two texels: 4, 16, 8 and 4 bytes each in the uncompressed formats. The DXT
  // formats need one whole 16-byte block even for 2x1.
  struct Case { uint32_t format; size_t bytes; } cases[] = {
      {VANT_FMT_X8R8G8B8, 8}, {VANT_FMT_A32B32G32R32F, 32}, {VANT_FMT_A16B16G16R16F, 16},
      {VANT_FMT_R32F, 8}, {VANT_FMT_DXT5, 16}, {VANT_FMT_DXT3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    VANT_IMAGE_REQUEST req;
    req.format = c.format;
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), &req, &img)) << vantImageLastError();
    EXPECT_EQ(img.format, c.format);
    ASSERT_EQ(img.pixels.size(), c.bytes);
    // Back to bytes through a DDS of the converted pixels.
    Bytes dds = vantIsCompressedFormat(c.format)
                    ? MakeDDS(2, 1, 0, 1, 0, FourCCFormat(c.format), Bytes(img.pixels.begin(), img.pixels.end()))
                    : Bytes();
    if (c.format == VANT_FMT_X8R8G8B8) {
      // The source alpha of 0x80 must read as opaque once the format has no alpha.
      EXPECT_EQ(ARGB(img, 0, 0, 1, 0), 0xFFFF0000u);
    } else if (c.format == VANT_FMT_A32B32G32R32F) {
      EXPECT_FLOAT_EQ(FloatAt(img, 0, 1, 0, 0), 1.0f);
      EXPECT_FLOAT_EQ(FloatAt(img, 0, 1, 0, 3), 128.0f / 255.0f);
    } else if (c.format == VANT_FMT_A16B16G16R16F) {
      // A texel is four half floats in the order R, G, B, A, so bytes 2 and 3 are green, low byte
      // first.
      EXPECT_EQ(img.pixels[2], 0x00);  // first texel green 1.0 = 0x3C00
      EXPECT_EQ(img.pixels[3], 0x3C);
    } else if (c.format == VANT_FMT_R32F) {
      EXPECT_FLOAT_EQ(FloatAt(img, 0, 0, 0, 0), 0.0f);
    } else {
      VANT_IMAGE_REQUEST back;
      back.format = VANT_FMT_A8R8G8B8;
      vantImage decoded;
      ASSERT_TRUE(vantDecodeImage(dds.data(), dds.size(), &back, &decoded));
      EXPECT_EQ(ARGB(decoded, 0, 0, 0, 0), 0xFF00FF00u);
      uint32_t second = ARGB(decoded, 0, 0, 1, 0);
      EXPECT_EQ(second & 0xFFFFFF, 0xFF0000u);
      // DXT3 stores alpha in 4 bits, in steps of 17. The neighbours of 128 are 119 and 136, so a
      // distance of 9 accepts either one.
      EXPECT_NEAR(int(second >> 24), 0x80, 9);
    }
  }
}

TEST(ImageRequest, VolumeDepthRoundsUpAndCubeStaysSquare) {
  Bytes payload;
  // Slice z is grey 0x10 × (z + 1), so the last slice of the file reads 0x303030 and a swapped
  // slice would show.
  for (int z = 0; z < 3; ++z) Append(payload, Solid(0xFF000000u | 0x101010u * uint32_t(z + 1), 4));
  Bytes volume = MakeDDS(2, 2, 3, 1, kVolume, DDSPixelFormat(), payload);
  VANT_IMAGE_REQUEST req = LoaderRequest();
  req.mipLevels = 1;
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(volume.data(), volume.size(), &req, &img)) << vantImageLastError();
  EXPECT_EQ(img.depth, 4);
  EXPECT_EQ(ARGB(img, 0, 0, 1, 1, 2), 0xFF303030u);
  EXPECT_EQ(ARGB(img, 0, 0, 1, 1, 3), 0u);

  Bytes faces;
  // The face number goes into the blue byte, so faces in the wrong order are noticed.
  for (int f = 0; f < 6; ++f) Append(faces, Solid(0xFF000000u | uint32_t(f), 9));
  Bytes cube = MakeDDS(3, 3, 0, 1, kCubeAllFaces, DDSPixelFormat(), faces);
  // Starting from a new request brings back the default mip count, which was set to 1 for the
  // volume; the three levels expected below depend on it.
  req = LoaderRequest();
  req.height = 64;  // ignored: a cube's edge comes from the width
  ASSERT_TRUE(vantDecodeImage(cube.data(), cube.size(), &req, &img)) << vantImageLastError();
  EXPECT_EQ(img.kind, VANT_IMAGE_CUBE);
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 4);
  EXPECT_EQ(img.mipLevels, 3);
  // Texel (2,2) is the last one of the 3x3 picture inside the 4x4 face, so it still has the face's
  // colour and not padding.
  for (int f = 0; f < 6; ++f) EXPECT_EQ(ARGB(img, f, 0, 2, 2), 0xFF000000u | uint32_t(f));
}

// Each request keeps its default values except for one field, so a failure can be traced to that
// field. A refused request must leave the new image without pixels and set an error text, whose
// wording is not checked.
TEST(ImageRequest, RequestsThatCannotBeMetFail) {
  Bytes png = PNGOf(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF));
  struct Case { const char* name; VANT_IMAGE_REQUEST req; } cases[4];
  cases[0].name = "negative mip count";
  cases[0].req.mipLevels = -7;
  cases[1].name = "unknown format";
  cases[1].req.format = 12345;
  cases[2].name = "unknown filter";
  cases[2].req.filter = 99;
  cases[3].name = "side beyond the limit";
  cases[3].req.width = VANT_IMAGE_MAX_SIDE + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantImage img;
    EXPECT_FALSE(vantDecodeImage(png.data(), png.size(), &c.req, &img));
    EXPECT_TRUE(img.pixels.empty());
    EXPECT_STRNE(vantImageLastError(), "");
  }
}

}  // namespace
