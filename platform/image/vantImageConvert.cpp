// Pixel conversions of the image decoder: formats to and from working pixels
// (DXT blocks decoded here and encoded with stb_dxt, half floats), resizing
// and box-filtered mip levels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/image/vantImageCodec.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_dxt.h>
#pragma GCC diagnostic pop

namespace {

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

float HalfToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  int exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      exponent = 1;
      while (!(mantissa & 0x400)) {
        mantissa <<= 1;
        --exponent;
      }
      mantissa &= 0x3FF;
      bits = sign | uint32_t(exponent + 112) << 23 | mantissa << 13;
    }
  } else if (exponent == 31) {
    bits = sign | 0x7F800000 | mantissa << 13;
  } else {
    bits = sign | uint32_t(exponent + 112) << 23 | mantissa << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  uint32_t exponent = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) return uint16_t(sign | 0x7C00 | (mantissa ? 0x200 : 0));  // inf, NaN
  int e = int(exponent) - 127 + 15;
  if (e >= 31) return uint16_t(sign | 0x7C00);  // too large: infinity
  if (e <= 0) {                                 // subnormal half or zero
    if (e < -10) return sign;
    mantissa |= 0x800000;
    int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return uint16_t(sign | half);
  }
  uint32_t half = uint32_t(e) << 10 | mantissa >> 13;
  uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent
  return uint16_t(sign | half);
}

// Expands a 5:6:5 colour to bytes B, G, R.
void Unpack565(uint16_t c, int bgr[3]) {
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  bgr[0] = (b << 3) | (b >> 2);
  bgr[1] = (g << 2) | (g >> 4);
  bgr[2] = (r << 3) | (r >> 2);
}

// Decodes the colour half of a block into 16 texels B, G, R, A. DXT1 blocks
// whose first colour is not above the second have three colours and
// transparent black; the colour halves of DXT3 and DXT5 always have four.
void DecodeColourBlock(const uint8_t* block, bool dxt1, uint8_t out[16][4]) {
  uint16_t c0 = Read16(block), c1 = Read16(block + 2);
  int palette[4][4];
  Unpack565(c0, palette[0]);
  Unpack565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  bool four = !dxt1 || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    if (four) {
      palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
      palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
    } else {
      palette[2][ch] = (palette[0][ch] + palette[1][ch]) / 2;
      palette[3][ch] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = four ? 255 : 0;
  uint32_t indices = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                     uint32_t(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    int idx = (indices >> (2 * i)) & 3;
    for (int ch = 0; ch < 4; ++ch) out[i][ch] = uint8_t(palette[idx][ch]);
  }
}

void DecodeDXT5Alpha(const uint8_t* block, uint8_t out[16][4]) {
  int a0 = block[0], a1 = block[1];
  int alpha[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

void DecodeBlock(uint32_t format, const uint8_t* block, uint8_t out[16][4]) {
  if (format == VANT_FMT_DXT1) {
    DecodeColourBlock(block, true, out);
  } else if (format == VANT_FMT_DXT3) {
    DecodeColourBlock(block + 8, false, out);
    for (int i = 0; i < 16; ++i) {
      int nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
      out[i][3] = uint8_t(nibble * 17);
    }
  } else {
    DecodeColourBlock(block + 8, false, out);
    DecodeDXT5Alpha(block, out);
  }
}

int BlockBytes(uint32_t format) { return format == VANT_FMT_DXT1 ? 8 : 16; }

void DecodeCompressed(const uint8_t* src, uint32_t format, int w, int h, int d, uint8_t* dst) {
  int bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (int z = 0; z < d; ++z)
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        uint8_t texels[16][4];
        DecodeBlock(format, src, texels);
        src += BlockBytes(format);
        for (int i = 0; i < 16; ++i) {
          int x = bx * 4 + (i & 3), y = by * 4 + i / 4;
          if (x >= w || y >= h) continue;
          std::memcpy(dst + ((size_t(z) * h + y) * w + x) * 4, texels[i], 4);
        }
      }
}

// Working bytes B, G, R, A into blocks; edge blocks repeat the last row and column.
void EncodeCompressed(const vantWorkingPixels& src, uint32_t format, std::vector<uint8_t>* out) {
  int w = src.width, h = src.height;
  for (int z = 0; z < src.depth; ++z)
    for (int by = 0; by < (h + 3) / 4; ++by)
      for (int bx = 0; bx < (w + 3) / 4; ++bx) {
        uint8_t rgba[16 * 4];
        for (int i = 0; i < 16; ++i) {
          int x = std::min(bx * 4 + (i & 3), w - 1), y = std::min(by * 4 + i / 4, h - 1);
          const uint8_t* p = src.bytes.data() + ((size_t(z) * h + y) * w + x) * 4;
          rgba[i * 4 + 0] = p[2];
          rgba[i * 4 + 1] = p[1];
          rgba[i * 4 + 2] = p[0];
          rgba[i * 4 + 3] = p[3];
        }
        uint8_t block[16];
        if (format == VANT_FMT_DXT1) {
          stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 8);
        } else if (format == VANT_FMT_DXT5) {
          stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 16);
        } else {  // DXT3: explicit 4-bit alpha, then the colour block
          for (int i = 0; i < 8; ++i) {
            int lo = (rgba[(2 * i) * 4 + 3] * 15 + 127) / 255;
            int hi = (rgba[(2 * i + 1) * 4 + 3] * 15 + 127) / 255;
            block[i] = uint8_t(lo | hi << 4);
          }
          stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 16);
        }
      }
}

