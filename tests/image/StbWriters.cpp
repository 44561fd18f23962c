/*
 * Passes pictures to stb_image_write's callback writers and gathers their output in a byte vector
 * that goes back to the caller. The library is compiled here with static functions, so its names
 * stay inside this translation unit.
 */
#include <cstdint>

#include "ImageTestFiles.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
// Appends to the vector given as context, because the library may deliver a file in several
// pieces, in order.
void Collect(void* context, void* data, int size) {
  Bytes* out = static_cast<Bytes*>(context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

Bytes WritePNG(int w, int h, int comp, const void* data) {
  Bytes out;
  stbi_write_png_to_func(Collect, &out, w, h, comp, data, 0);
  return out;
}

Bytes WriteJPG(int w, int h, int comp, const void* data, int quality) {
  Bytes out;
  stbi_write_jpg_to_func(Collect, &out, w, h, comp, data, quality);
  return out;
}

Bytes WriteBMP(int w, int h, int comp, const void* data) {
  Bytes out;
  stbi_write_bmp_to_func(Collect, &out, w, h, comp, data);
  return out;
}

Bytes WriteTGA(int w, int h, int comp, const void* data) {
  Bytes out;
  stbi_write_tga_to_func(Collect, &out, w, h, comp, data);
  return out;
}

Bytes WriteHDR(int w, int h, int comp, const float* data) {
  Bytes out;
  stbi_write_hdr_to_func(Collect, &out, w, h, comp, data);
  return out;
}
