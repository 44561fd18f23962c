// Decoded images and the image decoder: image files in memory (PNG through
// libspng; BMP, TGA, GIF, 8-bit binary PNM through stb_image; JPEG through
// libjpeg; DDS and Radiance HDR through our own readers) become 2D, volume or cube images with their mip chains, ready for
// the graphics device to upload. Damaged or hostile data makes every call
// return false, never crash.
//
// Pixel layout of a vantImage:
// - Faces one after another (one face, or six for a cube in the order +X, -X,
//   +Y, -Y, +Z, -Z), each face holding its mip levels from the largest down.
// - A level is `depth` slices (1 unless a volume) of `height` rows, the top row
//   of the picture first, rows tightly packed (no padding).
// - VANT_FMT_A8R8G8B8: 4 bytes a texel in memory order B, G, R, A.
//   VANT_FMT_X8R8G8B8: the same, the fourth byte unused (the decoder writes 255).
//   VANT_FMT_R16F, G16R16F, A16B16G16R16F: 1, 2, 4 half floats in order R, G, B, A.
//   VANT_FMT_R32F, G32R32F, A32B32G32R32F: 1, 2, 4 floats in order R, G, B, A.
//   VANT_FMT_DXT1/3/5: the 8- or 16-byte blocks of 4x4 texels, rows of blocks
//   top first; a level smaller than 4 texels on a side still takes whole blocks.
// 8-bit files (PNG, JPEG, BMP, TGA, GIF, PNM) decode to A8R8G8B8 when they carry
// alpha and X8R8G8B8 otherwise; HDR files decode to A32B32G32R32F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/gfx/vantFormat.h"

// What an image is; the values are the old resource-type numbers.
enum vantImageKind : int {
  VANT_IMAGE_2D = 3,
  VANT_IMAGE_VOLUME = 4,
  VANT_IMAGE_CUBE = 5,
};

// The file format an image was read from; the values are the old image-file
// format numbers (GIF has none there and comes last).
enum vantImageFileFormat : int {
  VANT_IFF_BMP = 0,
  VANT_IFF_JPG = 1,
  VANT_IFF_TGA = 2,
  VANT_IFF_PNG = 3,
  VANT_IFF_DDS = 4,
  VANT_IFF_PPM = 5,  // every binary PNM: PPM and PGM
  VANT_IFF_DIB = 6,
  VANT_IFF_HDR = 7,
  VANT_IFF_PFM = 8,
  VANT_IFF_GIF = 9,
};

// Limits past which an image is refused as absurd: no side may exceed
// VANT_IMAGE_MAX_SIDE texels (a volume's depth included), and the pixels of all
// faces and levels, at the decoder's working size of 16 bytes a texel for float
// images and 4 for the others, may not exceed VANT_IMAGE_MAX_BYTES. Nor may a
// file claim more texels than its size can encode (a bound for each format,
// well above what real files reach).
constexpr int VANT_IMAGE_MAX_SIDE = 16384;
constexpr uint64_t VANT_IMAGE_MAX_BYTES = uint64_t(1) << 30;

// The image information of a file, read without decoding its pixels.
struct VANT_IMAGE_INFO {
  int width = 0;
  int height = 0;
  int depth = 1;                                // 1 unless a volume
  int mipLevels = 1;                            // levels stored in the file
  uint32_t format = VANT_FMT_UNKNOWN;           // the format the pixels decode to
  vantImageKind resourceType = VANT_IMAGE_2D;   // 2D, volume or cube
  vantImageFileFormat fileFormat = VANT_IFF_BMP;
};

// Special values of the request fields below.
constexpr int VANT_IMAGE_DEFAULT = -1;     // size: the file's, rounded up to a power of two; mips: a full chain
constexpr int VANT_IMAGE_FROM_FILE = -3;   // size, mips: exactly the file's
constexpr uint32_t VANT_FMT_FROM_FILE = 0xFFFFFFFDu;  // format: the file's (VANT_FMT_UNKNOWN too)

// How the top level is brought to a requested size (the old filter numbers).
enum vantImageFilter : int {
  VANT_IMAGE_FILTER_NONE = 1,    // no scaling: the picture at the top-left corner, cut off or
                                 // surrounded by transparent black
  VANT_IMAGE_FILTER_POINT = 2,   // nearest texel
  VANT_IMAGE_FILTER_LINEAR = 3,  // bilinear-style resampling (also what VANT_IMAGE_DEFAULT picks)
  VANT_IMAGE_FILTER_BOX = 5,     // box resampling
};

