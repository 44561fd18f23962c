// Internal to the OpenGL device: how each format code is made, uploaded and
// sized in OpenGL, and the helpers its files share.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

#include "platform/gfx/vantGfxDevice.h"

namespace vantGL {

// How a format code is made and uploaded in OpenGL.
struct GLFormat {
  GLenum internalFormat;
  GLenum format;   // upload format (0 for compressed)
  GLenum type;     // upload type (0 for compressed)
  int texelBytes;  // bytes a texel in upload memory; 0 for compressed
  int blockBytes;  // bytes a 4 x 4 block for compressed formats
  GLint swizzle[4];
};

// The OpenGL form of a colour format code; false for codes it has none for.
bool MapColorFormat(uint32_t code, GLFormat* out);
// The renderbuffer format of a depth format code; 0 for none.
GLenum MapDepthFormat(uint32_t code);

int LevelSide(int side, int level);
// Bytes of one level of one face.
size_t LevelBytes(const GLFormat& f, int width, int height, int depth);

// The rows of one strip of an upload flipped in turn: small enough to stay in
// the core's cache between the copy and the driver's read of it.
constexpr size_t kFlipStripBytes = 256 * 1024;

// Copies one level (all slices) with its rows in the opposite order.
void FlipLevel(const GLFormat& f, uint32_t format, int width, int height, int depth, const uint8_t* in, uint8_t* out);

GLenum TextureTarget(vantTextureKind kind);

// Reads and drops the GL's pending errors.
void DrainErrors();

}  // namespace vantGL
