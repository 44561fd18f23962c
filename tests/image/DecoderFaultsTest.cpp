// Inputs that once broke the decoder (kept from fuzzing in fuzz/regressions/image)
// and the limits that now refuse their kind: PNM headers the 8-bit reader
// cannot take, files claiming far more texels than they hold, and JPEG files,
// which libjpeg reads with every table checked.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImageTestFiles.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABWriter.h"
#include "platform/image/vantImage.h"

namespace {

std::string RegressionDir() {
  std::string here = __FILE__;  // <repo>/tests/image/DecoderFaultsTest.cpp
  return here.substr(0, here.rfind("/tests/image/")) + "/fuzz/regressions/image";
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Decoding fails with a reason and an empty image, or gives an image whose
// pixels match its size.
void ExpectCleanOutcome(const Bytes& file) {
  vantImage img;
  if (vantDecodeImage(file.data(), file.size(), nullptr, &img)) {
    EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * 4);
  } else {
    EXPECT_TRUE(img.pixels.empty());
    EXPECT_STRNE(vantImageLastError(), "");
  }
}

TEST(DecoderFaults, EveryRegressionInputIsHandledCleanly) {
  DIR* dir = opendir(RegressionDir().c_str());
  ASSERT_NE(dir, nullptr) << RegressionDir();
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(RegressionDir() + "/" + name);
    ASSERT_FALSE(file.empty());
    ExpectCleanOutcome(file);
    VANT_IMAGE_REQUEST request;
    request.mipLevels = VANT_IMAGE_DEFAULT;
    request.width = request.height = VANT_IMAGE_DEFAULT;
    vantImage img;
    if (!vantDecodeImage(file.data(), file.size(), &request, &img)) {
      EXPECT_TRUE(img.pixels.empty());
    }
  }
  // The ones whose fault was a refusal that did not happen.
  for (const char* refused : {"pnm-16-bit-overflow.pgm", "pnm-integer-overflow.pgm", "tga-rle-huge-claim.tga",
                              "jpeg-huffman-table-overflow-1.jpg"}) {
    SCOPED_TRACE(refused);
    const Bytes file = ReadFile(RegressionDir() + "/" + refused);
    vantImage img;
    EXPECT_FALSE(vantDecodeImage(file.data(), file.size(), nullptr, &img));
  }
}

TEST(DecoderFaults, PnmHeadersTheReaderCannotTakeAreRefused) {
  struct Case {
    const char* header;
    bool reads;
  } cases[] = {
      {"P5\n2 1\n255\n", true},
      {"P5 000000002 # nine digits\n1 255\n", true},
      {"P5\n0000000002 1\n255\n", false},  // ten digits
      {"P5\n2 1\n99999999999999999999\n", false},
      {"P5\n2 1\n256\n", false},    // 16-bit samples
      {"P6\n2 1\n65535\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Bytes file = Text(c.header);
    Append(file, Bytes(12, 0x40));  // enough samples for 2 x 1 at up to 6 bytes a texel
    vantImage img;
    EXPECT_EQ(vantDecodeImage(file.data(), file.size(), nullptr, &img), c.reads) << vantImageLastError();
    if (c.reads) {
      EXPECT_EQ(img.width, 2);
    }
  }
}

void PutBigEndian(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

// A PNG chunk: length, type, data and CRC.
void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
  PutBigEndian(png, uint32_t(data.size()));
  Bytes body(type, type + 4);
  Append(body, data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : body) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  Append(png, body);
  PutBigEndian(png, ~crc);
}

// A PNG of the given scanlines (bit depth, colour type and interlacing as
// given), deflated at zlib's best.
Bytes PngOf(int width, int height, uint8_t depth, uint8_t colour, bool interlaced, const Bytes& scanlines) {
  std::vector<unsigned char> stream = kelZABPackBlock(scanlines.data(), scanlines.size());
  kelZABMaskBlock(stream.data());  // the archive's mask undone: a plain zlib stream
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian(header, uint32_t(width));
  PutBigEndian(header, uint32_t(height));
  Append(header, {depth, colour, 0, 0, uint8_t(interlaced ? 1 : 0)});  // deflate, adaptive filters
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", Bytes(stream.begin(), stream.end()));
  AppendChunk(png, "IEND", {});
  return png;
}

// A black one-bit grey PNG: the densest PNG there is (about 1000 bytes of
// scanlines a byte of file, deflate's ceiling being 1032).
Bytes DensestPng(int side) {
  Bytes scanlines;
  for (int y = 0; y < side; ++y) Append(scanlines, Bytes(1 + size_t(side + 7) / 8, 0));
  return PngOf(side, side, 1, 0, false, scanlines);
}

// An 8-bit RGB (3) or RGBA (4) PNG of `texels`, its rows unfiltered, Adam7
// interlaced or not; `rows` cuts the stream after that many scanlines (of the
// whole picture when not interlaced), as a file cut short would be.
Bytes RawPng(int width, int height, int channels, const Bytes& texels, bool interlaced, int rows = -1) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const Pass whole[] = {{0, 0, 1, 1}};
  Bytes scanlines;
  int written = 0;
  for (const Pass& pass : interlaced ? std::vector<Pass>(adam7, adam7 + 7) : std::vector<Pass>(whole, whole + 1)) {
    if (pass.x0 >= width) continue;  // a pass without columns has no rows either
    for (int y = pass.y0; y < height; y += pass.dy) {
      if (rows >= 0 && written++ >= rows) break;
      scanlines.push_back(0);
      for (int x = pass.x0; x < width; x += pass.dx)
        for (int c = 0; c < channels; ++c) scanlines.push_back(texels[(size_t(y) * width + x) * channels + c]);
    }
  }
  return PngOf(width, height, 8, uint8_t(channels == 4 ? 6 : 2), interlaced, scanlines);
}

