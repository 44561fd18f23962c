// The image decoder on arbitrary files: the image information, then decoding,
// once exactly as the file is and once with a request chosen by the input's
// last bytes (sizes, mip levels, format and filter as the texture loader and
// other callers may ask).
#include <cstdint>
#include <cstring>

#include "platform/image/vantImage.h"

namespace {

const uint32_t kFormats[] = {
    VANT_FMT_FROM_FILE, VANT_FMT_A8R8G8B8,    VANT_FMT_X8R8G8B8, VANT_FMT_R16F,  VANT_FMT_G16R16F,
    VANT_FMT_A16B16G16R16F, VANT_FMT_R32F,    VANT_FMT_G32R32F,  VANT_FMT_A32B32G32R32F,
    VANT_FMT_DXT1, VANT_FMT_DXT3, VANT_FMT_DXT5, VANT_FMT_UNKNOWN,
};
const int kSizes[] = {VANT_IMAGE_FROM_FILE, VANT_IMAGE_DEFAULT, 0, 1, 3, 4, 17, 64};
const int kMips[] = {VANT_IMAGE_FROM_FILE, VANT_IMAGE_DEFAULT, 0, 1, 2, 20};
const int kFilters[] = {VANT_IMAGE_FILTER_NONE, VANT_IMAGE_FILTER_POINT, VANT_IMAGE_FILTER_LINEAR,
                        VANT_IMAGE_FILTER_BOX, VANT_IMAGE_DEFAULT, 4};

// Every level of every face lies inside the pixels.
void CheckLayout(const vantImage& image) {
  size_t total = 0;
  for (int face = 0; face < image.faces; ++face)
    for (int level = 0; level < image.mipLevels; ++level) {
      if (!image.Level(face, level)) __builtin_trap();
      total += image.LevelSize(level);
    }
  if (total > image.pixels.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantImage image;
  VANT_IMAGE_INFO decodedInfo;
  if (vantDecodeImage(data, size, nullptr, &image, &decodedInfo)) {
    CheckLayout(image);
  } else if (!image.pixels.empty()) {
    __builtin_trap();  // a failure leaves the image empty
  }

  if (size >= 5) {
    const uint8_t* choice = data + size - 5;
    VANT_IMAGE_REQUEST request;
    request.width = kSizes[choice[0] % (sizeof(kSizes) / sizeof(kSizes[0]))];
    request.height = kSizes[choice[1] % (sizeof(kSizes) / sizeof(kSizes[0]))];
    request.depth = kSizes[(choice[1] >> 4) % (sizeof(kSizes) / sizeof(kSizes[0]))];
    request.mipLevels = kMips[choice[2] % (sizeof(kMips) / sizeof(kMips[0]))];
    request.format = kFormats[choice[3] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    request.filter = kFilters[choice[4] % (sizeof(kFilters) / sizeof(kFilters[0]))];
    vantImage requested;
    if (vantDecodeImage(data, size, &request, &requested, nullptr)) CheckLayout(requested);
  }
  (void)vantImageLastError();
  return 0;
}
