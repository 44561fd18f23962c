// Reads PNG, JPEG, BMP, TGA, GIF (first frame) and binary PNM files with
// stb_image (HDR files have a reader of their own). Its functions are kept private to this file so that plugins that
// bring their own copy of stb_image never bind to ours.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/image/vantImageCodec.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS VANT_IMAGE_MAX_SIDE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

bool StartsWith(const uint8_t* data, size_t size, const char* magic) {
  size_t n = std::strlen(magic);
  return size >= n && std::memcmp(data, magic, n) == 0;
}

// The file format by the first bytes; TGA has no signature and is what remains.
vantImageFileFormat DetectFileFormat(const uint8_t* data, size_t size) {
  if (StartsWith(data, size, "\x89PNG")) return VANT_IFF_PNG;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return VANT_IFF_JPG;
  if (StartsWith(data, size, "BM")) return VANT_IFF_BMP;
  if (StartsWith(data, size, "GIF8")) return VANT_IFF_GIF;
  if (StartsWith(data, size, "P5") || StartsWith(data, size, "P6")) return VANT_IFF_PPM;
  return VANT_IFF_TGA;
}

// True when the JPEG could make stb_image build a Huffman table of more than 256
// codes: its table-definition reader (this version) does not check the count and
// writes past its arrays. Every FF C4 pair after the leading application and
// comment segments is read as stb would read a table definition there (bytes
// past the end read as 0), so no table can slip past however stb walks the file.
bool HasOversizedHuffmanTable(const uint8_t* data, size_t size) {
  auto at = [&](size_t i) -> int { return i < size ? data[i] : 0; };
  // Skip the leading APPn and COM segments by their lengths (EXIF, ICC data).
  size_t pos = 2;
  while (pos + 3 < size && data[pos] == 0xFF) {
    int marker = data[pos + 1];
    if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) break;
    size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    if (length < 2) break;
    pos += 2 + length;
  }
  for (size_t i = pos; i + 1 < size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xC4) continue;
    size_t p = i + 2;
    long left = long(at(p) << 8 | at(p + 1)) - 2;
    p += 2;
    while (left > 0) {
      int q = at(p++);
      if ((q >> 4) > 1 || (q & 15) > 3) break;  // stb refuses this table
      int count = 0;
      for (int k = 0; k < 16; ++k) count += at(p++);
      if (count > 256) return true;
      p += size_t(count);
      left -= 17 + count;
    }
  }
  return false;
}

// Fills info from the file's header, refusing absurd sizes.
bool ReadInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  if (size > size_t(INT_MAX)) return vantImageFail("image file too large");
  int w = 0, h = 0, comp = 0;
  int len = int(size);
  if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    return vantImageFail("unknown or damaged image file");
  if (!vantImageSizeAllowed(uint64_t(w > 0 ? w : 0), uint64_t(h > 0 ? h : 0), 1, 1, 1, 4))
    return false;
  info->width = w;
  info->height = h;
  info->depth = 1;
  info->mipLevels = 1;
  info->resourceType = VANT_IMAGE_2D;
  info->fileFormat = DetectFileFormat(data, size);
  info->format = (comp == 2 || comp == 4) ? VANT_FMT_A8R8G8B8 : VANT_FMT_X8R8G8B8;
  return true;
}

}  // namespace

bool vantReadStbInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  return ReadInfo(data, size, info);
}

bool vantReadStb(const uint8_t* data, size_t size, vantImage* image, VANT_IMAGE_INFO* info) {
  VANT_IMAGE_INFO header;
  if (!ReadInfo(data, size, &header)) return false;
  int len = int(size);
  if (header.fileFormat == VANT_IFF_JPG && HasOversizedHuffmanTable(data, size))
    return vantImageFail("damaged JPEG Huffman table");
  int w = 0, h = 0, comp = 0;
  vantImage out;
  out.kind = VANT_IMAGE_2D;
  out.format = header.format;
  out.depth = 1;
  out.faces = 1;
  out.mipLevels = 1;
  stbi_uc* texels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!texels) return vantImageFail("damaged image file");
  if (w != header.width || h != header.height) {
    stbi_image_free(texels);
    return vantImageFail("damaged image file");
  }
  size_t count = size_t(w) * size_t(h);
  out.pixels.resize(count * 4);
  bool opaque = header.format == VANT_FMT_X8R8G8B8;
  // stb gives R, G, B, A; the layout wants B, G, R, A.
  for (size_t i = 0; i < count; ++i) {
    out.pixels[i * 4 + 0] = texels[i * 4 + 2];
    out.pixels[i * 4 + 1] = texels[i * 4 + 1];
    out.pixels[i * 4 + 2] = texels[i * 4 + 0];
    out.pixels[i * 4 + 3] = opaque ? 255 : texels[i * 4 + 3];
  }
  stbi_image_free(texels);
  out.width = w;
  out.height = h;
  *image = std::move(out);
  if (info) *info = header;
  return true;
}
