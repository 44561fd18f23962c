// Reads PNG files with libspng: every bit depth and colour type, interlaced or
// not. libspng decodes straight into the image's own buffer (RGBA, then turned
// into B, G, R, A in place), which is what makes it faster than stb_image here:
// no second copy of the picture, and a buffer the caller may have reserved for
// the mip chain that follows.
//
// Checksums are not verified (neither the chunks' CRCs nor the stream's
// Adler-32): the files come from an archive that has its own, and stb_image,
// which read PNG files before, did not verify them either, so files that read
// then still read. Damaged data fails through the inflate and filter checks.
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/image/vantImageCodec.h"

namespace {

// Text and other ancillary chunks libspng keeps while reading; more than this
// is a hostile file (zTXt and iCCP inflate to arbitrary sizes).
constexpr size_t kChunkCacheLimit = size_t(16) << 20;

// One decoder over a file in memory, freed on every path out.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : ctx_(spng_ctx_new(0)) {
    if (!ctx_) return;
    spng_set_crc_action(ctx_, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_image_limits(ctx_, uint32_t(VANT_IMAGE_MAX_SIDE), uint32_t(VANT_IMAGE_MAX_SIDE));
    spng_set_chunk_limits(ctx_, size, kChunkCacheLimit);
    spng_set_png_buffer(ctx_, data, size);
  }
  ~Reader() {
    if (ctx_) spng_ctx_free(ctx_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  spng_ctx* get() const { return ctx_; }

 private:
  spng_ctx* ctx_;
};

bool Fail(const char* what, int error) {
  char reason[160];
  std::snprintf(reason, sizeof reason, "%s: %s", what, spng_strerror(error));
  return vantImageFail(reason);
}

// Header fields and whether the picture carries alpha: a grey or colour image
// with an alpha channel, or a palette with a transparency chunk (the rule the
// project's PNG files were read by before).
bool ReadHeader(const Reader& reader, spng_ihdr* ihdr, bool* alpha) {
  if (!reader.get()) return vantImageFail("out of memory");
  const int error = spng_get_ihdr(reader.get(), ihdr);
  if (error == SPNG_EWIDTH || error == SPNG_EHEIGHT || error == SPNG_EUSER_WIDTH ||
      error == SPNG_EUSER_HEIGHT)
    return vantImageFail("image side too large");
  if (error) return Fail("damaged PNG header", error);
  *alpha = ihdr->color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr->color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (ihdr->color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_trns trns;
    const int trnsError = spng_get_trns(reader.get(), &trns);
    if (trnsError == 0) *alpha = true;
    else if (trnsError != SPNG_ECHUNKAVAIL) return Fail("damaged PNG file", trnsError);
  }
  return vantImageSizeAllowed(ihdr->width, ihdr->height, 1, 1, 1, 4);
}

// R, G, B, A into B, G, R, A in place; an opaque picture keeps 255 in its
// fourth byte.
void SwapRedBlue(uint8_t* texels, size_t count, bool alpha) {
  const uint32_t opaque = alpha ? 0 : 0xFF000000u;
  for (size_t i = 0; i < count; ++i, texels += 4) {
    uint32_t v;
    std::memcpy(&v, texels, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | opaque;
    std::memcpy(texels, &v, 4);
  }
}

// A row of the file's R, G, B samples as B, G, R, 255; `rgb` has a byte of
// room after its last texel (each texel is read as a 32-bit word).
void RGBToBGRX(const uint8_t* rgb, size_t count, uint8_t* out) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the words assume the first byte lowest");
  for (size_t i = 0; i < count; ++i, rgb += 3, out += 4) {
    uint32_t v;
    std::memcpy(&v, rgb, 4);
    v = __builtin_bswap32(v << 8) | 0xFF000000u;  // R, G, B, next: 0, R, G, B: B, G, R, 0
    std::memcpy(out, &v, 4);
  }
}

// A row of the file's R, G, B, A samples as B, G, R, A.
void RGBAToBGRA(const uint8_t* rgba, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i, rgba += 4, out += 4) {
    uint32_t v;
    std::memcpy(&v, rgba, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(out, &v, 4);
  }
}

void FillInfo(const spng_ihdr& ihdr, bool alpha, VANT_IMAGE_INFO* info) {
  info->width = int(ihdr.width);
  info->height = int(ihdr.height);
  info->depth = 1;
  info->mipLevels = 1;
  info->resourceType = VANT_IMAGE_2D;
  info->fileFormat = VANT_IFF_PNG;
  info->format = alpha ? VANT_FMT_A8R8G8B8 : VANT_FMT_X8R8G8B8;
}

}  // namespace

bool vantReadPNGInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  Reader reader(data, size);
  spng_ihdr ihdr;
  bool alpha = false;
  if (!ReadHeader(reader, &ihdr, &alpha)) return false;
  FillInfo(ihdr, alpha, info);
  return true;
}