// PNG rows are decoded and turned into B, G, R, A one at a time, interlaced
// pictures whole: both give the same texels, and a file cut short in its rows
// is refused either way.
TEST(DecoderFaults, PngReadsTheSameInterlacedOrNotAndCutShortIsRefused) {
  const int width = 13, height = 10;
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    Bytes texels(size_t(width) * height * channels);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 37 + 11);
    Bytes expected;  // B, G, R, A; 255 for an opaque picture
    for (int t = 0; t < width * height; ++t) {
      const uint8_t* texel = &texels[size_t(t) * channels];
      Append(expected, {texel[2], texel[1], texel[0], channels == 4 ? texel[3] : uint8_t(255)});
    }
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(interlaced ? "interlaced" : "rows in order");
      const Bytes file = RawPng(width, height, channels, texels, interlaced);
      vantImage image;
      ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &image)) << vantImageLastError();
      EXPECT_EQ(image.format, channels == 4 ? VANT_FMT_A8R8G8B8 : VANT_FMT_X8R8G8B8);
      EXPECT_TRUE(Bytes(image.pixels.begin(), image.pixels.end()) == expected);

      const Bytes cut = RawPng(width, height, channels, texels, interlaced, 4);
      vantImage none;
      EXPECT_FALSE(vantDecodeImage(cut.data(), cut.size(), nullptr, &none));
      EXPECT_EQ(std::string(vantImageLastError()).rfind("damaged PNG file: ", 0), 0u) << vantImageLastError();
      EXPECT_TRUE(none.pixels.empty());
    }
  }
}

// A run-length grey TGA claiming width x height, with `data` after its header.
Bytes RleGreyTga(int width, int height, const Bytes& data) {
  Bytes b = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 8, 0};
  Append(b, data);
  return b;
}

