// Our DDS reader: the 124-byte header, the optional DXT10 extension, pixel
// formats by four-character code or by bit masks, 2D, cube (all six faces) and
// volume images with their mip chains. Every size is checked against the data
// before anything is read.
#include <algorithm>
#include <cstring>

#include "platform/image/vantImageCodec.h"

namespace {

// Pixel data starts at 4 + 124 = 128, or at 148 when the DXT10 extension follows the header.
constexpr size_t kMagicSize = 4;
constexpr size_t kHeaderSize = 124;
constexpr size_t kDX10Size = 20;

// Header flags and capabilities.
constexpr uint32_t kPfAlphaPixels = 0x1;
// Marks a file that holds alpha alone, whereas kPfAlphaPixels marks alpha stored beside colour.
constexpr uint32_t kPfAlpha = 0x2;
constexpr uint32_t kPfFourCC = 0x4;
constexpr uint32_t kPfRGB = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;
constexpr uint32_t kCaps2Cubemap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;  // +X, -X, +Y, -Y, +Z, -Z
constexpr uint32_t kCaps2Volume = 0x200000;

// Puts the first character in the lowest byte, so the result compares directly with Read32 of the
// same four bytes in the file.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// DXGI format numbers of the DXT10 extension that we read.
enum : uint32_t {
  // The typeless and sRGB variants end up in the same layout as the plain ones, so the decoded
  // image does not tell them apart.
  kDxgiR32G32B32A32Float = 2,
  kDxgiR16G16B16A16Float = 10,
  kDxgiR32G32Float = 16,
  kDxgiR8G8B8A8Typeless = 27,
  kDxgiR8G8B8A8Unorm = 28,
  kDxgiR8G8B8A8UnormSrgb = 29,
  kDxgiR16G16Float = 34,
  kDxgiR32Float = 41,
  kDxgiR16Float = 54,
  kDxgiBC1Typeless = 70,
  kDxgiBC1Unorm = 71,
  kDxgiBC1UnormSrgb = 72,
  kDxgiBC2Typeless = 73,
  kDxgiBC2Unorm = 74,
  kDxgiBC2UnormSrgb = 75,
  kDxgiBC3Typeless = 76,
  kDxgiBC3Unorm = 77,
  kDxgiBC3UnormSrgb = 78,
  kDxgiB8G8R8A8Unorm = 87,
  kDxgiB8G8R8X8Unorm = 88,
  kDxgiB8G8R8A8Typeless = 90,
  kDxgiB8G8R8A8UnormSrgb = 91,
  kDxgiB8G8R8X8Typeless = 92,
  kDxgiB8G8R8X8UnormSrgb = 93,
};
constexpr uint32_t kDX10Texture2D = 3;
constexpr uint32_t kDX10Texture3D = 4;
constexpr uint32_t kDX10MiscCube = 0x4;

// Builds the value byte by byte, so `p` needs no alignment. The casts come before the shifts
// because p[3] << 24 could overflow a signed int.
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// How the texels of the file are stored and what they become.
struct PixelLayout {
  uint32_t format = VANT_FMT_UNKNOWN;  // the decoded format
  bool copy = false;                   // stored exactly as decoded (X8R8G8B8: alpha forced to 255)
  // Stays 0 for compressed formats, so test for those before computing sizes from it.
  int bytesPerTexel = 0;               // uncompressed files
  bool luminance = false;              // the red mask holds a grey level
  uint32_t masks[4] = {0, 0, 0, 0};    // red, green, blue, alpha (masked files)
};

// Everything the header says, checked.
struct Header {
  // depth and faces keep their 1 unless the image is a volume or a cube, so size products need no
  // special case.
  int width = 0, height = 0, depth = 1, faces = 1, mips = 1;
  vantImageKind kind = VANT_IMAGE_2D;
  PixelLayout layout;
  size_t dataOffset = 0;
};

// The code from the file is compared with the VANT_FMT constants themselves, so these constants
// must keep the numbers that DDS files use for the float formats.
bool LayoutFromFloatCode(uint32_t code, PixelLayout* layout) {
  switch (code) {
    case VANT_FMT_R16F:
    case VANT_FMT_G16R16F:
    case VANT_FMT_A16B16G16R16F:
    case VANT_FMT_R32F:
    case VANT_FMT_G32R32F:
    case VANT_FMT_A32B32G32R32F:
      layout->format = code;
      layout->copy = true;
      layout->bytesPerTexel = vantImageTexelSize(code);
      return true;
    default:
      return false;
  }
}

void SetCompressed(uint32_t format, PixelLayout* layout) {
  layout->format = format;
  layout->copy = true;
}

// The masks apply to a texel read low byte first, so a blue mask of 0xFF means blue is the first
// byte. An alpha mask of 0 selects X8R8G8B8, which decodes as opaque.
void SetMasked(int bytes, uint32_t r, uint32_t g, uint32_t b, uint32_t a, PixelLayout* layout) {
  layout->bytesPerTexel = bytes;
  layout->masks[0] = r;
  layout->masks[1] = g;
  layout->masks[2] = b;
  layout->masks[3] = a;
  layout->format = a ? VANT_FMT_A8R8G8B8 : VANT_FMT_X8R8G8B8;
  // Bytes B, G, R, (A or X) are already the decoded layout.
  layout->copy = bytes == 4 && r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF &&
                 (a == 0xFF000000 || a == 0);
}

bool LayoutFromDXGI(uint32_t dxgi, PixelLayout* layout) {
  switch (dxgi) {
    case kDxgiBC1Typeless: case kDxgiBC1Unorm: case kDxgiBC1UnormSrgb:
      SetCompressed(VANT_FMT_DXT1, layout);
      return true;
    case kDxgiBC2Typeless: case kDxgiBC2Unorm: case kDxgiBC2UnormSrgb:
      SetCompressed(VANT_FMT_DXT3, layout);
      return true;
    case kDxgiBC3Typeless: case kDxgiBC3Unorm: case kDxgiBC3UnormSrgb:
      SetCompressed(VANT_FMT_DXT5, layout);
      return true;
    case kDxgiR8G8B8A8Typeless: case kDxgiR8G8B8A8Unorm: case kDxgiR8G8B8A8UnormSrgb:
      // Red is in the first byte here, so SetMasked leaves `copy` false and ConvertLevel reorders
      // each texel.
      SetMasked(4, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, layout);
      return true;
    case kDxgiB8G8R8A8Unorm: case kDxgiB8G8R8A8Typeless: case kDxgiB8G8R8A8UnormSrgb:
      SetMasked(4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, layout);
      return true;
    case kDxgiB8G8R8X8Unorm: case kDxgiB8G8R8X8Typeless: case kDxgiB8G8R8X8UnormSrgb:
      SetMasked(4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, layout);
      return true;
    case kDxgiR32G32B32A32Float: return LayoutFromFloatCode(VANT_FMT_A32B32G32R32F, layout);
    case kDxgiR16G16B16A16Float: return LayoutFromFloatCode(VANT_FMT_A16B16G16R16F, layout);
    case kDxgiR32G32Float: return LayoutFromFloatCode(VANT_FMT_G32R32F, layout);
    case kDxgiR16G16Float: return LayoutFromFloatCode(VANT_FMT_G16R16F, layout);
    case kDxgiR32Float: return LayoutFromFloatCode(VANT_FMT_R32F, layout);
    case kDxgiR16Float: return LayoutFromFloatCode(VANT_FMT_R16F, layout);
    default:
      return false;
  }
}

// The pixel format block of the header (32 bytes at `pf`).
bool LayoutFromPixelFormat(const uint8_t* pf, PixelLayout* layout) {
  if (Read32(pf) != 32) return vantImageFail("DDS pixel format block has a wrong size");
  uint32_t flags = Read32(pf + 4);
  uint32_t fourCC = Read32(pf + 8);
  uint32_t bits = Read32(pf + 12);
  uint32_t r = Read32(pf + 16), g = Read32(pf + 20), b = Read32(pf + 24), a = Read32(pf + 28);
  // A four-character code takes precedence: the bit count and masks are not looked at when this
  // flag is set.
  if (flags & kPfFourCC) {
    if (fourCC == FourCC('D', 'X', 'T', '1')) SetCompressed(VANT_FMT_DXT1, layout);
    else if (fourCC == FourCC('D', 'X', 'T', '3')) SetCompressed(VANT_FMT_DXT3, layout);
    else if (fourCC == FourCC('D', 'X', 'T', '5')) SetCompressed(VANT_FMT_DXT5, layout);
    else if (!LayoutFromFloatCode(fourCC, layout)) return vantImageFail("unsupported DDS format code");
    return true;
  }
  if (!(flags & (kPfRGB | kPfLuminance | kPfAlpha)))
    return vantImageFail("unsupported DDS pixel format");
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return vantImageFail("unsupported DDS bit count");
  // A mask counts only if its flag is set. A 32-bit RGB file with a leftover alpha mask but no
  // alpha flag therefore becomes X8R8G8B8.
  if (!(flags & (kPfAlphaPixels | kPfAlpha))) a = 0;
  // An alpha-only file has no colour masks left, and Channel then gives black for all three
  // colours.
  if (!(flags & (kPfRGB | kPfLuminance))) r = g = b = 0;
  // Grey levels are described by the red mask alone; ConvertLevel copies that value to green and
  // blue.
  if (flags & kPfLuminance) g = b = 0;
  // Shifting a 32-bit value by 32 is undefined, so 32-bit texels skip this test; no mask can
  // exceed them anyway. For 16 bits, `outside` is 0xFFFF0000.
  if (bits < 32) {
    uint32_t outside = ~((uint32_t(1) << bits) - 1);
    if ((r | g | b | a) & outside) return vantImageFail("DDS bit masks exceed the bit count");
  }
  // Also keeps out files whose flags promise channels but whose masks are all zero.
  if ((r | g | b | a) == 0) return vantImageFail("DDS pixel format has no channels");
  SetMasked(int(bits / 8), r, g, b, a, layout);
  layout->luminance = (flags & kPfLuminance) != 0;
  if (layout->luminance) layout->copy = false;
  return true;
}

// Fills `h` step by step, so its contents count only after a true return. The total size is
// checked before the first read, and again before the extension is read. Whether the pixel data is
// complete is left to vantReadDDS, as the info call needs only the header.
bool ParseHeader(const uint8_t* data, size_t size, Header* h) {
  if (size < kMagicSize + kHeaderSize) return vantImageFail("DDS header truncated");
  const uint8_t* hd = data + kMagicSize;
  if (Read32(hd) != kHeaderSize) return vantImageFail("DDS header has a wrong size");
  uint32_t height = Read32(hd + 8);
  uint32_t width = Read32(hd + 12);
  uint32_t depth = Read32(hd + 20);
  uint32_t mips = Read32(hd + 24);
  const uint8_t* pf = hd + 72;
  uint32_t caps2 = Read32(hd + 108);
  h->dataOffset = kMagicSize + kHeaderSize;

  bool cube = (caps2 & kCaps2Cubemap) != 0;
  bool volume = (caps2 & kCaps2Volume) != 0;
  // Tested before LayoutFromPixelFormat, which would reject the code DX10 as unsupported.
  if ((Read32(pf + 4) & kPfFourCC) && Read32(pf + 8) == FourCC('D', 'X', '1', '0')) {
    if (size < h->dataOffset + kDX10Size) return vantImageFail("DDS extension header truncated");
    const uint8_t* dx = data + h->dataOffset;
    h->dataOffset += kDX10Size;
    if (!LayoutFromDXGI(Read32(dx), &h->layout)) return vantImageFail("unsupported DDS DXGI format");
    uint32_t dimension = Read32(dx + 4);
    uint32_t arraySize = Read32(dx + 12);
    // For a cube this field counts whole cubes, so 1 is right there too and does not mean a single
    // face.
    if (arraySize != 1) return vantImageFail("DDS texture arrays are not supported");
    if (dimension == kDX10Texture2D) {
      // With the extension present, its dimension and cube flag replace what the older capability
      // bits said.
      cube = (Read32(dx + 8) & kDX10MiscCube) != 0;
      volume = false;
      // The extension has no bits for single faces; its cubes are complete, so the bits are set to
      // pass the face check below.
      if (cube) caps2 |= kCaps2AllFaces;
    } else if (dimension == kDX10Texture3D) {
      cube = false;
      volume = true;
    } else {
      return vantImageFail("unsupported DDS resource dimension");
    }
  } else if (!LayoutFromPixelFormat(pf, &h->layout)) {
    return false;
  }

  if (width == 0 || height == 0) return vantImageFail("DDS image has a zero size");
  // Compared as unsigned values, before the casts to int, so a huge side cannot turn negative and
  // slip through. Depth matters only for volumes; other files may hold anything in that field.
  if (width > uint32_t(VANT_IMAGE_MAX_SIDE) || height > uint32_t(VANT_IMAGE_MAX_SIDE) ||
      (volume && depth > uint32_t(VANT_IMAGE_MAX_SIDE)))
    return vantImageFail("image side too large");
  if (cube && volume) return vantImageFail("DDS image is both a cube and a volume");
  h->width = int(width);
  h->height = int(height);
  if (cube) {
    if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return vantImageFail("DDS cube map lacks faces");
    if (width != height) return vantImageFail("DDS cube map faces are not square");
    h->kind = VANT_IMAGE_CUBE;
    h->faces = 6;
  } else if (volume) {
    if (depth == 0) return vantImageFail("DDS volume has no depth");
    h->kind = VANT_IMAGE_VOLUME;
    h->depth = int(depth);
  }
  // Needs h->depth, so it comes after the volume branch has stored it.
  int full = vantFullMipCount(h->width, h->height, h->depth);
  if (mips > uint32_t(full)) return vantImageFail("DDS mip count exceeds the image size");
  // A count of 0 means the file states no mip chain, which leaves just the top level.
  h->mips = mips == 0 ? 1 : int(mips);
  // The limit is applied to four-channel pixels, 16 bytes a texel as floats or 4 as bytes, not to
  // the smaller size in the file. R16F is thus counted as 16 bytes though it stores 2.
  return vantImageSizeAllowed(width, height, uint64_t(h->depth), uint64_t(h->faces), h->mips,
                              vantIsFloatFormat(h->layout.format) ? 16 : 4);
}

// Bytes one level takes in the file.
uint64_t FileLevelSize(const Header& h, const vantImage& shape, int level) {
  // Compressed blocks are kept as they are, so file size and decoded size agree. Other rows are
  // taken as tightly packed: a 10 x 4 level with 24 bits a texel takes 10 * 4 * 3 = 120 bytes.
  if (vantIsCompressedFormat(h.layout.format)) return shape.LevelSize(level);
  return uint64_t(shape.LevelWidth(level)) * uint64_t(shape.LevelHeight(level)) *
         uint64_t(shape.LevelDepth(level)) * uint64_t(h.layout.bytesPerTexel);
}

// Scales a masked channel value to 8 bits.
uint8_t Channel(uint32_t texel, uint32_t mask) {
  // Without this return the search below would find no set bit and never end properly.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // 64 bits, because a wide mask times 255 would overflow 32.
  uint64_t max = mask >> shift;
  uint64_t v = (texel & mask) >> shift;
  // Rounds to nearest, and the full mask value gives exactly 255. For a 5-bit channel holding 16:
  // (16 * 255 + 15) / 31 = 132.
  return uint8_t((v * 255 + max / 2) / max);
}

// Handles uncompressed levels only. `dst` needs 4 bytes a texel for masked layouts and
// bytesPerTexel for float ones, which are copied unchanged.
void ConvertLevel(const PixelLayout& layout, const uint8_t* src, size_t texels, uint8_t* dst) {
  if (layout.copy) {
    std::memcpy(dst, src, texels * size_t(layout.bytesPerTexel));
    if (layout.format == VANT_FMT_X8R8G8B8)
      for (size_t i = 0; i < texels; ++i) dst[i * 4 + 3] = 255;
    return;
  }
  for (size_t i = 0; i < texels; ++i) {
    uint32_t texel = 0;
    // Low byte first: the bytes 0x00, 0xF8 give 0xF800, which is full red under a red mask of
    // 0xF800.
    for (int b = 0; b < layout.bytesPerTexel; ++b) texel |= uint32_t(src[b]) << (8 * b);
    src += layout.bytesPerTexel;
    uint8_t r = Channel(texel, layout.masks[0]);
    uint8_t g = layout.luminance ? r : Channel(texel, layout.masks[1]);
    uint8_t b = layout.luminance ? r : Channel(texel, layout.masks[2]);
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
    // Channel returns 0 for an absent mask, which would make the image transparent, so a missing
    // alpha is set to opaque here.
    dst[3] = layout.masks[3] ? Channel(texel, layout.masks[3]) : 255;
    dst += 4;
  }
}

// Shared by both entry points, so they report the same values for the same file.
void FillInfo(const Header& h, VANT_IMAGE_INFO* info) {
  info->width = h.width;
  info->height = h.height;
  info->depth = h.depth;
  info->mipLevels = h.mips;
  info->format = h.layout.format;
  info->resourceType = h.kind;
  info->fileFormat = VANT_IFF_DDS;
}

}  // namespace