int FloatChannels(uint32_t format) {
  switch (format) {
    case VANT_FMT_R16F: case VANT_FMT_R32F: return 1;
    case VANT_FMT_G16R16F: case VANT_FMT_G32R32F: return 2;
    default: return 4;
  }
}

bool IsHalfFormat(uint32_t format) {
  return format == VANT_FMT_R16F || format == VANT_FMT_G16R16F || format == VANT_FMT_A16B16G16R16F;
}

uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f + 0.5f);
}

// Resamples one 2D slice of 4-channel texels to the nearest source texel.
template <typename T>
void PointSlice(const T* src, int w, int h, T* dst, int w2, int h2) {
  for (int y = 0; y < h2; ++y) {
    int sy = int((int64_t(y) * 2 + 1) * h / (int64_t(h2) * 2));
    for (int x = 0; x < w2; ++x) {
      int sx = int((int64_t(x) * 2 + 1) * w / (int64_t(w2) * 2));
      std::memcpy(dst + (size_t(y) * w2 + x) * 4, src + (size_t(sy) * w + sx) * 4, 4 * sizeof(T));
    }
  }
}

// The picture at the top-left corner, cut off or padded with zeros.
template <typename T>
void PadVolume(const T* src, int w, int h, int d, T* dst, int w2, int h2, int d2) {
  std::fill(dst, dst + size_t(w2) * h2 * d2 * 4, T(0));
  int cw = std::min(w, w2), ch = std::min(h, h2), cd = std::min(d, d2);
  for (int z = 0; z < cd; ++z)
    for (int y = 0; y < ch; ++y)
      std::memcpy(dst + ((size_t(z) * h2 + y) * w2) * 4, src + ((size_t(z) * h + y) * w) * 4,
                  size_t(cw) * 4 * sizeof(T));
}

template <typename T>
void HalveVolume(const T* src, int w, int h, int d, T* dst) {
  int w2 = std::max(1, w / 2), h2 = std::max(1, h / 2), d2 = std::max(1, d / 2);
  for (int z = 0; z < d2; ++z)
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w2; ++x) {
        int xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
        int ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
        int zs[2] = {std::min(2 * z, d - 1), std::min(2 * z + 1, d - 1)};
        float sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < 2; ++k)
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
              const T* p = src + ((size_t(zs[k]) * h + ys[j]) * w + xs[i]) * 4;
              for (int c = 0; c < 4; ++c) sum[c] += float(p[c]);
            }
        T* q = dst + ((size_t(z) * h2 + y) * w2 + x) * 4;
        for (int c = 0; c < 4; ++c) {
          float v = sum[c] / 8.0f;
          q[c] = std::is_integral<T>::value ? T(v + 0.5f) : T(v);
        }
      }
}

struct Tap {
  int index;
  float weight;
};

