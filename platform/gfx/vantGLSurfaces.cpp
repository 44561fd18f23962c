// The OpenGL device's surfaces: depth surfaces, the back buffer and the targets drawn into.
#include "platform/gfx/vantGLDevice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/vantGLDeviceState.h"

vantGfxSurface* vantGLDevice::CreateDepthSurface(int width, int height, uint32_t format) {
  const GLenum internal = MapDepthFormat(format);
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  if (!internal || width <= 0 || height <= 0 || width > maxSide || height > maxSide) return nullptr;
  // Clears old errors so that the check after the allocation speaks only of this renderbuffer.
  DrainErrors();
  GLSurface* s = new GLSurface();
  s->format = format;
  s->width = width;
  s->height = height;
  s->isDepth = true;
  s->texture = nullptr;
  s->owned = true;
  glGenRenderbuffers(1, &s->renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, s->renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, internal, width, height);
  s->glName = s->renderbuffer;
  if (glGetError() != GL_NO_ERROR) {
    glDeleteRenderbuffers(1, &s->renderbuffer);
    delete s;
    return nullptr;
  }
  // DestroySurface accepts only surfaces found in this list, so a surface left out of it could not
  // be freed.
  state->depthSurfaces.push_back(s);
  return s;
}

void vantGLDevice::DestroySurface(vantGfxSurface* surface) {
  GLSurface* s = static_cast<GLSurface*>(surface);
  // The lookup compares pointers without reading through them. Null, the back buffer's surfaces
  // and a texture's surface are not in the list and so are left alone.
  auto it = std::find(state->depthSurfaces.begin(), state->depthSurfaces.end(), s);
  if (!s || it == state->depthSurfaces.end()) return;
  state->depthSurfaces.erase(it);
  if (state->depthTarget == s) state->depthTarget = nullptr;
  // Detach it from every framebuffer that still holds it.
  GLint oldFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
  // Deleting a renderbuffer detaches it only from the currently bound framebuffer; others would
  // keep the old attachment. So each holder is bound in turn and its depth cleared before the
  // delete below.
  auto detach = [&](GLSurface* colour) {
    if (colour->attachedDepth != s) return;
    glBindFramebuffer(GL_FRAMEBUFFER, colour->framebuffer);
    state->AttachDepth(colour, nullptr);
  };
  detach(&state->backBuffer);
  for (GLTexture* t : state->textures) detach(&t->surface);
  glBindFramebuffer(GL_FRAMEBUFFER, oldFramebuffer);
  glDeleteRenderbuffers(1, &s->renderbuffer);
  delete s;
}

vantGfxSurface* vantGLDevice::GetBackBuffer() { return state->open ? &state->backBuffer : nullptr; }

vantGfxSurface* vantGLDevice::GetBackBufferDepth() {
  return state->open && state->params.depthFormat ? &state->backBufferDepth : nullptr;
}

// Gives 0 for null, for a depth surface and for the back buffer before Open. For a render-target
// texture it also marks the mips stale, which GetTextureName and BindTexture later act on through
// RefreshMips.
uint32_t vantGLDevice::GetFramebufferName(vantGfxSurface* colorSurface) {
  GLSurface* s = static_cast<GLSurface*>(colorSurface);
  if (!s || s->isDepth) return 0;
  if (s == &state->backBuffer) return state->open ? s->framebuffer : 0;
  GLint oldFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
  const GLuint name = state->Framebuffer(s);
  glBindFramebuffer(GL_FRAMEBUFFER, oldFramebuffer);
  // Whoever asks for the framebuffer draws into it.
  if (s->texture) static_cast<GLTexture*>(s->texture)->mipsStale = true;
  return name;
}

void vantGLDevice::SetColorTarget(vantGfxSurface* colorSurface) {
  GLSurface* s = static_cast<GLSurface*>(colorSurface);
  if (!s || s->isDepth) return;
  if (s == &state->backBuffer && !state->open) return;
  state->colorTarget = s;
  // A new target discards the earlier viewport and scissor: a 640 x 360 surface gets 0, 0, 640,
  // 360 and depth range 0 to 1. Callers wanting a smaller area must set it after this call.
  state->viewport = vantGfxViewport{0, 0, s->width, s->height, 0.0f, 1.0f};
  state->scissor = vantGfxRect{0, 0, s->width, s->height};
  state->BindCurrent();
}

// Null passes the check and means no depth; a colour surface is ignored and the old depth target
// stays.
void vantGLDevice::SetDepthTarget(vantGfxSurface* depthSurface) {
  GLSurface* s = static_cast<GLSurface*>(depthSurface);
  if (s && !s->isDepth) return;
  state->depthTarget = s;
  // Without a colour target the choice is only recorded. Otherwise that target's framebuffer is
  // bound before the attachment changes, and it stays bound on return.
  if (state->colorTarget) {
    glBindFramebuffer(GL_FRAMEBUFFER, state->Framebuffer(state->colorTarget));
    state->AttachDepth(state->colorTarget, s);
  }
}

vantGfxSurface* vantGLDevice::GetColorTarget() { return state->colorTarget; }

vantGfxSurface* vantGLDevice::GetDepthTarget() { return state->depthTarget; }