// Reads the header only, so it can succeed on a file whose pixel data is cut short and which
// vantReadDDS refuses.
bool vantReadDDSInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  Header h;
  if (!ParseHeader(data, size, &h)) return false;
  FillInfo(h, info);
  return true;
}

// Works on a local image and moves it out at the end, so `image` and `info` stay untouched on
// failure.
bool vantReadDDS(const uint8_t* data, size_t size, vantImage* image, VANT_IMAGE_INFO* info) {
  Header h;
  if (!ParseHeader(data, size, &h)) return false;
  vantImage out;
  out.kind = h.kind;
  out.format = h.layout.format;
  out.width = h.width;
  out.height = h.height;
  out.depth = h.depth;
  out.faces = h.faces;
  out.mipLevels = h.mips;

  // The two sums differ when texels change size: a 24-bit file supplies 3 bytes for each 4
  // written.
  uint64_t needed = 0, outSize = 0;
  for (int level = 0; level < h.mips; ++level) {
    needed += FileLevelSize(h, out, level);
    outSize += out.LevelSize(level);
  }
  needed *= uint64_t(h.faces);
  outSize *= uint64_t(h.faces);
  // The subtraction cannot wrap, since ParseHeader has made sure that `size` reaches dataOffset.
  // Extra bytes after the pixels are accepted.
  if (needed > uint64_t(size - h.dataOffset)) return vantImageFail("DDS pixel data truncated");

  out.pixels.resize(size_t(outSize), 0);
  const uint8_t* src = data + h.dataOffset;
  uint8_t* dst = out.pixels.data();
  // The file stores the whole mip chain of one face before the next face, and out.pixels keeps
  // that order, so both pointers simply move forward.
  for (int face = 0; face < h.faces; ++face)
    for (int level = 0; level < h.mips; ++level) {
      size_t fileBytes = size_t(FileLevelSize(h, out, level));
      if (vantIsCompressedFormat(h.layout.format)) {
        std::memcpy(dst, src, fileBytes);
      } else {
        size_t texels = size_t(out.LevelWidth(level)) * size_t(out.LevelHeight(level)) *
                        size_t(out.LevelDepth(level));
        ConvertLevel(h.layout, src, texels, dst);
      }
      src += fileBytes;
      // Moves by the decoded size, while `src` moves by the size in the file.
      dst += out.LevelSize(level);
    }
  if (info) FillInfo(h, info);
  *image = std::move(out);
  return true;
}