// Files that claim far more texels than their bytes can encode are refused;
// flat pictures, which compress best, stay on the near side of the bound.
TEST(DecoderFaults, HugeClaimsOfTinyFilesAreRefusedAndFlatPicturesRead) {
  // 128 grey texels a packet of 2 bytes: a run-length file at its densest.
  Bytes packets;
  for (int i = 0; i < 64; ++i) Append(packets, {0xFF, 0x5A});
  struct Case {
    const char* name;
    Bytes file;
    bool reads;
  } cases[] = {
      {"tga as dense as run-length coding gets", RleGreyTga(128, 64, packets), true},
      {"tga claiming four times what it holds", RleGreyTga(256, 128, packets), false},
      {"tga claiming 16384 x 16384 in 146 bytes", RleGreyTga(16384, 16384, packets), false},
      {"bmp claiming 16384 x 16384", [] { Bytes b = WriteBMP(4, 4, 3, Bytes(48, 1).data());
                                          Put32(b, 18, 16384); Put32(b, 22, 16384); return b; }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantImage img;
    EXPECT_EQ(vantDecodeImage(c.file.data(), c.file.size(), nullptr, &img), c.reads) << vantImageLastError();
    if (!c.reads) {
      EXPECT_STREQ(vantImageLastError(), "image claims more pixels than its file holds");
    }
  }

  // Flat 2048 x 2048 pictures: PNG (deflate) and JPEG (one code a block).
  const int side = 2048;
  Bytes rgb;
  rgb.reserve(size_t(side) * side * 3);
  for (int i = 0; i < side * side; ++i) Append(rgb, {0x33, 0x66, 0x99});
  for (const Bytes& file : {WritePNG(side, side, 3, rgb.data()), WriteJPG(side, side, 3, rgb.data(), 90)}) {
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(file.data(), file.size(), nullptr, &img)) << vantImageLastError();
    EXPECT_EQ(img.width, side);
    EXPECT_EQ(img.height, side);
  }

  // The densest PNG reads; claiming twice its height, it is refused.
  Bytes dense = DensestPng(4096);
  {
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(dense.data(), dense.size(), nullptr, &img)) << vantImageLastError();
    EXPECT_EQ(ARGB(img, 0, 0, 4095, 4095), 0xFF000000u);
    dense[20 + 2] = 0x20;  // height 8192
    EXPECT_FALSE(vantDecodeImage(dense.data(), dense.size(), nullptr, &img));
    EXPECT_STREQ(vantImageLastError(), "image claims more pixels than its file holds");
  }

  // A PNG whose header is patched to claim 16384 x 16384 keeps its 2048 x 2048 data.
  Bytes big = WritePNG(side, side, 3, rgb.data());
  for (size_t at : {size_t(16), size_t(20)}) {
    big[at] = 0;
    big[at + 1] = 0;
    big[at + 2] = 0x40;
    big[at + 3] = 0;
  }
  vantImage img;
  EXPECT_FALSE(vantDecodeImage(big.data(), big.size(), nullptr, &img));
  EXPECT_STREQ(vantImageLastError(), "image claims more pixels than its file holds");
}

TEST(DecoderFaults, JpegGreyAndColourDecodeAndDamageIsReported) {
  Bytes grey(16 * 16, 0x80);
  const Bytes greyJpg = WriteJPG(16, 16, 1, grey.data(), 95);
  vantImage img;
  VANT_IMAGE_INFO info;
  ASSERT_TRUE(vantDecodeImage(greyJpg.data(), greyJpg.size(), nullptr, &img, &info)) << vantImageLastError();
  EXPECT_EQ(info.format, uint32_t(VANT_FMT_X8R8G8B8));
  const uint32_t texel = ARGB(img, 0, 0, 7, 9);
  for (int shift : {0, 8, 16}) EXPECT_NEAR(int((texel >> shift) & 0xFF), 0x80, 3) << std::hex << texel;
  EXPECT_EQ(texel >> 24, 0xFFu);

  // The scan's Huffman tables replaced by zeros: no codes at all.
  Bytes damaged = greyJpg;
  for (size_t i = 0; i + 4 < damaged.size(); ++i)
    if (damaged[i] == 0xFF && damaged[i + 1] == 0xC4) {
      const size_t length = size_t(damaged[i + 2]) << 8 | damaged[i + 3];
      std::fill(damaged.begin() + long(i) + 5, damaged.begin() + long(std::min(i + 2 + length, damaged.size())), 0);
    }
  EXPECT_FALSE(vantDecodeImage(damaged.data(), damaged.size(), nullptr, &img));
  EXPECT_EQ(std::string(vantImageLastError()).rfind("damaged JPEG file: ", 0), 0u) << vantImageLastError();
  EXPECT_TRUE(img.pixels.empty());
}

}  // namespace
