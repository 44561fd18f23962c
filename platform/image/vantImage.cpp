// The decoded image's layout helpers and the decoder's entry points: pick the
// reader by the file's first bytes, then make the image the request asks for.
#include "platform/image/vantImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/image/vantImageCodec.h"
#include "platform/image/vantImageDXT.h"
#include "platform/image/vantImageFormats.h"

namespace {

thread_local std::string g_lastError;

bool IsKnownFormat(uint32_t format) {
  return vantImageTexelSize(format) > 0 || vantIsCompressedFormat(format);
}

int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Resolves one size field of a request against the file's size; -1 when the
// value is not one the request may hold.
int ResolveSide(int requested, int fromFile) {
  if (requested == VANT_IMAGE_FROM_FILE) return fromFile;
  if (requested == VANT_IMAGE_DEFAULT || requested == 0) return NextPowerOfTwo(fromFile);
  if (requested > 0) return requested;
  return -1;
}

// Deflate expands a byte into at most 1032 (two one-bit codes for a match of
// 258 bytes), so a PNG's filtered scanlines can be no more than that many
// times the file's size (zlib at its best reaches about 1026).
constexpr uint64_t kMaxInflateRatio = 1032;

// Bits a texel of a PNG takes in its scanlines (0 when the header is not one).
int PngBitsPerTexel(const uint8_t* bytes, size_t size) {
  if (size < 26) return 0;
  const int depth = bytes[24], colourType = bytes[25];
  const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 3 ? 1
                       : colourType == 4 ? 2 : colourType == 6 ? 4 : 0;
  return depth * channels;
}

// False (with the reason recorded) when the image claims more texels than a
// file of this size can encode.
bool ClaimFitsFile(const uint8_t* bytes, size_t size, const VANT_IMAGE_INFO& info, const VANT_IMAGE_FILE_TYPE& type) {
  const uint64_t faces = info.resourceType == VANT_IMAGE_CUBE ? 6 : 1;
  const uint64_t width = uint64_t(info.width), height = uint64_t(info.height);
  const uint64_t texels = width * height * uint64_t(info.depth) * faces;
  if (info.fileFormat == VANT_IFF_PNG) {
    const int bits = PngBitsPerTexel(bytes, size);
    // One filter byte a row, then the row's texels packed (no interlacing,
    // which only adds filter bytes).
    const uint64_t scanlines = height * (1 + (width * uint64_t(bits > 0 ? bits : 1) + 7) / 8);
    if (scanlines > kMaxInflateRatio * uint64_t(size))
      return vantImageFail("image claims more pixels than its file holds");
    return true;
  }
  if (texels > type.maxTexelsPerByte * uint64_t(size))
    return vantImageFail("image claims more pixels than its file holds");
  return true;
}

bool ReadInfo(const uint8_t* bytes, size_t size, VANT_IMAGE_INFO* info) {
  const VANT_IMAGE_FILE_TYPE& type = vantFindImageFileType(bytes, size);
  return type.readInfo(bytes, size, info) && ClaimFitsFile(bytes, size, *info, type);
}

bool Is8Bit(uint32_t format) { return format == VANT_FMT_A8R8G8B8 || format == VANT_FMT_X8R8G8B8; }

// The mip levels, the picture included, when the request keeps an 8-bit 2D
// file's picture at its size and format and adds levels below it (the texture
// loader's request for PNG and JPEG files at power-of-two sizes): the reader
// then makes them as it decodes, or reserves room for ApplyRequest to make
// them in place after the picture. 1 for every other request.
int InPlaceChainLevels(const VANT_IMAGE_INFO& file, const VANT_IMAGE_REQUEST* req) {
  if (!req || file.resourceType != VANT_IMAGE_2D || file.depth != 1 || file.mipLevels != 1 ||
      !Is8Bit(file.format))
    return 1;
  if (ResolveSide(req->width, file.width) != file.width || ResolveSide(req->height, file.height) != file.height)
    return 1;
  const uint32_t format = req->format == VANT_FMT_FROM_FILE || req->format == VANT_FMT_UNKNOWN ? file.format : req->format;
  if (format != file.format) return 1;
  const int fullChain = vantFullMipCount(file.width, file.height, 1);
  int mips = 1;
  if (req->mipLevels == VANT_IMAGE_DEFAULT || req->mipLevels == 0) mips = fullChain;
  else if (req->mipLevels > 0) mips = std::min(req->mipLevels, fullChain);
  return std::max(1, mips);
}

bool ReadFile(const uint8_t* bytes, size_t size, const VANT_IMAGE_REQUEST* request, vantImage* image,
              VANT_IMAGE_INFO* info) {
  VANT_IMAGE_INFO header;
  if (!ReadInfo(bytes, size, &header)) return false;
  // A chain made by the reader is what ApplyRequest would make of the picture
  // (it then keeps the image as it is); a request it refuses frees it with
  // the image.
  const int chain = InPlaceChainLevels(header, request);
  const int levels = chain > 1 && vantImageSizeAllowed(header.width, header.height, 1, 1, chain, 4) ? chain : 1;
  return vantFindImageFileType(bytes, size).read(bytes, size, levels, image, info);
}

// Makes `out` from the file's image `src` as the request asks; may take src's pixels.
bool ApplyRequest(vantImage& src, const VANT_IMAGE_REQUEST& req, vantImage* out) {
  int width = ResolveSide(req.width, src.width);
  int height = src.kind == VANT_IMAGE_CUBE ? width : ResolveSide(req.height, src.height);
  int depth = src.kind == VANT_IMAGE_VOLUME ? ResolveSide(req.depth, src.depth) : 1;
  if (width < 1 || height < 1 || depth < 1) return vantImageFail("invalid requested size");
  if (width > VANT_IMAGE_MAX_SIDE || height > VANT_IMAGE_MAX_SIDE || depth > VANT_IMAGE_MAX_SIDE)
    return vantImageFail("requested size too large");

  int fullChain = vantFullMipCount(width, height, depth);
  int mips;
  if (req.mipLevels == VANT_IMAGE_FROM_FILE) mips = std::min(src.mipLevels, fullChain);
  else if (req.mipLevels == VANT_IMAGE_DEFAULT || req.mipLevels == 0) mips = fullChain;
  else if (req.mipLevels > 0) mips = std::min(req.mipLevels, fullChain);
  else return vantImageFail("invalid requested mip level count");

  uint32_t format = req.format;
  if (format == VANT_FMT_FROM_FILE || format == VANT_FMT_UNKNOWN) format = src.format;
  if (!IsKnownFormat(format)) return vantImageFail("unsupported requested format");

  int filter = req.filter == VANT_IMAGE_DEFAULT ? VANT_IMAGE_FILTER_LINEAR : req.filter;
  if (filter != VANT_IMAGE_FILTER_NONE && filter != VANT_IMAGE_FILTER_POINT &&
      filter != VANT_IMAGE_FILTER_LINEAR && filter != VANT_IMAGE_FILTER_BOX)
    return vantImageFail("unsupported filter");

  bool isFloat = vantIsFloatFormat(src.format);
  if (!vantImageSizeAllowed(width, height, depth, src.faces, mips, isFloat ? 16 : 4)) return false;

  bool sameSize = width == src.width && height == src.height && depth == src.depth;
  bool sameFormat = format == src.format;

  out->kind = src.kind;
  out->format = format;
  out->width = width;
  out->height = height;
  out->depth = depth;
  out->faces = src.faces;
  out->mipLevels = mips;

  // Nothing to convert: the file's levels as they are.
  if (sameSize && sameFormat && mips == src.mipLevels) {
    out->pixels = std::move(src.pixels);
    return true;
  }
  if (sameSize && sameFormat && mips <= src.mipLevels) {
    out->pixels.clear();
    for (int face = 0; face < src.faces; ++face)
      for (int level = 0; level < mips; ++level) {
        const uint8_t* p = src.Level(face, level);
        out->pixels.insert(out->pixels.end(), p, p + src.LevelSize(level));
      }
    return true;
  }

  // An 8-bit 2D picture gains its levels in place: each is halved from the one
  // before it, in the buffer the reader reserved for the whole chain, with no
  // conversion to working pixels and back (which cost four times the decode).
  if (sameSize && sameFormat && src.kind == VANT_IMAGE_2D && src.faces == 1 && src.depth == 1 &&
      src.mipLevels == 1 && Is8Bit(format)) {
    size_t total = 0;
    for (int level = 0; level < mips; ++level) total += out->LevelSize(level);
    vantPixelBuffer pixels = std::move(src.pixels);
    pixels.resize(total);  // every byte of the new levels is written below
    uint8_t* level = pixels.data();
    for (int i = 1; i < mips; ++i) {
      uint8_t* next = level + out->LevelSize(i - 1);
      vantHalveTexels(level, out->LevelWidth(i - 1), out->LevelHeight(i - 1), next);
      level = next;
    }
    out->pixels = std::move(pixels);
    return true;
  }

  // Otherwise every level goes through working pixels. Levels the file already
  // holds at the right size are kept (as stored when the format is unchanged);
  // the others are resized or box-filtered from the level above.
  std::vector<uint8_t> pixels;
  for (int face = 0; face < src.faces; ++face) {
    vantWorkingPixels current;
    for (int level = 0; level < mips; ++level) {
      bool fromFile = sameSize && level < src.mipLevels;
      if (fromFile && sameFormat) {
        const uint8_t* p = src.Level(face, level);
        pixels.insert(pixels.end(), p, p + src.LevelSize(level));
        if (level + 1 < mips && level + 1 >= src.mipLevels &&
            !vantToWorking(p, src.format, src.LevelWidth(level), src.LevelHeight(level),
                           src.LevelDepth(level), &current))
          return false;
        continue;
      }
      vantWorkingPixels next;
      if (fromFile) {
        if (!vantToWorking(src.Level(face, level), src.format, src.LevelWidth(level),
                           src.LevelHeight(level), src.LevelDepth(level), &next))
          return false;
      } else if (level == 0) {
        vantWorkingPixels top;
        if (!vantToWorking(src.Level(face, 0), src.format, src.width, src.height, src.depth, &top))
          return false;
        vantResizeWorking(top, width, height, depth, filter, &next);
      } else {
        vantHalveWorking(current, &next);
      }
      current = std::move(next);
      if (!vantFromWorking(current, format, &pixels)) return false;
    }
  }
  out->pixels.assign(pixels.begin(), pixels.end());
  return true;
}

}  // namespace

