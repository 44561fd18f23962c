// Decoding the files stb_image reads: sizes, formats, file formats and texels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ImageTestFiles.h"
#include "platform/image/vantImage.h"

namespace {

// 0xAARRGGBB to bytes R, G, B, A, as stb_image_write takes them.
void PushRGBA(Bytes& b, uint32_t argb, int comp) {
  // With one or two components the red byte serves as the grey level, and green and blue are
  // dropped. Alpha comes last for 2 and 4.
  uint8_t r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), bl = uint8_t(argb), a = uint8_t(argb >> 24);
  if (comp == 1) b.push_back(r);
  if (comp == 2) { b.push_back(r); b.push_back(a); }
  if (comp >= 3) { b.push_back(r); b.push_back(g); b.push_back(bl); }
  if (comp == 4) b.push_back(a);
}

// Channels, alpha included, are compared one by one because whole words mislead: 0x0100 and 0x00FF
// differ by 1 as numbers but by 255 in blue. The bytes become `int` first so that a difference can
// be negative.
bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

// A 2x2 GIF with a two-colour table (red, blue): red, blue / blue, red.
Bytes TinyGIF() {
  // Codes are packed from the low bit up. 4 (clear), 0, 1 and 1 take three bits each; by then
  // table entries 6 and 7 are filled, so 0 and 5 (end) take four. These 20 bits fit the three data
  // bytes 0x44, 0x02, 0x05. The 2 before the block length is the smallest code size GIF allows,
  // even for two colours.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,
             255, 0, 0, 0, 0, 255,                   // colour table
             0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,        // image descriptor
             2, 3, 0x44, 0x02, 0x05, 0, 0x3B};       // LZW codes 4 0 1 1 0 5, trailer
  return b;
}

Bytes TinyPPM() {
  std::string header = "P6\n2 1\n255\n";
  Bytes b(header.begin(), header.end());
  for (uint8_t v : {10, 20, 30, 200, 210, 220}) b.push_back(v);
  return b;
}

TEST(ImageFile, PngKeepsEveryTexelInBgraOrder) {
  // Alpha ranges from 0 to 255, and the third texel keeps its blue under zero alpha, so a decoder
  // that multiplied colour by alpha would be caught.
  const uint32_t texels[6] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x40123456, 0xFFFFFFFF, 0x01000000};
  Bytes rgba;
  for (uint32_t t : texels) PushRGBA(rgba, t, 4);
  Bytes png = WritePNG(3, 2, 4, rgba.data());

  VANT_IMAGE_INFO info;
  ASSERT_TRUE(DecodedInfo(png, &info));
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.depth, 1);
  EXPECT_EQ(info.mipLevels, 1);
  EXPECT_EQ(info.format, uint32_t(VANT_FMT_A8R8G8B8));
  EXPECT_EQ(info.resourceType, VANT_IMAGE_2D);
  EXPECT_EQ(info.fileFormat, VANT_IFF_PNG);

  vantImage img;
  ASSERT_TRUE(vantDecodeImage(png.data(), png.size(), nullptr, &img));
  EXPECT_EQ(img.kind, VANT_IMAGE_2D);
  EXPECT_EQ(img.format, uint32_t(VANT_FMT_A8R8G8B8));
  EXPECT_EQ(img.faces, 1);
  EXPECT_EQ(img.mipLevels, 1);
  // This one stops the test on failure, since the lines after it index into the pixels.
  ASSERT_EQ(img.pixels.size(), 3u * 2u * 4u);
  EXPECT_EQ(img.pixels[0], 0x00);  // first texel red: B, G, R, A
  EXPECT_EQ(img.pixels[2], 0xFF);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ARGB(img, 0, 0, i % 3, i / 3), texels[i]) << "texel " << i;
}

TEST(ImageFile, JpegDecodesWithItsColours) {
  // 16x8: the left 8x8 block red, the right one blue, so each block is flat.
  Bytes rgb;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) PushRGBA(rgb, x < 8 ? 0xFFFF0000 : 0xFF0000FF, 3);
  Bytes jpg = WriteJPG(16, 8, 3, rgb.data(), 100);

  vantImage img;
  VANT_IMAGE_INFO info;
  ASSERT_TRUE(vantDecodeImage(jpg.data(), jpg.size(), nullptr, &img, &info));
  EXPECT_EQ(info.fileFormat, VANT_IFF_JPG);
  EXPECT_EQ(img.width, 16);
  EXPECT_EQ(img.height, 8);
  EXPECT_EQ(img.format, uint32_t(VANT_FMT_X8R8G8B8));
  // Both samples lie inside their block, away from the edge at x = 8. The tolerance allows for the
  // rounding of a lossy format.
  EXPECT_TRUE(Near(ARGB(img, 0, 0, 3, 4), 0xFFFF0000, 12)) << std::hex << ARGB(img, 0, 0, 3, 4);
  EXPECT_TRUE(Near(ARGB(img, 0, 0, 12, 4), 0xFF0000FF, 12)) << std::hex << ARGB(img, 0, 0, 12, 4);
}