// What the caller wants made of a file. Smaller mip levels are always made with
// a box filter. The defaults ask for everything exactly as it is in the file.
struct VANT_IMAGE_REQUEST {
  int width = VANT_IMAGE_FROM_FILE;      // > 0, VANT_IMAGE_DEFAULT (or 0) or VANT_IMAGE_FROM_FILE
  int height = VANT_IMAGE_FROM_FILE;     // the same; a cube uses width for its edge
  int depth = VANT_IMAGE_FROM_FILE;      // the same; volumes only
  int mipLevels = VANT_IMAGE_FROM_FILE;  // > 0 (cut to a full chain), VANT_IMAGE_DEFAULT (or 0), VANT_IMAGE_FROM_FILE
  uint32_t format = VANT_FMT_FROM_FILE;  // or one of the formats of the layout above
  int filter = VANT_IMAGE_FILTER_NONE;   // a vantImageFilter or VANT_IMAGE_DEFAULT
};

// Memory for pixel buffers: from the heap, but a buffer of 32 MiB or more (past
// which glibc maps fresh pages for every allocation anyway) is mapped with
// transparent huge pages asked for, so that faulting in a 4096 x 4096 picture
// and its chain (85 MiB) takes 43 faults instead of 21,800.
// The pixels start 16 bytes past a 32-byte boundary, where libjpeg-turbo
// writes rows through the cache (vantImage.cpp says why).
void* vantAllocatePixels(size_t bytes);
void vantFreePixels(void* pixels, size_t bytes);

// The allocator of an image's pixels: growing the buffer leaves its new bytes
// as the memory holds them instead of zeroing them, since a decoder writes each
// of them right after. A 2048 x 2048 picture with its chain is 21 MiB, and the
// zeros went through the cache once more before the decoder wrote them again
// (a tenth of a JPEG decode). Growing with a value (`resize(n, 0)`) fills as
// ever.
template <typename T>
struct vantPixelAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = vantPixelAllocator<U>;
  };
  vantPixelAllocator() = default;
  template <typename U>
  vantPixelAllocator(const vantPixelAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(vantAllocatePixels(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { vantFreePixels(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using vantPixelBuffer = std::vector<uint8_t, vantPixelAllocator<uint8_t>>;

// A decoded image: its kind, format, size and the pixels of every face and level.
class vantImage {
 public:
  vantImageKind kind = VANT_IMAGE_2D;
  uint32_t format = VANT_FMT_UNKNOWN;
  int width = 0;       // of level 0
  int height = 0;
  int depth = 1;       // 1 unless a volume
  int faces = 1;       // 1, or 6 for a cube
  int mipLevels = 0;
  vantPixelBuffer pixels;  // every face and level, in the layout described above (resize leaves new bytes unset)

  // Size of a level (never below 1).
  int LevelWidth(int level) const;
  int LevelHeight(int level) const;
  int LevelDepth(int level) const;
  // Bytes of one row of a level (of one row of blocks for DXT formats).
  size_t RowPitch(int level) const;
  // Bytes of one slice of a level (rows × row pitch; rows of blocks for DXT).
  size_t SlicePitch(int level) const;
  // Bytes of a whole level of one face (slices × slice pitch).
  size_t LevelSize(int level) const;
  // The pixels of a level of a face; null when face or level is out of range.
  const uint8_t* Level(int face, int level) const;
  uint8_t* Level(int face, int level);
};

// Bytes per texel of an uncompressed format of the layout above; 0 for the rest.
int vantImageTexelSize(uint32_t format);

// Decodes a file in memory into image, made as request asks (null: exactly as the
// file is) and fills info (may be null) with the file's image information. False
// when the data is no image we read, damaged, absurdly large, or the request
// cannot be met; image is then left empty.
bool vantDecodeImage(const void* data, size_t size, const VANT_IMAGE_REQUEST* request,
                     vantImage* image, VANT_IMAGE_INFO* info = nullptr);

// A short English reason for the last failure of vantDecodeImage on this
// thread ("" after a success).
const char* vantImageLastError();