namespace {
constexpr size_t kMappedPixels = size_t(32) << 20;
// Where a buffer's pixels start past a 32-byte boundary. libjpeg-turbo's
// colour converters write a row that starts on such a boundary with
// non-temporal stores, straight to memory, and the mip chain, halved from
// each pair of rows right after, then read every row back from memory: 45 %
// of the halving's time stalled on its first load, and the chain cost a
// sixth of a 1024 x 1024 decode. 16 bytes past keeps the rows on 16-byte
// boundaries (glibc's own blocks lie so half of the time, and its mapped
// ones always).
constexpr size_t kPixelOffset = 16;
}  // namespace

void* vantAllocatePixels(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kMappedPixels) {
    void* p = mmap(nullptr, bytes + kPixelOffset, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes + kPixelOffset, MADV_HUGEPAGE);  // advice: without it the pages are small
    return static_cast<uint8_t*>(p) + kPixelOffset;
  }
#endif
  // A block from the heap is 16-byte aligned: the pixels start 16 bytes past
  // the first 32-byte boundary with room below it for the block's address.
  auto* block = static_cast<uint8_t*>(::operator new(bytes + 32 + kPixelOffset));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + 31) & ~uintptr_t(31);
  uint8_t* pixels = block + (start - reinterpret_cast<uintptr_t>(block)) + kPixelOffset;
  std::memcpy(pixels - sizeof(void*), &block, sizeof(void*));
  return pixels;
}

