// Damaged and hostile image data fails cleanly: false, an empty image and a
// reason, never a crash or a read out of bounds (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <string>

#include "ImageTestFiles.h"
#include "platform/image/vantImage.h"

namespace {

// Each step multiplies and adds modulo 2^32, so one seed gives the same bytes on every run and a
// failing case can be repeated. The top byte is taken because the low bits of such a sequence
// repeat soon: with an odd factor and an odd addend, the lowest merely alternates.
Bytes Pseudorandom(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = uint8_t(seed >> 24);
  }
  return b;
}

// The bytes depend on nothing but the loop index, which lets the table below call this twice, once
// for the file and once for the size to halve.
Bytes SmallPNG() {
  Bytes rgba(16 * 16 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
  return WritePNG(16, 16, 4, rgba.data());
}

Bytes SmallJPG() {
  Bytes rgb(16 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
  return WriteJPG(16, 16, 3, rgb.data(), 90);
}

// A JPEG whose first Huffman table claims 16 × 255 codes (at most 256 exist).
Bytes JPGWithOversizedHuffmanTable() {
  Bytes b = SmallJPG();
  // After the marker FF C4 come two length bytes and one table number, so the 16 code counts begin
  // at i + 5. The loop bound keeps all 16 writes inside the file.
  for (size_t i = 0; i + 5 + 16 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC4) {
      for (size_t k = 0; k < 16; ++k) b[i + 5 + k] = 255;
      break;
    }
  return b;
}

Bytes SmallBMP() {
  // Five texels of three bytes make 15, so each stored row carries a padding byte up to a multiple
  // of four.
  Bytes rgb(5 * 3 * 3, 0x42);
  return WriteBMP(5, 3, 3, rgb.data());
}

// A Radiance file with the given size line (none when empty) and data.
Bytes HDRFile(const std::string& sizeLine, const Bytes& data) {
  // The blank line ends the header. With an empty `sizeLine`, `data` follows it directly and no
  // size is ever stated.
  std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  if (!sizeLine.empty()) text += sizeLine + "\n";
  Bytes b(text.begin(), text.end());
  Append(b, data);
  return b;
}

// `caps2` sets what the header claims and `faces` only how much data follows, so the two can
// disagree. A face has levels of 4 x 4, 2 x 2 and 1 x 1, or 21 texels; six faces need 126 and five
// supply 105.
Bytes CubeDDS(uint32_t caps2, int faces) {
  return MakeDDS(4, 4, 0, 3, caps2, DDSPixelFormat(), Solid(0xFF336699, size_t(faces) * (16 + 4 + 1)));
}

// The top level takes 2 x 2 blocks of 16 bytes in each of two slices, 128 bytes; the 4 x 4 x 1
// level adds one block, 144 in all.
Bytes DXT5Volume() {
  return MakeDDS(8, 8, 2, 2, kVolume, FourCCFormat(VANT_FMT_DXT5), Bytes(4 * 16 * 2 + 16, 0x5A));
}

Bytes Patched(Bytes b, size_t at, uint32_t v) {
  Put32(b, at, v);
  return b;
}

// PNG stores its sizes high byte first: 100000 goes in as 00 01 86 A0. Width is at offset 16 and
// height at 20, after the signature and the chunk's length and type. `at` + 3 must lie within the
// file.
Bytes BigEndianPatched(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
  return b;
}

Bytes Cut(Bytes b, size_t n) {
  // The minimum stops `resize` from lengthening a short file with zeros.
  b.resize(std::min(b.size(), n));
  return b;
}

// True means refused. The checks inside do not end the test, so the caller gets its answer even
// when the reason or the empty image is missing.
bool DecodeFails(const Bytes& file) {
  vantImage img;
  bool ok = vantDecodeImage(file.data(), file.size(), nullptr, &img);
  if (!ok) {
    EXPECT_TRUE(img.pixels.empty());
    EXPECT_STRNE(vantImageLastError(), "");
  }
  return !ok;
}

TEST(HostileInput, EachCaseFailsCleanly) {
  const DDSPixelFormat argb;
  const DDSPixelFormat dxt1 = FourCCFormat(VANT_FMT_DXT1);
  // Red would need bits 16 to 23, which a 16-bit texel lacks. The 8 bytes given are enough for 2 x
  // 2 such texels, so missing data is not what makes this case fail.
  DDSPixelFormat wideMask;
  wideMask.bits = 16;
  wideMask.r = 0xFF0000;
  DDSPixelFormat oddBits;
  oddBits.bits = 12;
  // Data sizes are picked to fall short by a known amount: the 4 x 4 x 4 volume needs 64 texels
  // and has 48, three slices; the flat 2 x 2 Radiance file needs 16 bytes and has 15. The 16384 x
  // 16384 float image would take 4 GiB at 16 bytes a texel.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"zero length", {}},
      {"dds magic cut", {'D', 'D', 'S'}},
      {"dds header truncated", Cut(MakeDDS(4, 4, 0, 1, 0, argb, {}), 60)},
      {"dds header one byte short", Cut(MakeDDS(4, 4, 0, 1, 0, argb, {}), 127)},
      {"dds header size lies", Patched(MakeDDS(4, 4, 0, 1, 0, argb, Solid(0, 16)), 4, 100)},
      {"dds pixel format size lies", Patched(MakeDDS(4, 4, 0, 1, 0, argb, Solid(0, 16)), 76, 0)},
      {"dds zero width", MakeDDS(0, 4, 0, 1, 0, argb, {})},
      {"dds huge width", MakeDDS(1u << 20, 4, 0, 1, 0, argb, Solid(0, 64))},
      {"dds width 2^32-1", MakeDDS(0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, dxt1, {})},
      {"dds float image beyond the memory bound",
       MakeDDS(16384, 16384, 0, 1, 0, FourCCFormat(VANT_FMT_A32B32G32R32F), {})},
      {"dds huge volume", MakeDDS(16384, 16384, 16384, 1, kVolume, dxt1, {})},
      {"dds pixels missing", MakeDDS(8, 8, 0, 1, 0, dxt1, Bytes(16, 0))},
      {"dds mips missing", MakeDDS(4, 4, 0, 3, 0, argb, Solid(0, 16))},
      {"dds mip count beyond the chain", MakeDDS(4, 4, 0, 40, 0, argb, Solid(0, 64))},
      {"dds volume slices missing", MakeDDS(4, 4, 4, 1, kVolume, argb, Solid(0, 48))},
      {"dds volume without depth", MakeDDS(4, 4, 0, 1, kVolume, argb, Solid(0, 16))},
      {"dds cube lacks a face", CubeDDS(kCubeAllFaces & ~0x8000u, 6)},
      {"dds cube data for five faces", CubeDDS(kCubeAllFaces, 5)},
      {"dds cube not square", MakeDDS(4, 2, 0, 1, kCubeAllFaces, argb, Solid(0, 48))},
      {"dds cube and volume", MakeDDS(4, 4, 2, 1, kCubeAllFaces | kVolume, argb, Solid(0, 200))},
      {"dds masks beyond bit count", MakeDDS(2, 2, 0, 1, 0, wideMask, Bytes(8, 0))},
      {"dds odd bit count", MakeDDS(2, 2, 0, 1, 0, oddBits, Bytes(8, 0))},
      {"dds unknown four-character code", MakeDDS(4, 4, 0, 1, 0, FourCCFormat(FourCC("ATI2")), Bytes(16, 0))},
      {"dds extension truncated", Cut(MakeDDS10(4, 4, 1, 1, 71, 3, 0, 1, {}), 140)},
      {"dds extension array", MakeDDS10(4, 4, 1, 1, 71, 3, 0, 2, Bytes(16, 0))},
      {"dds extension unknown format", MakeDDS10(4, 4, 1, 1, 999, 3, 0, 1, Bytes(64, 0))},
      {"dds extension 1d", MakeDDS10(4, 1, 1, 1, 28, 2, 0, 1, Bytes(16, 0))},
      {"dds magic then noise", [] { Bytes b = {'D', 'D', 'S', ' '}; Append(b, Pseudorandom(300, 7)); return b; }()},
      {"hdr beyond the memory bound", HDRFile("-Y 16000 +X 16000", {})},
      {"hdr header alone", HDRFile("", {})},
      {"hdr size line damaged", HDRFile("-Y 4 +X", {})},
      {"hdr run of length zero", HDRFile("-Y 1 +X 8", {2, 2, 0, 8, 0, 0, 0, 0})},
      {"hdr run past the scanline", HDRFile("-Y 1 +X 8", {2, 2, 0, 8, 128 + 9, 1})},
      {"hdr scanline length lies", HDRFile("-Y 1 +X 8", {2, 2, 0, 9, 128 + 8, 1})},
      {"hdr flat data truncated", HDRFile("-Y 2 +X 2", Bytes(15, 0x80))},
      {"random bytes", Pseudorandom(4096, 12345)},
      {"png cut in half", Cut(SmallPNG(), SmallPNG().size() / 2)},
      {"png huge width", BigEndianPatched(SmallPNG(), 16, 100000)},
      {"png height beyond the side limit", BigEndianPatched(BigEndianPatched(SmallPNG(), 16, 16384), 20, 16385)},
      {"jpeg cut before its frame", Cut(SmallJPG(), 20)},
      {"jpeg huffman table too large", JPGWithOversizedHuffmanTable()},
      {"bmp huge width", Patched(SmallBMP(), 18, 0x7FFFFFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(DecodeFails(c.file));
  }
  vantImage img;
  // A null pointer with a length cannot be expressed as `Bytes`, hence a call outside the table.
  EXPECT_FALSE(vantDecodeImage(nullptr, 100, nullptr, &img));
}

// Every prefix of a valid DDS file is refused; every prefix of the other
// formats either fails or yields a consistent image.
TEST(HostileInput, EveryTruncationIsSafe) {
  struct Case { const char* name; Bytes file; bool dds; } cases[] = {
      {"cube", CubeDDS(kCubeAllFaces, 6), true},
      {"dxt5 volume", DXT5Volume(), true},
      {"png", SmallPNG(), false},
      {"jpeg", SmallJPG(), false},
      {"bmp", SmallBMP(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantImage img;
    // The whole file must decode first; otherwise refusing its prefixes would prove nothing.
    ASSERT_TRUE(vantDecodeImage(c.file.data(), c.file.size(), nullptr, &img));
    for (size_t n = 0; n < c.file.size(); ++n) {
      // The prefix gets an allocation of its own, so a read beyond it leaves the buffer and
      // AddressSanitizer can see it. Passing the full file with a smaller length would hide that.
      Bytes cut(c.file.begin(), c.file.begin() + n);
      bool ok = vantDecodeImage(cut.data(), cut.size(), nullptr, &img);
      if (c.dds) {
        EXPECT_FALSE(ok) << "length " << n;
      }
      if (ok) {
        EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * 4) << "length " << n;
      }
    }
  }
}

// Overwriting any header byte of a DDS file never yields an image whose pixels
// disagree with its stated layout.
TEST(HostileInput, HeaderBytesOverwritten) {
  for (const Bytes& file : {CubeDDS(kCubeAllFaces, 6), DXT5Volume()}) {
    // Offsets 0 to 3 hold the magic and stay intact, so the bytes are still taken for DDS; the
    // header's 124 bytes end at 128.
    for (size_t at = 4; at < 128; ++at)
      for (uint8_t value : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x7F), uint8_t(0xFF)}) {
        Bytes b = file;
        b[at] = value;
        vantImage img;
        VANT_IMAGE_REQUEST req;
        req.mipLevels = VANT_IMAGE_DEFAULT;
        if (!vantDecodeImage(b.data(), b.size(), &req, &img)) continue;
        // The size is rebuilt from the layout the image itself reports. For the unaltered cube at
        // 4 bytes a texel that is 64 + 16 + 4 = 84 bytes a face, 504 for six.
        size_t expected = 0;
        for (int level = 0; level < img.mipLevels; ++level) expected += img.LevelSize(level);
        EXPECT_EQ(img.pixels.size(), expected * size_t(img.faces)) << "byte " << at << " = " << int(value);
      }
  }
}

}  // namespace