// The source texels and weights of each destination texel along one axis. Box
// weighs each source texel by how much of the destination texel's footprint it
// covers; linear is a tent one destination texel wide (at least one source
// texel). Taps past the edge are clamped to it.
std::vector<std::vector<Tap>> AxisWeights(int src, int dst, int filter) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
  double scale = double(src) / double(dst);
  for (int d = 0; d < dst; ++d) {
    std::vector<Tap>& list = taps[size_t(d)];
    auto add = [&](int i, double w) {
      if (w <= 0.0) return;
      i = std::min(std::max(i, 0), src - 1);
      if (!list.empty() && list.back().index == i) list.back().weight += float(w);
      else list.push_back({i, float(w)});
    };
    if (filter == VANT_IMAGE_FILTER_BOX) {
      double lo = d * scale, hi = (d + 1) * scale;
      for (int i = int(std::floor(lo)); i < int(std::ceil(hi)); ++i)
        add(i, std::min(hi, double(i + 1)) - std::max(lo, double(i)));
    } else {
      double centre = (d + 0.5) * scale, radius = std::max(1.0, scale);
      for (int i = int(std::floor(centre - radius)); i <= int(std::ceil(centre + radius)); ++i)
        add(i, 1.0 - std::fabs(i + 0.5 - centre) / radius);
    }
    float total = 0.0f;
    for (const Tap& t : list) total += t.weight;
    for (Tap& t : list) t.weight /= total;
  }
  return taps;
}

// Resizes one slice of 4-channel texels with the filter, rows first, then columns.
template <typename T>
void ResampleSlice(const T* in, int w, int h, T* out, int w2, int h2, int filter) {
  if (w == w2 && h == h2) {
    std::copy(in, in + size_t(w) * h * 4, out);
    return;
  }
  if (filter == VANT_IMAGE_FILTER_POINT) {
    PointSlice(in, w, h, out, w2, h2);
    return;
  }
  std::vector<std::vector<Tap>> across = AxisWeights(w, w2, filter);
  std::vector<std::vector<Tap>> down = AxisWeights(h, h2, filter);
  std::vector<float> rows(size_t(w2) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w2; ++x) {
      float* q = &rows[(size_t(y) * w2 + x) * 4];
      q[0] = q[1] = q[2] = q[3] = 0.0f;
      for (const Tap& t : across[size_t(x)]) {
        const T* p = in + (size_t(y) * w + t.index) * 4;
        for (int c = 0; c < 4; ++c) q[c] += t.weight * float(p[c]);
      }
    }
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& t : down[size_t(y)]) {
        const float* p = &rows[(size_t(t.index) * w2 + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += t.weight * p[c];
      }
      T* q = out + (size_t(y) * w2 + x) * 4;
      for (int c = 0; c < 4; ++c) {
        if constexpr (std::is_integral<T>::value)
          q[c] = T(std::min(255.0f, std::max(0.0f, sum[c] + 0.5f)));
        else
          q[c] = sum[c];
      }
    }
}

// Resizes the two source slices nearest to each new slice and blends them (or
// takes the nearest one for point filtering) to reach the new depth.
template <typename T>
void ResampleVolume(const T* src, int w, int h, int d, T* dst, int w2, int h2, int d2, int filter) {
  size_t inSlice = size_t(w) * h * 4, slice = size_t(w2) * h2 * 4;
  std::vector<T> a(slice), b(slice);
  int haveA = -1, haveB = -1;
  for (int z = 0; z < d2; ++z) {
    int z0, z1;
    float t = 0.0f;
    if (filter == VANT_IMAGE_FILTER_POINT) {
      z0 = z1 = std::min(d - 1, int((int64_t(z) * 2 + 1) * d / (int64_t(d2) * 2)));
    } else {
      float pos = (float(z) + 0.5f) * float(d) / float(d2) - 0.5f;
      pos = std::min(std::max(pos, 0.0f), float(d - 1));
      z0 = int(pos);
      z1 = std::min(z0 + 1, d - 1);
      t = pos - float(z0);
    }
    if (haveA != z0) {
      if (haveB == z0) {
        std::swap(a, b);
        std::swap(haveA, haveB);
      } else {
        ResampleSlice(src + inSlice * z0, w, h, a.data(), w2, h2, filter);
        haveA = z0;
      }
    }
    if (haveB != z1) {
      ResampleSlice(src + inSlice * z1, w, h, b.data(), w2, h2, filter);
      haveB = z1;
    }
    T* out = dst + slice * z;
    for (size_t i = 0; i < slice; ++i) {
      float v = float(a[i]) * (1.0f - t) + float(b[i]) * t;
      out[i] = std::is_integral<T>::value ? T(v + 0.5f) : T(v);
    }
  }
}

}  // namespace

