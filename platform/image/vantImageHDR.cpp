// Our Radiance HDR (RGBE) reader: the text header, then flat or run-length
// scanlines of red, green, blue and a shared exponent. Every run is checked
// against the scanline and the data, so damaged files end with an error.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/image/vantImageCodec.h"

namespace {

struct HDRHeader {
  int width = 0, height = 0;
  size_t dataOffset = 0;
};

// Reads one line (without its '\n') starting at *pos; false at the end of the data.
bool NextLine(const uint8_t* data, size_t size, size_t* pos, std::string* line) {
  if (*pos >= size) return false;
  const void* nl = std::memchr(data + *pos, '\n', size - *pos);
  size_t end = nl ? size_t(static_cast<const uint8_t*>(nl) - data) : size;
  line->assign(reinterpret_cast<const char*>(data + *pos), end - *pos);
  *pos = nl ? end + 1 : size;
  return true;
}

// Reads a decimal number of at most six digits at *p.
bool ReadNumber(const char** p, int* value) {
  const char* s = *p;
  int digits = 0;
  long v = 0;
  while (*s >= '0' && *s <= '9') {
    if (++digits > 6) return false;
    v = v * 10 + (*s - '0');
    ++s;
  }
  if (digits == 0) return false;
  *value = int(v);
  *p = s;
  return true;
}

bool ParseHeader(const uint8_t* data, size_t size, HDRHeader* h) {
  size_t pos = 0;
  std::string line;
  if (!NextLine(data, size, &pos, &line) || (line != "#?RADIANCE" && line != "#?RGBE"))
    return vantImageFail("unknown or damaged image file");
  bool rgbe = false;
  for (;;) {
    if (!NextLine(data, size, &pos, &line)) return vantImageFail("HDR header truncated");
    if (line.empty()) break;
    if (line == "FORMAT=32-bit_rle_rgbe") rgbe = true;
  }
  if (!rgbe) return vantImageFail("unsupported HDR pixel format");
  if (!NextLine(data, size, &pos, &line)) return vantImageFail("HDR size missing");
  // Only the usual orientation: rows top to bottom, texels left to right.
  const char* p = line.c_str();
  if (std::strncmp(p, "-Y ", 3) != 0) return vantImageFail("unsupported HDR orientation");
  p += 3;
  if (!ReadNumber(&p, &h->height)) return vantImageFail("damaged HDR size");
  if (std::strncmp(p, " +X ", 4) != 0) return vantImageFail("unsupported HDR orientation");
  p += 4;
  if (!ReadNumber(&p, &h->width) || *p != '\0') return vantImageFail("damaged HDR size");
  if (!vantImageSizeAllowed(uint64_t(h->width), uint64_t(h->height), 1, 1, 1, 16)) return false;
  h->dataOffset = pos;
  return true;
}

void FillInfo(const HDRHeader& h, VANT_IMAGE_INFO* info) {
  info->width = h.width;
  info->height = h.height;
  info->depth = 1;
  info->mipLevels = 1;
  info->format = VANT_FMT_A32B32G32R32F;
  info->resourceType = VANT_IMAGE_2D;
  info->fileFormat = VANT_IFF_HDR;
}

void ToFloats(const uint8_t rgbe[4], float* out) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
  } else {
    float scale = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
    out[0] = float(rgbe[0]) * scale;
    out[1] = float(rgbe[1]) * scale;
    out[2] = float(rgbe[2]) * scale;
  }
  out[3] = 1.0f;
}

// Reads one scanline of `width` RGBE texels into line (4 bytes a texel).
bool ReadScanline(const uint8_t* data, size_t size, size_t* pos, int width, uint8_t* line) {
  size_t p = *pos;
  size_t flatBytes = size_t(width) * 4;
  bool runLength = width >= 8 && width < 32768 && size - p >= 4 && data[p] == 2 && data[p + 1] == 2 &&
                   !(data[p + 2] & 0x80);
  if (!runLength) {
    if (size - p < flatBytes) return vantImageFail("HDR pixel data truncated");
    std::memcpy(line, data + p, flatBytes);
    *pos = p + flatBytes;
    return true;
  }
  if ((int(data[p + 2]) << 8 | data[p + 3]) != width) return vantImageFail("damaged HDR scanline");
  p += 4;
  for (int channel = 0; channel < 4; ++channel) {
    int x = 0;
    while (x < width) {
      if (p >= size) return vantImageFail("HDR pixel data truncated");
      int count = data[p++];
      if (count > 128) {  // a run of one value
        count -= 128;
        if (count > width - x || p >= size) return vantImageFail("damaged HDR run");
        uint8_t value = data[p++];
        for (int i = 0; i < count; ++i) line[(x++) * 4 + channel] = value;
      } else {  // count literal values
        if (count == 0 || count > width - x) return vantImageFail("damaged HDR run");
        if (size - p < size_t(count)) return vantImageFail("HDR pixel data truncated");
        for (int i = 0; i < count; ++i) line[(x++) * 4 + channel] = data[p++];
      }
    }
  }
  *pos = p;
  return true;
}

}  // namespace

bool vantReadHDRInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  HDRHeader h;
  if (!ParseHeader(data, size, &h)) return false;
  FillInfo(h, info);
  return true;
}

bool vantReadHDR(const uint8_t* data, size_t size, vantImage* image, VANT_IMAGE_INFO* info) {
  HDRHeader h;
  if (!ParseHeader(data, size, &h)) return false;
  vantImage out;
  out.kind = VANT_IMAGE_2D;
  out.format = VANT_FMT_A32B32G32R32F;
  out.width = h.width;
  out.height = h.height;
  out.mipLevels = 1;
  out.pixels.resize(size_t(h.width) * h.height * 16, 0);
  std::vector<uint8_t> line(size_t(h.width) * 4);
  size_t pos = h.dataOffset;
  uint8_t* dst = out.pixels.data();
  for (int y = 0; y < h.height; ++y) {
    if (!ReadScanline(data, size, &pos, h.width, line.data())) return false;
    for (int x = 0; x < h.width; ++x, dst += 16) {
      float texel[4];
      ToFloats(&line[size_t(x) * 4], texel);
      std::memcpy(dst, texel, 16);
    }
  }
  if (info) FillInfo(h, info);
  *image = std::move(out);
  return true;
}
