// Internal to the OpenGL device: its surfaces, textures and state, shared by
// the files that implement vantGLDevice (vantGLDevice.cpp: the device, its
// states and drawing; vantGLTextures.cpp; vantGLSurfaces.cpp; vantGLReadBack.cpp).
#pragma once

#include <epoxy/gl.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/gfx/vantGLDevice.h"
#include "platform/gfx/vantGLFormats.h"

namespace vantGL {

struct GLTexture;

// A colour surface (with the framebuffer that draws into it) or a depth surface.
struct GLSurface : vantGfxSurface {
  GLuint framebuffer = 0;              // colour surfaces: drawn through this framebuffer
  GLSurface* attachedDepth = nullptr;  // depth surface attached to that framebuffer
  GLuint renderbuffer = 0;             // depth surfaces and a multisampled back buffer's colour
  bool owned = false;                  // made by CreateDepthSurface; destroyed by DestroySurface
};

struct GLTexture : vantGfxTexture {
  GLSurface surface;       // level 0 of a render target
  bool mipsStale = false;  // drawn into since the mips were last made
};

}  // namespace vantGL

// The device's files name these helpers as their own, as when they were one file.
using namespace vantGL;

struct vantGLDevice::State {
  vantWindow* window = nullptr;
  bool open = false;
  vantGfxPresentParams params;
  // Back buffer: colour texture (or multisampled renderbuffer resolved into
  // `resolve`) and depth renderbuffer.
  GLSurface backBuffer;
  GLSurface backBufferDepth;
  GLuint backBufferTexture = 0;
  GLuint resolveFramebuffer = 0;
  GLuint resolveTexture = 0;
  GLSurface* colorTarget = nullptr;
  GLSurface* depthTarget = nullptr;
  vantGfxViewport viewport{0, 0, 0, 0, 0.0f, 1.0f};
  vantGfxRect scissor{0, 0, 0, 0};
  bool sweepClip = false;
  GLboolean scissorBeforeClip = GL_FALSE;  // the scissor test when the clip went on
  std::vector<GLTexture*> textures;
  std::vector<GLSurface*> depthSurfaces;
  unsigned int anisotropy = 0;
  bool hasAnisotropy = false;
  bool hasS3TC = false;
  bool hasTextureStorage = false;  // glTexStorage*: a texture's levels allocated at once
  GLuint quadProgram = 0;
  GLint quadColor = -1;
  GLuint quadArray = 0;
  GLuint quadBuffer = 0;
  GLuint presentProgram = 0;  // Present's copy into a window of the back buffer's size
  GLuint presentArray = 0;
  std::map<uint32_t, bool> renderable;
  std::map<uint32_t, bool> depthUsable;
  // Pixel-pack buffers of StartReadPixels: each holds one read and the fence
  // that says when the GL has written it.
  struct ReadSlot {
    GLuint buffer = 0;
    size_t size = 0;
    int width = 0;
    int height = 0;
    GLsync fence = nullptr;
  };
  ReadSlot readSlots[VANT_READ_SLOTS];

  void DropRead(ReadSlot& slot) {
    if (slot.fence) glDeleteSync(slot.fence);
    slot.fence = nullptr;
  }

  // Framebuffer of a colour surface, made on first use.
  GLuint Framebuffer(GLSurface* s) {
    if (!s->framebuffer) {
      glGenFramebuffers(1, &s->framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->glName, 0);
    }
    return s->framebuffer;
  }

