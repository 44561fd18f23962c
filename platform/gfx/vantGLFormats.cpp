/*
 * Translates the device's pixel format codes into OpenGL terms and does the size and row-order
 * arithmetic for picture data in those formats. A colour code becomes a GLFormat, whose
 * blockBytes, when not zero, marks a block-compressed format; the size and flip functions branch
 * on it, and IsRenderable refuses such formats. Unknown codes are reported by false or 0, not by a
 * GL error. Nothing here keeps state, and only DrainErrors calls the GL.
 */
#include "platform/gfx/vantGLFormats.h"

#include <algorithm>
#include <cstring>

#include "platform/image/vantImageDXT.h"

namespace vantGL {

// Leaves *out untouched when the code is unknown, so the result must be checked before the format
// is used.
bool MapColorFormat(uint32_t code, GLFormat* out) {
  auto set = [&](GLenum internal, GLenum format, GLenum type, int texel, int block, GLint r, GLint g, GLint b,
                 GLint a) {
    *out = GLFormat{internal, format, type, texel, block, {r, g, b, a}};
    return true;
  };
  switch (code) {
    // The 8-bit formats are stored in memory as B, G, R (, A) bytes.
    case VANT_FMT_R8G8B8:
      return set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8R8G8B8:
      return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_X8R8G8B8:
      // Four bytes a texel in memory although the GL format has three channels; the fourth byte is
      // dropped and alpha reads as 1.
      return set(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8B8G8R8:
      return set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_X8B8G8R8:
      return set(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8:
      // The single byte is stored as red, and the swizzle moves it to alpha with black colour.
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    case VANT_FMT_L8:
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0, GL_RED, GL_RED, GL_RED, GL_ONE);
    // Missing float channels read as 1, as the old device sampled them.
    case VANT_FMT_R16F:
      return set(GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 0, GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case VANT_FMT_G16R16F:
      return set(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, 0, GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case VANT_FMT_A16B16G16R16F:
      return set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_R32F:
      return set(GL_R32F, GL_RED, GL_FLOAT, 4, 0, GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case VANT_FMT_G32R32F:
      return set(GL_RG32F, GL_RG, GL_FLOAT, 8, 0, GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case VANT_FMT_A32B32G32R32F:
      return set(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT1:
      // Compressed data has no per-texel layout, so format, type and texel size are 0 and only the
      // block size counts.
      return set(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT3:
      return set(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT5:
      return set(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    default:
      return false;
  }
}

GLenum MapDepthFormat(uint32_t code) {
  switch (code) {
    case VANT_FMT_D16:
      return GL_DEPTH_COMPONENT16;
    case VANT_FMT_D24X8:
      return GL_DEPTH_COMPONENT24;
    case VANT_FMT_D24S8:
      return GL_DEPTH24_STENCIL8;
    case VANT_FMT_D32:
      return GL_DEPTH_COMPONENT32;
    default:
      return 0;
  }
}

// Halves per level, rounding down but stopping at 1: a side of 5 gives 5, 2, 1, 1.
int LevelSide(int side, int level) { return std::max(1, side >> level); }

// Bytes of one level of one face.
size_t LevelBytes(const GLFormat& f, int width, int height, int depth) {
  // A partly covered block counts whole: 10 x 6 in DXT1 is 3 x 2 blocks of 8 bytes, 48 in all.
  if (f.blockBytes) return static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * f.blockBytes * depth;
  return static_cast<size_t>(width) * height * depth * f.texelBytes;
}

// Copies one level (all slices) with its rows in the opposite order.
void FlipLevel(const GLFormat& f, uint32_t format, int width, int height, int depth, const uint8_t* in, uint8_t* out) {
  // Rows are tightly packed, and in and out must not overlap. Slices keep their order.
  if (f.blockBytes) {
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    const size_t rowBytes = static_cast<size_t>(bw) * f.blockBytes;
    for (int z = 0; z < depth; ++z) {
      const uint8_t* src = in + rowBytes * bh * z;
      uint8_t* dst = out + rowBytes * bh * z;
      for (int y = 0; y < bh; ++y) std::memcpy(dst + rowBytes * (bh - 1 - y), src + rowBytes * y, rowBytes);
      // Moving block rows leaves the texel rows inside each block in their old order, so each
      // copied block is then flipped in place. With height 8, texel row 0 moves to block row 1 and
      // ends as row 7. A level 2 rows high passes 2, since the rest of its block is padding.
      for (int b = 0; b < bw * bh; ++b)
        vantFlipDXTBlock(dst + static_cast<size_t>(b) * f.blockBytes, f.blockBytes, format, std::min(height, 4));
    }
    return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * f.texelBytes;
  for (int z = 0; z < depth; ++z) {
    const uint8_t* src = in + rowBytes * height * z;
    uint8_t* dst = out + rowBytes * height * z;
    for (int y = 0; y < height; ++y) std::memcpy(dst + rowBytes * (height - 1 - y), src + rowBytes * y, rowBytes);
  }
}

GLenum TextureTarget(vantTextureKind kind) {
  switch (kind) {
    case VANT_TEXTURE_VOLUME:
      return GL_TEXTURE_3D;
    case VANT_TEXTURE_CUBE:
      return GL_TEXTURE_CUBE_MAP;
    default:
      return GL_TEXTURE_2D;
  }
}

void DrainErrors() {
  // One call may clear only one of several pending errors. The format probes run this first so
  // that their own glGetError isn't answered by an earlier failure.
  while (glGetError() != GL_NO_ERROR) {
  }
}

}  // namespace vantGL
