// The OpenGL device's textures: made, uploaded (rows turned bottom-up), bound and destroyed.
#include "platform/gfx/vantGLDevice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/vantGLDeviceState.h"
#include "platform/image/vantImage.h"

// Refuses bad descriptions before making a GL object, then allocates every level, sets the
// sampling state and checks for GL errors once at the end. The texture joins the device's list
// only after that check, so a failed one leaves nothing behind there.
vantGfxTexture* vantGLDevice::CreateTexture(const vantGfxTextureDesc& desc) {
  GLFormat f;
  if (!MapColorFormat(desc.format, &f)) return nullptr;
  // A non-zero blockBytes marks a compressed format, which needs the S3TC extension.
  if (f.blockBytes && !state->hasS3TC) return nullptr;
  if (desc.width <= 0 || desc.height <= 0 || desc.mipLevels < 0) return nullptr;
  // The description's depth counts only for volumes; for other kinds it is ignored and 1 is used.
  const int depth = desc.kind == VANT_TEXTURE_VOLUME ? desc.depth : 1;
  if (depth <= 0) return nullptr;
  if (desc.kind == VANT_TEXTURE_CUBE && desc.width != desc.height) return nullptr;
  if (desc.renderTarget && (desc.kind != VANT_TEXTURE_2D || !state->IsRenderable(desc.format))) return nullptr;
  GLint maxSide = 0;
  glGetIntegerv(desc.kind == VANT_TEXTURE_VOLUME ? GL_MAX_3D_TEXTURE_SIZE
                : desc.kind == VANT_TEXTURE_CUBE ? GL_MAX_CUBE_MAP_TEXTURE_SIZE
                                                 : GL_MAX_TEXTURE_SIZE,
                &maxSide);
  if (desc.width > maxSide || desc.height > maxSide || depth > maxSide) return nullptr;

  GLTexture* t = new GLTexture();
  t->kind = desc.kind;
  t->format = desc.format;
  t->width = desc.width;
  t->height = desc.height;
  t->depth = depth;
  t->faces = desc.kind == VANT_TEXTURE_CUBE ? 6 : 1;
  const int full = vantFullMipCount(desc.width, desc.height, depth);
  // With a 256 x 256 picture the full chain is 9 levels: asking for 0 or 20 gives 9, asking for 3
  // gives 3, and a render target gets 9 whatever was asked. Callers must therefore read mipLevels
  // back from the texture.
  t->mipLevels = (desc.renderTarget || desc.mipLevels == 0) ? full : std::min(desc.mipLevels, full);
  t->renderTarget = desc.renderTarget;
  t->glName = 0;

  DrainErrors();
  const GLenum target = TextureTarget(desc.kind);
  GLint oldTexture = 0;
  glGetIntegerv(target == GL_TEXTURE_3D         ? GL_TEXTURE_BINDING_3D
                : target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP
                                                : GL_TEXTURE_BINDING_2D,
                &oldTexture);
  glGenTextures(1, &t->glName);
  glBindTexture(target, t->glName);
  // Rows are packed without padding. Under OpenGL's default alignment of 4, a 15-byte row would be
  // read as if it took 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> zeros;
  // With immutable storage the driver allocates the whole chain once. Levels
  // given one by one make Mesa guess a chain at level 0 and build another when
  // the texture is first used: llvmpipe then held two allocations per texture
  // (heaptrack: 1.57 GiB for 40 pictures of 21 MiB with their mip levels).
  if (state->hasTextureStorage) {
    // For a cube, the one 2D storage call allocates all six faces.
    if (target == GL_TEXTURE_3D)
      glTexStorage3D(target, t->mipLevels, f.internalFormat, t->width, t->height, depth);
    else
      glTexStorage2D(target, t->mipLevels, f.internalFormat, t->width, t->height);
  }
  // With immutable storage and an uncompressed format this loop sends nothing, and the texels stay
  // undefined until they are uploaded or drawn. Without that storage, each pass allocates one
  // level.
  for (int level = 0; level < t->mipLevels; ++level) {
    const int lw = LevelSide(t->width, level), lh = LevelSide(t->height, level), ld = LevelSide(depth, level);
    const void* data = nullptr;
    GLsizei bytes = 0;
    if (f.blockBytes) {
      bytes = static_cast<GLsizei>(LevelBytes(f, lw, lh, ld));
      zeros.assign(bytes, 0);
      data = zeros.data();
    }
    for (int face = 0; face < t->faces; ++face) {
      // The six cube face targets are consecutive values starting at positive X, so the face index
      // can be added directly.
      const GLenum imageTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
      if (state->hasTextureStorage) {
        // Storage is there; compressed levels start as zero blocks, as before.
        if (!f.blockBytes) continue;
        if (target == GL_TEXTURE_3D)
          glCompressedTexSubImage3D(target, level, 0, 0, 0, lw, lh, ld, f.internalFormat, bytes, data);
        else
          glCompressedTexSubImage2D(imageTarget, level, 0, 0, lw, lh, f.internalFormat, bytes, data);
      } else if (target == GL_TEXTURE_3D) {
        if (f.blockBytes)
          glCompressedTexImage3D(target, level, f.internalFormat, lw, lh, ld, 0, bytes, data);
        else
          glTexImage3D(target, level, f.internalFormat, lw, lh, ld, 0, f.format, f.type, nullptr);
      } else if (f.blockBytes) {
        glCompressedTexImage2D(imageTarget, level, f.internalFormat, lw, lh, 0, bytes, data);
      } else {
        glTexImage2D(imageTarget, level, f.internalFormat, lw, lh, 0, f.format, f.type, nullptr);
      }
    }
  }
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  // OpenGL's default maximum level is 1000. A shorter chain made level by level would then count
  // as incomplete under mip filtering, so the range is cut to the levels that exist.
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, t->mipLevels - 1);
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
  state->ApplySampling(t);
  glBindTexture(target, oldTexture);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t->glName);
    delete t;
    return nullptr;
  }
  // The surface shares the texture's GL name and points back to it; GetFramebufferName follows
  // that pointer to mark the mips stale.
  if (t->renderTarget) {
    GLSurface& s = t->surface;
    s.format = t->format;
    s.width = t->width;
    s.height = t->height;
    s.isDepth = false;
    s.texture = t;
    s.glName = t->glName;
  }
  state->textures.push_back(t);
  return t;
}