  // Attaches `depth` (or none) to a colour surface's framebuffer, which is bound.
  void AttachDepth(GLSurface* colour, GLSurface* depth) {
    if (colour->attachedDepth == depth) return;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (depth) {
      const GLenum point = depth->format == VANT_FMT_D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, depth->renderbuffer);
    }
    colour->attachedDepth = depth;
  }

  // Binds the current targets and viewport for drawing.
  void BindCurrent() {
    if (!colorTarget) return;
    glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(colorTarget));
    AttachDepth(colorTarget, depthTarget);
    ApplyViewport();
    ApplyScissor();
    if (colorTarget->texture) static_cast<GLTexture*>(colorTarget->texture)->mipsStale = true;
  }

  int TargetHeight() const { return colorTarget ? colorTarget->height : 0; }

  void ApplyViewport() {
    glViewport(viewport.x, TargetHeight() - viewport.y - viewport.height, viewport.width, viewport.height);
    glDepthRange(viewport.minZ, viewport.maxZ);
  }

  void ApplyScissor() {
    ScissorGL(scissor.left, TargetHeight() - scissor.bottom, scissor.right - scissor.left,
              scissor.bottom - scissor.top);
  }

  // glScissor in GL's coordinates, cut to the sweep clip while it is on. The
  // corner at GL's origin lies inside every framebuffer a plugin may bind.
  void ScissorGL(GLint x, GLint y, GLsizei width, GLsizei height) {
    if (sweepClip) {
      width = std::min<GLsizei>(width, VANT_SWEEP_CLIP_PIXELS);
      height = std::min<GLsizei>(height, VANT_SWEEP_CLIP_PIXELS);
      glEnable(GL_SCISSOR_TEST);
    }
    glScissor(x, y, std::max<GLsizei>(width, 0), std::max<GLsizei>(height, 0));
  }

  // Applies the default sampling of a texture's target, which is bound.
  void ApplySampling(GLTexture* t) {
    const GLenum target = TextureTarget(t->kind);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, t->mipLevels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (hasAnisotropy)
      glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(anisotropy > 1 ? anisotropy : 1));
  }

  // Regenerates the mips of a render target drawn into since the last time.
  void RefreshMips(GLTexture* t) {
    // Under the sweep clip the picture is not looked at: the mips are made at
    // the next sampling without it.
    if (!t->renderTarget || !t->mipsStale || sweepClip) return;
    glBindTexture(GL_TEXTURE_2D, t->glName);
    glGenerateMipmap(GL_TEXTURE_2D);
    // Still bound for drawing: later draws make the mips stale again.
    t->mipsStale = colorTarget == &t->surface;
  }

  // Whether a colour format can be drawn into, answered by making a small target.
  bool IsRenderable(uint32_t code) {
    auto found = renderable.find(code);
    if (found != renderable.end()) return found->second;
    GLFormat f;
    bool ok = false;
    if (MapColorFormat(code, &f) && !f.blockBytes) {
      DrainErrors();
      GLint oldFramebuffer = 0, oldTexture = 0;
      glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
      GLuint texture = 0, framebuffer = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, 4, 4, 0, f.format, f.type, nullptr);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      ok = glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      glBindFramebuffer(GL_FRAMEBUFFER, oldFramebuffer);
      glBindTexture(GL_TEXTURE_2D, oldTexture);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
    }
    renderable[code] = ok;
    return ok;
  }

  // Whether a depth format can be attached to a framebuffer.
  bool IsDepthUsable(uint32_t code) {
    auto found = depthUsable.find(code);
    if (found != depthUsable.end()) return found->second;
    const GLenum internal = MapDepthFormat(code);
    bool ok = false;
    if (internal) {
      DrainErrors();
      GLint oldFramebuffer = 0;
      glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
      GLuint buffers[2] = {0, 0}, framebuffer = 0;
      glGenRenderbuffers(2, buffers);
      glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
      glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
      glRenderbufferStorage(GL_RENDERBUFFER, internal, 4, 4);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                code == VANT_FMT_D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                GL_RENDERBUFFER, buffers[1]);
      ok = glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      glBindFramebuffer(GL_FRAMEBUFFER, oldFramebuffer);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteRenderbuffers(2, buffers);
    }
    depthUsable[code] = ok;
    return ok;
  }

  void DestroyBackBuffer() {
    if (backBuffer.framebuffer) glDeleteFramebuffers(1, &backBuffer.framebuffer);
    if (backBuffer.renderbuffer) glDeleteRenderbuffers(1, &backBuffer.renderbuffer);
    if (backBufferTexture) glDeleteTextures(1, &backBufferTexture);
    if (backBufferDepth.renderbuffer) glDeleteRenderbuffers(1, &backBufferDepth.renderbuffer);
    if (resolveFramebuffer) glDeleteFramebuffers(1, &resolveFramebuffer);
    if (resolveTexture) glDeleteTextures(1, &resolveTexture);
    backBuffer = GLSurface();
    backBufferDepth = GLSurface();
    backBufferTexture = resolveFramebuffer = resolveTexture = 0;
    open = false;
  }

  // The framebuffer to read the back buffer's picture from (resolving samples first).
  GLuint ResolvedBackBuffer() {
    if (!resolveFramebuffer) return backBuffer.framebuffer;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, backBuffer.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
    const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, backBuffer.width, backBuffer.height, 0, 0, backBuffer.width, backBuffer.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (scissorOn) glEnable(GL_SCISSOR_TEST);
    return resolveFramebuffer;
  }
};
