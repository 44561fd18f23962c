// Internal to the image decoder (not for other layers): the file readers and the
// pixel conversions that vantImage.cpp puts together. Which reader takes a file
// is the table of vantImageFormats.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/vantImage.h"

// Records why a call failed (read back with vantImageLastError); returns false.
bool vantImageFail(const char* reason);

// Hands a decoded single-level 2D picture `decoded` (pixels filled) and its
// `header` to the caller's `image` and `info` (when given); returns true.
bool vantImageDeliver2D(vantImage&& decoded, const VANT_IMAGE_INFO& header, vantImage* image, VANT_IMAGE_INFO* info);

// True when width × height × depth × faces with mips fits the limits of the
// header, at `workingTexelBytes` a texel (records the failure otherwise).
bool vantImageSizeAllowed(uint64_t width, uint64_t height, uint64_t depth, uint64_t faces,
                          int mipLevels, int workingTexelBytes);

// DDS files.
bool vantReadDDSInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
// Reads every face and level the file holds, in the file's format.
bool vantReadDDS(const uint8_t* data, size_t size, vantImage* image, VANT_IMAGE_INFO* info);

// Radiance HDR files.
bool vantReadHDRInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
bool vantReadHDR(const uint8_t* data, size_t size, vantImage* image, VANT_IMAGE_INFO* info);

// The readers of 8-bit files below take `chainLevels`: the mip levels the
// caller makes of the picture, the picture included (1: the picture alone).
// A reader either makes them all from its rows as it decodes them (PNG, JPEG:
// the image it gives then has those levels) or gives the picture alone with
// room reserved behind it for the chain, which the caller then makes in place
// without moving the picture.

// JPEG files (libjpeg).
bool vantReadJPEGInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
bool vantReadJPEG(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info);

// PNG files (libspng).
bool vantReadPNGInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
bool vantReadPNG(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info);

// Files stb_image reads (BMP, TGA, GIF, PNM).
bool vantReadStbInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
bool vantReadStb(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info);

// Working pixels: 4 bytes B, G, R, A a texel, or 4 floats R, G, B, A a texel.
struct vantWorkingPixels {
  bool isFloat = false;
  int width = 0, height = 0, depth = 1;
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
};

// Half floats to and from floats (round to nearest even; NaN and infinities kept).
float vantHalfToFloat(uint16_t h);
uint16_t vantFloatToHalf(float f);

// True when pixels of this format are worked on as floats.
bool vantIsFloatFormat(uint32_t format);
// Decodes one level (all its slices) of the given format into working pixels.
bool vantToWorking(const uint8_t* src, uint32_t format, int width, int height, int depth,
                   vantWorkingPixels* out);
// Encodes working pixels into the given format, appending to out.
bool vantFromWorking(const vantWorkingPixels& src, uint32_t format, std::vector<uint8_t>* out);
// Brings working pixels to a new size with a vantImageFilter.
void vantResizeWorking(const vantWorkingPixels& src, int width, int height, int depth, int filter,
                       vantWorkingPixels* out);
// The next smaller mip level, box-filtered.
void vantHalveWorking(const vantWorkingPixels& src, vantWorkingPixels* out);
// The same for one 2D level of 4-byte texels (A8R8G8B8, X8R8G8B8), from `src` of
// width × height into `dst`, which must not overlap it; gives exactly the bytes
// vantHalveWorking gives.
void vantHalveTexels(const uint8_t* src, int width, int height, uint8_t* dst);

// Bytes of the first `levels` mip levels of a 2D picture of 4-byte texels.
size_t vantChainBytes(int width, int height, int levels);

// One row of a level of 4-byte texels halved (box filter) from two rows of the
// level above, `width` texels each; the same bytes vantHalveTexels gives for
// that row.
void vantHalveRow(const uint8_t* upper, const uint8_t* lower, int width, uint8_t* out);

// Makes the mip levels below a 2D picture of 4-byte texels from its rows as a
// reader writes them: each pair of rows is halved while it is still in the
// cache (a pass over the finished picture read it all back from memory), and
// so on down the chain, each level written where it lies in the image. The
// levels are exactly those vantHalveTexels makes one from the other. Plain
// data, so that it may live in a frame libjpeg's longjmp leaves.
class vantMipBuilder {
public:
  // `levels` counts the picture (1 or less makes nothing); `below` is where
  // the level below the picture starts, with room for the rest of the chain.
  vantMipBuilder(int width, int height, int levels, uint8_t* below);
  // Each row of the picture in turn, top first. A row must stay where it is,
  // unchanged, until the next one is given.
  void AddRow(const uint8_t* row);
  // True when every row of the picture was given, and so every byte of the
  // chain written.
  bool Finished() const;

private:
  struct Level {
    int width = 0, height = 0;
    uint8_t* rows = nullptr;  // null for the picture
    int given = 0;            // rows made or given so far
  };
  void Take(size_t level, const uint8_t* row);
  static constexpr size_t kMaxLevels = 15;  // a full chain below a side of VANT_IMAGE_MAX_SIDE
  static_assert(VANT_IMAGE_MAX_SIDE >> (kMaxLevels - 1) == 1, "a full chain has kMaxLevels levels");
  Level levels_[kMaxLevels];
  size_t count_ = 0;
  bool refused_ = false;              // more levels than a picture can have
  const uint8_t* evenRow_ = nullptr;  // the picture's last even row, waiting for the odd one below it
};
