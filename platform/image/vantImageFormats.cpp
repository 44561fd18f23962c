#include "platform/image/vantImageFormats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/image/vantImageCodec.h"

namespace {

// The readers of DDS and Radiance HDR files make no mip chain in place, so they
// take no chain to make.
bool ReadDDS(const uint8_t* data, size_t size, int, vantImage* image, VANT_IMAGE_INFO* info) {
  return vantReadDDS(data, size, image, info);
}
bool ReadHDR(const uint8_t* data, size_t size, int, vantImage* image, VANT_IMAGE_INFO* info) {
  return vantReadHDR(data, size, image, info);
}

// The texel bounds, twice the densest file of each format:
// - TGA: a run-length packet of 2 bytes (8-bit texels) covers 128 texels.
// - BMP: 1 bit a texel (run-length BMP files are not read).
// - PNM: 1 byte a texel at the least.
// - JPEG: one-bit codes for a flat block of 64 grey texels.
// - GIF: LZW codes of 12 bits for strings of up to about 4096 texels (2730 a
//   byte); Radiance HDR and DDS check their data against their sizes anyway.
constexpr uint64_t kLoose = 4096;

// In the order of the texture loader's file filters. A DIB file is a BMP file
// (the BMP row reads it by its "BM"); stb_image as built here reads no PFM.
const VANT_IMAGE_FILE_TYPE kFileTypes[] = {
    {VANT_IFF_JPG, u"*.jpg;*.jpeg", u"JPEG", u".jpg", 2, {"\xFF\xD8"}, false, vantReadJPEGInfo, vantReadJPEG, 1024},
    {VANT_IFF_DDS, u"*.dds", u"DirectX surface", u".dds", 3, {"DDS "}, false, vantReadDDSInfo, ReadDDS, kLoose},
    {VANT_IFF_GIF, u"*.gif", u"GIF", nullptr, 0, {"GIF8"}, false, vantReadStbInfo, vantReadStb, kLoose},
    {VANT_IFF_PNG, u"*.png", u"PNG", u".png", 1, {"\x89PNG"}, false, vantReadPNGInfo, vantReadPNG, 0},
    {VANT_IFF_TGA, u"*.tga", u"Targa", nullptr, 0, {}, true, vantReadStbInfo, vantReadStb, 128},
    {VANT_IFF_HDR, u"*.hdr", u"High Dynamic Range", nullptr, 0, {"#?"}, false, vantReadHDRInfo, ReadHDR, kLoose},
    {VANT_IFF_BMP, u"*.bmp", u"Windows Bitmap", nullptr, 0, {"BM"}, false, vantReadStbInfo, vantReadStb, 16},
    {VANT_IFF_DIB, u"*.dib", u"DIB", nullptr, 0, {}, false, nullptr, nullptr, kLoose},
    {VANT_IFF_PFM, u"*.pfm", u"PFM", nullptr, 0, {}, false, nullptr, nullptr, kLoose},
    {VANT_IFF_PPM, u"*.ppm", u"PPM", nullptr, 0, {"P5", "P6"}, false, vantReadStbInfo, vantReadStb, 2},
};

bool StartsWith(const uint8_t* data, size_t size, const char* magic) {
  const size_t n = std::strlen(magic);
  return size >= n && std::memcmp(data, magic, n) == 0;
}

// The rows the loader tries, in their turn.
std::vector<const VANT_IMAGE_FILE_TYPE*> TriedTypes() {
  std::vector<const VANT_IMAGE_FILE_TYPE*> tried;
  for (const VANT_IMAGE_FILE_TYPE& type : kFileTypes)
    if (type.tryOrder > 0) tried.push_back(&type);
  std::sort(tried.begin(), tried.end(), [](auto* a, auto* b) { return a->tryOrder < b->tryOrder; });
  return tried;
}

}  // namespace

const std::vector<VANT_IMAGE_FILE_TYPE>& vantImageFileTypes() {
  static const std::vector<VANT_IMAGE_FILE_TYPE> types(std::begin(kFileTypes), std::end(kFileTypes));
  return types;
}

const VANT_IMAGE_FILE_TYPE& vantFindImageFileType(const uint8_t* data, size_t size) {
  const VANT_IMAGE_FILE_TYPE* rest = nullptr;
  for (const VANT_IMAGE_FILE_TYPE& type : kFileTypes) {
    if (type.takesTheRest) rest = &type;
    for (const char* magic : type.magic)
      if (magic && StartsWith(data, size, magic)) return type;
  }
  return *rest;
}

std::vector<std::u16string> vantImageNameCandidates(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  const std::u16string stem = dot == std::u16string::npos ? name : name.substr(0, dot);
  std::vector<std::u16string> candidates{name};
  for (const VANT_IMAGE_FILE_TYPE* type : TriedTypes()) candidates.push_back(stem + type->extension);
  return candidates;
}

std::u16string vantImageTriedExtensionsText() {
  const std::vector<const VANT_IMAGE_FILE_TYPE*> tried = TriedTypes();
  std::u16string text;
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i > 0) text += i + 1 == tried.size() ? u" or " : u", ";
    text += tried[i]->extension;
  }
  return text;
}
