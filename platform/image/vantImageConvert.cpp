// Pixel conversions of the image decoder: formats to and from working pixels
// (DXT blocks through vantImageDXT, half floats through vantImageHalf).
#include <cstring>

#include "platform/image/vantImageCodec.h"
#include "platform/image/vantImageDXT.h"

namespace {

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The default of 4 also catches the byte and DXT formats, so ask only after vantIsFloatFormat has
// accepted the format, as both callers do.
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

// Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Anything above 1
// becomes 255, so brighter float values are lost here.
uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f + 0.5f);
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

// Working pixels hold four channels a texel: floats in the order R, G, B, A, or bytes in the order
// B, G, R, A. Only the buffer that isFloat selects is filled. `out` is already changed when an
// unsupported format is found, so its contents mean nothing after a false return.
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
        // Texels are packed without padding: in G16R16F, channel 1 of texel 3 starts at byte (3 *
        // 2 + 1) * 2 = 14.
        const uint8_t* p = src + (i * channels + c) * size;
        if (half)
          q[c] = vantHalfToFloat(Read16(p));
        else std::memcpy(&q[c], p, 4);
      }
    }
    return true;
  }
  out->bytes.resize(texels * 4);
  if (vantIsCompressedFormat(format)) {
    vantDecodeDXT(src, format, width, height, depth, out->bytes.data());
    return true;
  }
  if (format != VANT_FMT_A8R8G8B8 && format != VANT_FMT_X8R8G8B8)
    return vantImageFail("unsupported image format");
  std::memcpy(out->bytes.data(), src, texels * 4);
  // The fourth byte of X8R8G8B8 is not alpha, but working pixels treat it as such, so it is made
  // opaque.
  if (format == VANT_FMT_X8R8G8B8)
    for (size_t i = 0; i < texels; ++i) out->bytes[i * 4 + 3] = 255;
  return true;
}

// Appends the converted texels to `out` and keeps what is there, so several levels can be gathered
// in one buffer by repeated calls.
bool vantFromWorking(const vantWorkingPixels& src, uint32_t format, std::vector<uint8_t>* out) {
  size_t texels = size_t(src.width) * src.height * src.depth;
  if (vantIsCompressedFormat(format)) {
    if (!src.isFloat) {
      vantEncodeDXT(src.bytes.data(), src.width, src.height, src.depth, format, out);
      return true;
    }
    // The block encoder takes only B, G, R, A bytes, so float pixels pass through a temporary byte
    // copy, clamped by ToByte.
    vantWorkingPixels bytes;
    bytes.width = src.width;
    bytes.height = src.height;
    bytes.depth = src.depth;
    bytes.bytes.resize(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
      const float* p = &src.floats[i * 4];
      uint8_t* q = &bytes.bytes[i * 4];
      // Floats start with red and bytes with blue, hence the exchange of indices 0 and 2.
      q[0] = ToByte(p[2]);
      q[1] = ToByte(p[1]);
      q[2] = ToByte(p[0]);
      q[3] = ToByte(p[3]);
    }
    vantEncodeDXT(bytes.bytes.data(), bytes.width, bytes.height, bytes.depth, format, out);
    return true;
  }
  if (format == VANT_FMT_A8R8G8B8 || format == VANT_FMT_X8R8G8B8) {
    size_t start = out->size();
    out->resize(start + texels * 4);
    // Taken after the resize, which may move the buffer.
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
      // Dividing by 255 makes a full byte exactly 1.0, the value ToByte turns back into 255.
      rgba[0] = p[2] / 255.0f;
      rgba[1] = p[1] / 255.0f;
      rgba[2] = p[0] / 255.0f;
      rgba[3] = p[3] / 255.0f;
    }
    // Only the leading channels are written: R16F keeps red and drops the rest.
    for (int c = 0; c < channels; ++c, q += size) {
      if (half) {
        uint16_t hbits = vantFloatToHalf(rgba[c]);
        // Low byte first, the order Read16 expects.
        q[0] = uint8_t(hbits);
        q[1] = uint8_t(hbits >> 8);
      } else {
        std::memcpy(q, &rgba[c], 4);
      }
    }
  }
  return true;
}