bool vantIsFloatFormat(uint32_t format) {
  switch (format) {
    case VANT_FMT_R16F: case VANT_FMT_G16R16F: case VANT_FMT_A16B16G16R16F:
    case VANT_FMT_R32F: case VANT_FMT_G32R32F: case VANT_FMT_A32B32G32R32F:
      return true;
    default:
      return false;
  }
}

bool vantToWorking(const uint8_t* src, uint32_t format, int width, int height, int depth,
                   vantWorkingPixels* out) {
  if (!src) return vantImageFail("missing image level");
  out->width = width;
  out->height = height;
  out->depth = depth;
  size_t texels = size_t(width) * height * depth;
  out->isFloat = vantIsFloatFormat(format);
  out->bytes.clear();
  out->floats.clear();
  if (out->isFloat) {
    out->floats.resize(texels * 4);
    int channels = FloatChannels(format);
    bool half = IsHalfFormat(format);
    int size = half ? 2 : 4;
    for (size_t i = 0; i < texels; ++i) {
      float* q = &out->floats[i * 4];
      q[0] = q[1] = q[2] = q[3] = 1.0f;  // channels a format lacks read as 1
      for (int c = 0; c < channels; ++c) {
        const uint8_t* p = src + (i * channels + c) * size;
        if (half) q[c] = HalfToFloat(Read16(p));
        else std::memcpy(&q[c], p, 4);
      }
    }
    return true;
  }
  out->bytes.resize(texels * 4);
  if (vantIsCompressedFormat(format)) {
    DecodeCompressed(src, format, width, height, depth, out->bytes.data());
    return true;
  }
  if (format != VANT_FMT_A8R8G8B8 && format != VANT_FMT_X8R8G8B8)
    return vantImageFail("unsupported image format");
  std::memcpy(out->bytes.data(), src, texels * 4);
  if (format == VANT_FMT_X8R8G8B8)
    for (size_t i = 0; i < texels; ++i) out->bytes[i * 4 + 3] = 255;
  return true;
}

bool vantFromWorking(const vantWorkingPixels& src, uint32_t format, std::vector<uint8_t>* out) {
  size_t texels = size_t(src.width) * src.height * src.depth;
  if (vantIsCompressedFormat(format)) {
    if (!src.isFloat) {
      EncodeCompressed(src, format, out);
      return true;
    }
    vantWorkingPixels bytes;
    bytes.width = src.width;
    bytes.height = src.height;
    bytes.depth = src.depth;
    bytes.bytes.resize(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
      const float* p = &src.floats[i * 4];
      uint8_t* q = &bytes.bytes[i * 4];
      q[0] = ToByte(p[2]);
      q[1] = ToByte(p[1]);
      q[2] = ToByte(p[0]);
      q[3] = ToByte(p[3]);
    }
    EncodeCompressed(bytes, format, out);
    return true;
  }
  if (format == VANT_FMT_A8R8G8B8 || format == VANT_FMT_X8R8G8B8) {
    size_t start = out->size();
    out->resize(start + texels * 4);
    uint8_t* q = out->data() + start;
    for (size_t i = 0; i < texels; ++i, q += 4) {
      if (src.isFloat) {
        const float* p = &src.floats[i * 4];
        q[0] = ToByte(p[2]);
        q[1] = ToByte(p[1]);
        q[2] = ToByte(p[0]);
        q[3] = ToByte(p[3]);
      } else {
        std::memcpy(q, &src.bytes[i * 4], 4);
      }
      if (format == VANT_FMT_X8R8G8B8) q[3] = 255;
    }
    return true;
  }
  if (!vantIsFloatFormat(format)) return vantImageFail("unsupported image format");
  int channels = FloatChannels(format);
  bool half = IsHalfFormat(format);
  int size = half ? 2 : 4;
  size_t start = out->size();
  out->resize(start + texels * channels * size);
  uint8_t* q = out->data() + start;
  for (size_t i = 0; i < texels; ++i) {
    float rgba[4];
    if (src.isFloat) {
      std::memcpy(rgba, &src.floats[i * 4], 16);
    } else {
      const uint8_t* p = &src.bytes[i * 4];
      rgba[0] = p[2] / 255.0f;
      rgba[1] = p[1] / 255.0f;
      rgba[2] = p[0] / 255.0f;
      rgba[3] = p[3] / 255.0f;
    }
    for (int c = 0; c < channels; ++c, q += size) {
      if (half) {
        uint16_t hbits = FloatToHalf(rgba[c]);
        q[0] = uint8_t(hbits);
        q[1] = uint8_t(hbits >> 8);
      } else {
        std::memcpy(q, &rgba[c], 4);
      }
    }
  }
  return true;
}