void vantFreePixels(void* pixels, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kMappedPixels) {
    munmap(static_cast<uint8_t*>(pixels) - kPixelOffset, bytes + kPixelOffset);
    return;
  }
#endif
  void* block;
  std::memcpy(&block, static_cast<uint8_t*>(pixels) - sizeof(void*), sizeof(void*));
  ::operator delete(block);
}

bool vantImageFail(const char* reason) {
  g_lastError = reason;
  return false;
}

bool vantImageDeliver2D(vantImage&& decoded, const VANT_IMAGE_INFO& header, vantImage* image, VANT_IMAGE_INFO* info) {
  decoded.kind = VANT_IMAGE_2D;
  decoded.format = header.format;
  decoded.width = header.width;
  decoded.height = header.height;
  decoded.depth = 1;
  decoded.faces = 1;
  decoded.mipLevels = 1;
  *image = std::move(decoded);
  if (info) *info = header;
  return true;
}

bool vantImageSizeAllowed(uint64_t width, uint64_t height, uint64_t depth, uint64_t faces,
                          int mipLevels, int workingTexelBytes) {
  if (width < 1 || height < 1 || depth < 1) return vantImageFail("image has a zero size");
  if (width > uint64_t(VANT_IMAGE_MAX_SIDE) || height > uint64_t(VANT_IMAGE_MAX_SIDE) ||
      depth > uint64_t(VANT_IMAGE_MAX_SIDE))
    return vantImageFail("image side too large");
  uint64_t total = 0;
  uint64_t w = width, h = height, d = depth;
  for (int level = 0; level < mipLevels; ++level) {
    // Each factor is at most 2^14, so a level stays below 2^48 bytes.
    total += w * h * d * uint64_t(workingTexelBytes);
    if (total > VANT_IMAGE_MAX_BYTES) break;
    w = std::max<uint64_t>(1, w / 2);
    h = std::max<uint64_t>(1, h / 2);
    d = std::max<uint64_t>(1, d / 2);
  }
  if (total * faces > VANT_IMAGE_MAX_BYTES) return vantImageFail("image needs too much memory");
  return true;
}