// Checks the image against its own pixel data, makes an empty texture and then fills it through
// UpdateTexture. If a step fails, the half-filled texture is destroyed and null returned, so a
// caller never gets a partly loaded one.
vantGfxTexture* vantGLDevice::CreateTextureFromImage(const vantImage& image) {
  GLFormat f;
  if (!MapColorFormat(image.format, &f) || image.mipLevels <= 0 || image.width <= 0 || image.height <= 0)
    return nullptr;
  vantGfxTextureDesc desc;
  desc.kind = image.kind == VANT_IMAGE_VOLUME ? VANT_TEXTURE_VOLUME
              : image.kind == VANT_IMAGE_CUBE ? VANT_TEXTURE_CUBE
                                              : VANT_TEXTURE_2D;
  const int faces = desc.kind == VANT_TEXTURE_CUBE ? 6 : 1;
  if (image.faces != faces) return nullptr;
  desc.format = image.format;
  desc.width = image.width;
  desc.height = image.height;
  desc.depth = desc.kind == VANT_TEXTURE_VOLUME ? image.depth : 1;
  desc.mipLevels = image.mipLevels;
  // Every level of every face must lie inside the pixel data.
  size_t total = 0;
  // The sum covers one face and is multiplied by the face count afterwards. A 4 x 4 face of 4-byte
  // texels with 3 levels takes 64 + 16 + 4 = 84 bytes, so a cube needs 504.
  for (int level = 0; level < image.mipLevels; ++level)
    total += LevelBytes(f, LevelSide(desc.width, level), LevelSide(desc.height, level), LevelSide(desc.depth, level));
  if (total * faces > image.pixels.size()) return nullptr;

  vantGfxTexture* texture = CreateTexture(desc);
  if (!texture) return nullptr;
  // CreateTexture cuts the level count to the full chain, so an image claiming more levels than
  // its size allows shows up here as a mismatch.
  if (texture->mipLevels != image.mipLevels) {
    DestroyTexture(texture);
    return nullptr;
  }
  const uint8_t* next = image.pixels.data();
  // The pixel data holds the whole mip chain of face 0, then that of face 1, and so on; swapping
  // the loops would misread cubes.
  for (int face = 0; face < faces; ++face) {
    for (int level = 0; level < image.mipLevels; ++level) {
      const size_t bytes =
          LevelBytes(f, LevelSide(desc.width, level), LevelSide(desc.height, level), LevelSide(desc.depth, level));
      if (!UpdateTexture(texture, face, level, next, bytes)) {
        DestroyTexture(texture);
        return nullptr;
      }
      next += bytes;
    }
  }
  return texture;
}

