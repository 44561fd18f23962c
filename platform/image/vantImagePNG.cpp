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

#include <cstdio>
#include <cstring>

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

bool vantReadPNG(const uint8_t* data, size_t size, size_t reserveBytes, vantImage* image, VANT_IMAGE_INFO* info) {
  Reader reader(data, size);
  spng_ihdr ihdr;
  bool alpha = false;
  if (!ReadHeader(reader, &ihdr, &alpha)) return false;
  VANT_IMAGE_INFO header;
  FillInfo(ihdr, alpha, &header);

  size_t bytes = 0;
  int error = spng_decoded_image_size(reader.get(), SPNG_FMT_RGBA8, &bytes);
  if (error) return Fail("damaged PNG file", error);
  const size_t count = size_t(header.width) * size_t(header.height);
  if (bytes != count * 4) return vantImageFail("damaged PNG file");

  vantImage out;
  out.pixels.reserve(reserveBytes > bytes ? reserveBytes : bytes);
  out.pixels.resize(bytes);
  // R, G, B, A into B, G, R, A; an opaque picture keeps 255 in its fourth byte.
  auto swizzle = [alpha](uint8_t* t, size_t texels) {
    for (size_t i = 0; i < texels; ++i, t += 4) {
      const uint8_t r = t[0];
      t[0] = t[2];
      t[2] = r;
      if (!alpha) t[3] = 255;
    }
  };
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Row by row, each row swizzled while it is still in the cache: a pass of
    // its own over a 2048 x 2048 picture cost 4 ms, a twentieth of its decode.
    error = spng_decode_image(reader.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error) return Fail("damaged PNG file", error);
    const size_t stride = size_t(header.width) * 4;
    for (int y = 0; y < header.height; ++y) {
      uint8_t* row = out.pixels.data() + size_t(y) * stride;
      error = spng_decode_row(reader.get(), row, stride);
      if (error != 0 && !(error == SPNG_EOI && y + 1 == header.height)) return Fail("damaged PNG file", error);
      swizzle(row, size_t(header.width));
    }
  } else {
    error = spng_decode_image(reader.get(), out.pixels.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (error) return Fail("damaged PNG file", error);
    swizzle(out.pixels.data(), count);
  }
  return vantImageDeliver2D(std::move(out), header, image, info);
}