int vantImageTexelSize(uint32_t format) {
  switch (format) {
    case VANT_FMT_A8R8G8B8:
    case VANT_FMT_X8R8G8B8:
      return 4;
    case VANT_FMT_R16F:
      return 2;
    case VANT_FMT_G16R16F:
      return 4;
    case VANT_FMT_A16B16G16R16F:
      return 8;
    case VANT_FMT_R32F:
      return 4;
    case VANT_FMT_G32R32F:
      return 8;
    case VANT_FMT_A32B32G32R32F:
      return 16;
    default:
      return 0;
  }
}

int vantImage::LevelWidth(int level) const { return std::max(1, width >> level); }
int vantImage::LevelHeight(int level) const { return std::max(1, height >> level); }
int vantImage::LevelDepth(int level) const { return std::max(1, depth >> level); }

size_t vantImage::RowPitch(int level) const {
  size_t w = size_t(LevelWidth(level));
  if (vantIsCompressedFormat(format)) return ((w + 3) / 4) * size_t(vantDXTBlockBytes(format));
  return w * size_t(vantImageTexelSize(format));
}

size_t vantImage::SlicePitch(int level) const {
  size_t rows = size_t(LevelHeight(level));
  if (vantIsCompressedFormat(format)) rows = (rows + 3) / 4;
  return rows * RowPitch(level);
}

size_t vantImage::LevelSize(int level) const { return size_t(LevelDepth(level)) * SlicePitch(level); }

const uint8_t* vantImage::Level(int face, int level) const {
  if (face < 0 || face >= faces || level < 0 || level >= mipLevels) return nullptr;
  size_t faceSize = 0;
  for (int i = 0; i < mipLevels; ++i) faceSize += LevelSize(i);
  size_t offset = faceSize * size_t(face);
  for (int i = 0; i < level; ++i) offset += LevelSize(i);
  if (offset + LevelSize(level) > pixels.size()) return nullptr;
  return pixels.data() + offset;
}

uint8_t* vantImage::Level(int face, int level) {
  return const_cast<uint8_t*>(static_cast<const vantImage*>(this)->Level(face, level));
}

bool vantDecodeImage(const void* data, size_t size, const VANT_IMAGE_REQUEST* request,
                     vantImage* image, VANT_IMAGE_INFO* info) {
  g_lastError.clear();
  if (!image) return vantImageFail("no image to decode into");
  *image = vantImage();
  if (!data || size == 0) return vantImageFail("no image data");
  vantImage file;
  VANT_IMAGE_INFO fileInfo;
  if (!ReadFile(static_cast<const uint8_t*>(data), size, request, &file, &fileInfo)) return false;
  if (info) *info = fileInfo;
  if (!request) {
    *image = std::move(file);
    return true;
  }
  vantImage made;
  if (!ApplyRequest(file, *request, &made)) return false;
  *image = std::move(made);
  return true;
}

const char* vantImageLastError() { return g_lastError.c_str(); }