void vantResizeWorking(const vantWorkingPixels& src, int width, int height, int depth, int filter,
                       vantWorkingPixels* out) {
  out->isFloat = src.isFloat;
  out->width = width;
  out->height = height;
  out->depth = depth;
  size_t count = size_t(width) * height * depth * 4;
  out->bytes.clear();
  out->floats.clear();
  if (src.isFloat) {
    out->floats.resize(count);
    if (filter == VANT_IMAGE_FILTER_NONE)
      PadVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data(), width,
                height, depth);
    else
      ResampleVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data(),
                     width, height, depth, filter);
  } else {
    out->bytes.resize(count);
    if (filter == VANT_IMAGE_FILTER_NONE)
      PadVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data(), width,
                height, depth);
    else
      ResampleVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data(), width,
                     height, depth, filter);
  }
}

void vantHalveWorking(const vantWorkingPixels& src, vantWorkingPixels* out) {
  out->isFloat = src.isFloat;
  out->width = std::max(1, src.width / 2);
  out->height = std::max(1, src.height / 2);
  out->depth = std::max(1, src.depth / 2);
  size_t count = size_t(out->width) * out->height * out->depth * 4;
  out->bytes.clear();
  out->floats.clear();
  if (src.isFloat) {
    out->floats.resize(count);
    HalveVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data());
  } else {
    out->bytes.resize(count);
    HalveVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data());
  }
}

void vantHalveTexels(const uint8_t* src, int width, int height, uint8_t* dst) {
  // HalveVolume on one slice counts each of the four texels twice and rounds
  // sum / 8 + 0.5 down; with s the sum of the four, that is (s + 2) / 4.
  const int w2 = std::max(1, width / 2), h2 = std::max(1, height / 2);
  const size_t rowBytes = size_t(width) * 4;
  for (int y = 0; y < h2; ++y) {
    const uint8_t* row0 = src + size_t(std::min(2 * y, height - 1)) * rowBytes;
    const uint8_t* row1 = src + size_t(std::min(2 * y + 1, height - 1)) * rowBytes;
    uint8_t* q = dst + size_t(y) * w2 * 4;
    int x = 0;
    // Whole pairs of columns, no clamping: the two texels of each row as one
    // 64-bit word, their bytes spread into 16-bit lanes (channels 0 and 2 in
    // one word, 1 and 3 in the other), the four texels summed lane by lane,
    // rounded and shifted, then gathered into the four bytes of the result.
    // The lanes never overflow (4 x 255 + 2 < 2^16), and what a shift brings
    // down from the lane above is masked off. Three times the speed of a loop
    // over channels, which the compiler does not vectorise.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lanes assume the first byte lowest");
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    for (const int pairs = width / 2; x < pairs; ++x, q += 4) {
      uint64_t a, b;
      std::memcpy(&a, row0 + size_t(x) * 8, 8);
      std::memcpy(&b, row1 + size_t(x) * 8, 8);
      uint64_t even = (a & kLow) + (b & kLow);                // lanes: c0, c2 of the left texels; c0, c2 of the right
      uint64_t odd = ((a >> 8) & kLow) + ((b >> 8) & kLow);   // c1, c3 likewise
      even += even >> 32;                                     // left + right in the low two lanes
      odd += odd >> 32;
      even = ((even + 0x00020002u) >> 2) & 0x00FF00FFu;
      odd = ((odd + 0x00020002u) >> 2) & 0x00FF00FFu;
      const uint32_t texel = uint32_t(even | (odd << 8));
      std::memcpy(q, &texel, 4);
    }
    // A picture one texel wide.
    for (; x < w2; ++x, q += 4) {
      const uint8_t* a = row0 + size_t(std::min(2 * x, width - 1)) * 4;
      const uint8_t* a1 = row0 + size_t(std::min(2 * x + 1, width - 1)) * 4;
      const uint8_t* b = row1 + size_t(std::min(2 * x, width - 1)) * 4;
      const uint8_t* b1 = row1 + size_t(std::min(2 * x + 1, width - 1)) * 4;
      for (int c = 0; c < 4; ++c) q[c] = uint8_t((a[c] + a1[c] + b[c] + b1[c] + 2) >> 2);
    }
  }
}
