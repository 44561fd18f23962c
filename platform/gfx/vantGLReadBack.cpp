// Reading pictures back from the OpenGL device: at once, or through pixel-pack
// buffers that a later call collects.
#include "platform/gfx/vantGLDevice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/vantGLDeviceState.h"

bool vantGLDevice::ReadPixels(vantGfxSurface* colorSurface, uint8_t* rgba) {
  GLSurface* s = static_cast<GLSurface*>(colorSurface);
  if (!s || s->isDepth || !rgba) return false;
  if (s == &state->backBuffer && !state->open) return false;
  DrainErrors();
  const GLuint source = s == &state->backBuffer ? state->ResolvedBackBuffer() : state->Framebuffer(s);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const size_t rowBytes = static_cast<size_t>(s->width) * 4;
  std::vector<uint8_t> rows(rowBytes * s->height);
  glReadPixels(0, 0, s->width, s->height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const bool ok = glGetError() == GL_NO_ERROR;
  // OpenGL reads bottom row first; callers get the top row first.
  for (int y = 0; y < s->height; ++y)
    std::memcpy(rgba + rowBytes * y, rows.data() + rowBytes * (s->height - 1 - y), rowBytes);
  state->BindCurrent();
  return ok;
}

bool vantGLDevice::StartReadPixels(vantGfxSurface* colorSurface, int slotIndex) {
  GLSurface* s = static_cast<GLSurface*>(colorSurface);
  if (slotIndex < 0 || slotIndex >= VANT_READ_SLOTS) return false;
  State::ReadSlot& slot = state->readSlots[slotIndex];
  state->DropRead(slot);
  if (!s || s->isDepth) return false;
  if (s == &state->backBuffer && !state->open) return false;
  DrainErrors();
  const size_t size = static_cast<size_t>(s->width) * s->height * 4;
  if (!slot.buffer) glGenBuffers(1, &slot.buffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  if (slot.size != size) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
    slot.size = size;
  }
  const GLuint source = s == &state->backBuffer ? state->ResolvedBackBuffer() : state->Framebuffer(s);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With a pack buffer bound the read goes into it: the call queues the copy and returns.
  glReadPixels(0, 0, s->width, s->height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  slot.width = s->width;
  slot.height = s->height;
  bool ok = glGetError() == GL_NO_ERROR;
  if (ok) {
    slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ok = slot.fence != nullptr;
  }
  state->BindCurrent();
  return ok;
}

bool vantGLDevice::FinishReadPixels(int slotIndex, uint8_t* rgba) {
  if (slotIndex < 0 || slotIndex >= VANT_READ_SLOTS || !rgba) return false;
  State::ReadSlot& slot = state->readSlots[slotIndex];
  if (!slot.fence) return false;
  // Flushes and waits without a bound: the read was queued on this context and must end.
  GLenum waited = GL_TIMEOUT_EXPIRED;
  while (waited == GL_TIMEOUT_EXPIRED) waited = glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
  state->DropRead(slot);
  if (waited == GL_WAIT_FAILED) return false;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  const uint8_t* rows = static_cast<const uint8_t*>(
      glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(slot.size), GL_MAP_READ_BIT));
  bool ok = rows != nullptr;
  if (ok) {
    // OpenGL reads bottom row first; callers get the top row first.
    const size_t rowBytes = static_cast<size_t>(slot.width) * 4;
    for (int y = 0; y < slot.height; ++y)
      std::memcpy(rgba + rowBytes * y, rows + rowBytes * (slot.height - 1 - y), rowBytes);
    ok = glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return ok;
}