// Accepts data longer than the level and reads only the level's own bytes; shorter data is refused
// before any GL call. The previous texture binding is put back at the end.
bool vantGLDevice::UpdateTexture(vantGfxTexture* texture, int face, int level, const void* data, size_t size) {
  if (!texture || !data || face < 0 || face >= texture->faces || level < 0 || level >= texture->mipLevels) return false;
  GLFormat f;
  if (!MapColorFormat(texture->format, &f)) return false;
  const int lw = LevelSide(texture->width, level), lh = LevelSide(texture->height, level),
            ld = LevelSide(texture->depth, level);
  const size_t bytes = LevelBytes(f, lw, lh, ld);
  if (size < bytes) return false;

  const uint8_t* pixels = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> flipped;
  // An uncompressed 2D level is flipped and sent a strip of rows at a time; a
  // copy of the whole level was fresh memory as large as the level (16 MiB for
  // a 2048 x 2048 picture) faulted in and written once per upload.
  const bool inStrips = texture->kind == VANT_TEXTURE_2D && !f.blockBytes;
  // Cube faces skip the flip because OpenGL's cube face coordinates already run from the top row
  // down. Volumes and compressed 2D levels are flipped whole into a temporary copy.
  if (texture->kind != VANT_TEXTURE_CUBE && !inStrips) {
    // The picture's top row goes to t = 1.
    flipped.resize(bytes);
    FlipLevel(f, texture->format, lw, lh, ld, pixels, flipped.data());
    pixels = flipped.data();
  }
  DrainErrors();
  const GLenum target = TextureTarget(texture->kind);
  GLint oldTexture = 0;
  glGetIntegerv(target == GL_TEXTURE_3D         ? GL_TEXTURE_BINDING_3D
                : target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP
                                                : GL_TEXTURE_BINDING_2D,
                &oldTexture);
  glBindTexture(target, texture->glName);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum imageTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
  if (target == GL_TEXTURE_3D) {
    if (f.blockBytes)
      glCompressedTexSubImage3D(target, level, 0, 0, 0, lw, lh, ld, f.internalFormat, static_cast<GLsizei>(bytes),
                                pixels);
    else
      glTexSubImage3D(target, level, 0, 0, 0, lw, lh, ld, f.format, f.type, pixels);
  } else if (f.blockBytes) {
    glCompressedTexSubImage2D(imageTarget, level, 0, 0, lw, lh, f.internalFormat, static_cast<GLsizei>(bytes), pixels);
  } else if (inStrips) {
    const size_t rowBytes = static_cast<size_t>(lw) * f.texelBytes;
    // A 2048-texel row of 4 bytes takes 8192 bytes, so a strip holds 262144 / 8192 = 32 rows. The
    // lower bound of 1 keeps the loop moving when a single row exceeds the strip size, and the
    // upper bound avoids a buffer larger than the level.
    const int strip = static_cast<int>(std::max<size_t>(1, std::min<size_t>(lh, kFlipStripBytes / rowBytes)));
    flipped.resize(rowBytes * strip);
    // With lh = 100 and strip = 32, the first pass fills texture rows 68 to 99, and the last, at y
    // = 96, has 4 rows and fills rows 0 to 3.
    for (int y = 0; y < lh; y += strip) {
      // Rows y .. y + rows - 1 of the picture are rows lh - 1 - y down to lh - y - rows of the texture.
      const int rows = std::min(strip, lh - y);
      for (int r = 0; r < rows; ++r)
        std::memcpy(flipped.data() + rowBytes * (rows - 1 - r), pixels + rowBytes * (y + r), rowBytes);
      // OpenGL has taken its copy of client memory by the time this returns, so the next strip can
      // reuse the buffer.
      glTexSubImage2D(imageTarget, level, 0, lh - y - rows, lw, rows, f.format, f.type, flipped.data());
    }
  } else {
    // Only uncompressed cube faces get here.
    glTexSubImage2D(imageTarget, level, 0, 0, lw, lh, f.format, f.type, pixels);
  }
  glBindTexture(target, oldTexture);
  return glGetError() == GL_NO_ERROR;
}

void vantGLDevice::DestroyTexture(vantGfxTexture* texture) {
  if (!texture) return;
  GLTexture* t = static_cast<GLTexture*>(texture);
  // A pointer the device does not hold, such as one from another device, is ignored without being
  // read.
  auto it = std::find(state->textures.begin(), state->textures.end(), t);
  if (it == state->textures.end()) return;
  state->textures.erase(it);
  if (state->colorTarget == &t->surface) SetColorTarget(&state->backBuffer);
  if (t->surface.framebuffer) glDeleteFramebuffers(1, &t->surface.framebuffer);
  glDeleteTextures(1, &t->glName);
  delete t;
}

// The surface is a member of the texture, so the pointer ends with DestroyTexture and must not be
// given to DestroySurface for freeing.
vantGfxSurface* vantGLDevice::GetTextureSurface(vantGfxTexture* texture) {
  if (!texture || !texture->renderTarget) return nullptr;
  return &static_cast<GLTexture*>(texture)->surface;
}

uint32_t vantGLDevice::GetTextureName(vantGfxTexture* texture) {
  if (!texture) return 0;
  // Only 2D textures can be render targets, so the 2D binding is the one kept across the mip
  // refresh.
  GLint oldTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  state->RefreshMips(static_cast<GLTexture*>(texture));
  glBindTexture(GL_TEXTURE_2D, oldTexture);
  return texture->glName;
}

// The chosen unit stays active on return, so later texture calls by the caller act on it.
void vantGLDevice::BindTexture(int unit, vantGfxTexture* texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  if (!texture) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  // The refresh comes before the bind, so whatever it binds on this unit, the requested texture is
  // bound last.
  state->RefreshMips(static_cast<GLTexture*>(texture));
  glBindTexture(TextureTarget(texture->kind), texture->glName);
}
