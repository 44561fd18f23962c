// Reads BMP, TGA, GIF (first frame) and binary PNM files with stb_image
// (PNG, JPEG and HDR files have readers of their own). Its functions are kept private to this file so that plugins that
// bring their own copy of stb_image never bind to ours.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/image/vantImageCodec.h"
#include "platform/image/vantImageFormats.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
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

// The file format by the first bytes (vantImageFormats.cpp): BMP, GIF or PNM
// by their signatures, TGA, which has none, for the rest.
vantImageFileFormat DetectFileFormat(const uint8_t* data, size_t size) {
  return vantFindImageFileType(data, size).format;
}

// True when a binary PNM has a header stb_image mishandles: a maximum value
// above 255 (its 16-bit samples go through a conversion that runs past its
// buffer) or a number of more than 9 digits (its reader overflows an int). The
// three numbers (width, height, maximum value) are read as stb reads them,
// with white space and '#' comments between them.
bool PnmHeaderUnsafe(const uint8_t* data, size_t size) {
  size_t p = 2;
  long numbers[3] = {0, 0, 0};
  for (long& n : numbers) {
    for (;;) {
      while (p < size && (data[p] == ' ' || (data[p] >= '\t' && data[p] <= '\r'))) ++p;
      if (p < size && data[p] == '#') {
        while (p < size && data[p] != '\n' && data[p] != '\r') ++p;
        continue;
      }
      break;
    }
    int digits = 0;
    for (; p < size && data[p] >= '0' && data[p] <= '9'; ++p) {
      if (++digits > 9) return true;
      n = n * 10 + (data[p] - '0');
    }
  }
  return numbers[2] > 255;
}

// Fills info from the file's header, refusing absurd sizes.
bool ReadInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  if (size > size_t(INT_MAX)) return vantImageFail("image file too large");
  if (DetectFileFormat(data, size) == VANT_IFF_PPM && PnmHeaderUnsafe(data, size))
    return vantImageFail("unsupported PNM header (16-bit samples or an oversized number)");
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

bool vantReadStb(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info) {
  VANT_IMAGE_INFO header;
  if (!ReadInfo(data, size, &header)) return false;
  int len = int(size);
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
  out.pixels.reserve(vantChainBytes(w, h, std::max(1, chainLevels)));
  out.pixels.resize(count * 4);  // every byte written below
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