TEST(ImageFile, EachFileFormatIsRecognisedAndDecoded) {
  const uint32_t colour = 0xFF336699;
  // The temporary each call returns lives until the end of the full expression, so its `data()`
  // stays valid while the writer runs.
  auto image = [&](int comp) {
    Bytes b;
    for (int i = 0; i < 4 * 3; ++i) PushRGBA(b, colour, comp);
    return b;
  };
  // Grey is repeated into all three colours on decoding, which is why the table expects
  // 0x80666666.
  Bytes grey;  // 4x3 grey level 0x66 with alpha 0x80
  for (int i = 0; i < 12; ++i) { grey.push_back(0x66); grey.push_back(0x80); }
  struct Case {
    const char* name;
    Bytes file;
    vantImageFileFormat fileFormat;
    int width, height;
    uint32_t format;
    uint32_t firstTexel;
    int tolerance;
  } cases[] = {
      {"png rgb", WritePNG(4, 3, 3, image(3).data()), VANT_IFF_PNG, 4, 3, VANT_FMT_X8R8G8B8, colour, 0},
      {"png grey+alpha", WritePNG(4, 3, 2, grey.data()), VANT_IFF_PNG, 4, 3, VANT_FMT_A8R8G8B8, 0x80666666, 0},
      {"bmp", WriteBMP(4, 3, 3, image(3).data()), VANT_IFF_BMP, 4, 3, VANT_FMT_X8R8G8B8, colour, 0},
      {"tga", WriteTGA(4, 3, 4, image(4).data()), VANT_IFF_TGA, 4, 3, VANT_FMT_A8R8G8B8, colour, 0},
      {"jpg", WriteJPG(4, 3, 3, image(3).data(), 100), VANT_IFF_JPG, 4, 3, VANT_FMT_X8R8G8B8, colour, 6},
      {"gif", TinyGIF(), VANT_IFF_GIF, 2, 2, VANT_FMT_A8R8G8B8, 0xFFFF0000, 0},
      {"ppm", TinyPPM(), VANT_IFF_PPM, 2, 1, VANT_FMT_X8R8G8B8, 0xFF0A141E, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file would mean the writer failed; stopping here keeps that from looking like a
    // decoder fault.
    ASSERT_FALSE(c.file.empty());
    VANT_IMAGE_INFO info;
    ASSERT_TRUE(DecodedInfo(c.file, &info)) << vantImageLastError();
    EXPECT_EQ(info.fileFormat, c.fileFormat);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.format, c.format);
    vantImage img;
    ASSERT_TRUE(vantDecodeImage(c.file.data(), c.file.size(), nullptr, &img)) << vantImageLastError();
    EXPECT_EQ(img.format, info.format);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    EXPECT_EQ(img.pixels.size(), size_t(c.width) * c.height * 4);
    EXPECT_TRUE(Near(ARGB(img, 0, 0, 0, 0), c.firstTexel, c.tolerance)) << std::hex << ARGB(img, 0, 0, 0, 0);
  }
}

TEST(ImageFile, GifAndPpmTexelsFollowTheirRows) {
  Bytes gif = TinyGIF();
  vantImage img;
  ASSERT_TRUE(vantDecodeImage(gif.data(), gif.size(), nullptr, &img));
  // The rows mirror each other, so an image read upside down or with its columns swapped would
  // have red here.
  EXPECT_EQ(ARGB(img, 0, 0, 1, 0), 0xFF0000FFu);
  EXPECT_EQ(ARGB(img, 0, 0, 0, 1), 0xFF0000FFu);
  EXPECT_EQ(ARGB(img, 0, 0, 1, 1), 0xFFFF0000u);
  Bytes ppm = TinyPPM();
  ASSERT_TRUE(vantDecodeImage(ppm.data(), ppm.size(), nullptr, &img));
  EXPECT_EQ(ARGB(img, 0, 0, 1, 0), 0xFFC8D2DCu);
}

TEST(ImageFile, HdrDecodesToFloats) {
  // Narrow files are written flat, files 8 or more wide with run-length scanlines.
  for (int width : {2, 16}) {
    SCOPED_TRACE(width);
    // Red is constant, green grows with x and blue with y, so runs of equal bytes and changing
    // ones both occur, and swapped axes or channels show up.
    std::vector<float> rgb;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x)
        for (float v : {2.0f, 0.5f + x / 4.0f, 0.25f * y}) rgb.push_back(v);
    Bytes hdr = WriteHDR(width, 2, 3, rgb.data());
    vantImage img;
    VANT_IMAGE_INFO info;
    ASSERT_TRUE(vantDecodeImage(hdr.data(), hdr.size(), nullptr, &img, &info)) << vantImageLastError();
    EXPECT_EQ(info.fileFormat, VANT_IFF_HDR);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(img.format, uint32_t(VANT_FMT_A32B32G32R32F));
    // Four floats a texel make 16 bytes, though the file holds only three channels.
    ASSERT_EQ(img.pixels.size(), size_t(width) * 2 * 16);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          float want = rgb[(size_t(y) * width + x) * 3 + c];
          const uint8_t* p = TexelAt(img, 0, 0, x, y);
          float got;
          // The pixels are a byte array, so the float is copied out instead of being read through
          // a cast pointer.
          std::memcpy(&got, p + 4 * c, 4);
          // Radiance texels share one exponent among 8-bit mantissas, so the allowed error grows
          // with the value: 2.0 may be off by about 0.031. The small constant keeps the tolerance
          // above zero for the blue of row 0, which is 0.
          EXPECT_NEAR(got, want, want / 64 + 1e-6) << x << "," << y << "," << c;
        }
      }
    // The file has no alpha; the decoder fills in 1.
    EXPECT_FLOAT_EQ(FloatAt(img, 0, 0, 0, 3), 1.0f);
  }
}

}  // namespace