bool vantReadPNG(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info) {
  Reader reader(data, size);
  spng_ihdr ihdr;
  bool alpha = false;
  if (!ReadHeader(reader, &ihdr, &alpha)) return false;
  VANT_IMAGE_INFO header;
  FillInfo(ihdr, alpha, &header);

  size_t bytes = 0;
  int error = spng_decoded_image_size(reader.get(), SPNG_FMT_RGBA8, &bytes);
  if (error) return Fail("damaged PNG file", error);
  const size_t width = size_t(header.width), height = size_t(header.height);
  const size_t stride = width * 4;
  if (bytes != width * height * 4) return vantImageFail("damaged PNG file");

  // One buffer for the picture and its chain, not zeroed: the rows below fill
  // the picture and the chain is made from them; a file that fails on the way
  // leaves nothing.
  vantImage out;
  const int levels = std::max(1, chainLevels);
  out.pixels.resize(vantChainBytes(header.width, header.height, levels));
  vantMipBuilder chain(header.width, header.height, levels, out.pixels.data() + bytes);
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Row by row, each row brought to B, G, R, A and halved into the chain
    // while it is still in the cache. 8-bit colour comes from libspng as
    // the file's own samples and is reordered here in one pass: libspng's
    // own expansion to RGBA8 cost a fifth of the decode of a 2048 x 2048 RGB
    // picture (104 against 82 ms), and the swap after it a tenth more.
    const bool ownSamples = ihdr.bit_depth == 8 && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                                                    ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    const int format = ownSamples ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    const size_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
    size_t rawBytes = 0;
    if (ownSamples) {
      error = spng_decoded_image_size(reader.get(), SPNG_FMT_PNG, &rawBytes);
      if (error) return Fail("damaged PNG file", error);
      if (rawBytes != width * height * channels) return vantImageFail("damaged PNG file");
    }
    // Room for a 4-byte read at the last texel of an RGB row.
    std::vector<uint8_t> raw(ownSamples ? width * channels + 4 : 0);
    error = spng_decode_image(reader.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error) return Fail("damaged PNG file", error);
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = out.pixels.data() + y * stride;
      error = ownSamples ? spng_decode_row(reader.get(), raw.data(), width * channels)
                         : spng_decode_row(reader.get(), row, stride);
      if (error != 0 && !(error == SPNG_EOI && y + 1 == height)) return Fail("damaged PNG file", error);
      if (!ownSamples)
        SwapRedBlue(row, width, alpha);
      else if (channels == 3)
        RGBToBGRX(raw.data(), width, row);
      else
        RGBAToBGRA(raw.data(), width, row);
      chain.AddRow(row);
    }
  } else {
    // Interlaced rows come pass by pass: the picture is decoded whole first.
    error = spng_decode_image(reader.get(), out.pixels.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (error) return Fail("damaged PNG file", error);
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = out.pixels.data() + y * stride;
      SwapRedBlue(row, width, alpha);
      chain.AddRow(row);
    }
  }
  if (!chain.Finished()) return vantImageFail("damaged PNG file");
  if (!vantImageDeliver2D(std::move(out), header, image, info)) return false;
  image->mipLevels = levels;
  return true;
}
