#include "platform/gfx/vantGLDevice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/vantGLHelpers.h"
#include "platform/image/vantImage.h"
#include "platform/window/vantWindow.h"

namespace {

// How a format code is made and uploaded in OpenGL.
struct GLFormat {
  GLenum internalFormat;
  GLenum format;  // upload format (0 for compressed)
  GLenum type;    // upload type (0 for compressed)
  int texelBytes;  // bytes a texel in upload memory; 0 for compressed
  int blockBytes;  // bytes a 4 x 4 block for compressed formats
  GLint swizzle[4];
};

bool MapColorFormat(uint32_t code, GLFormat* out) {
  auto set = [&](GLenum internal, GLenum format, GLenum type, int texel, int block, GLint r, GLint g, GLint b,
                 GLint a) {
    *out = GLFormat{internal, format, type, texel, block, {r, g, b, a}};
    return true;
  };
  switch (code) {
    // The 8-bit formats are stored in memory as B, G, R (, A) bytes.
    case VANT_FMT_R8G8B8: return set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8R8G8B8: return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_X8R8G8B8: return set(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8B8G8R8: return set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_X8B8G8R8: return set(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case VANT_FMT_A8: return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    case VANT_FMT_L8: return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 0, GL_RED, GL_RED, GL_RED, GL_ONE);
    // Missing float channels read as 1, as the old device sampled them.
    case VANT_FMT_R16F: return set(GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 0, GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case VANT_FMT_G16R16F: return set(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, 0, GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case VANT_FMT_A16B16G16R16F: return set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_R32F: return set(GL_R32F, GL_RED, GL_FLOAT, 4, 0, GL_RED, GL_ONE, GL_ONE, GL_ONE);
    case VANT_FMT_G32R32F: return set(GL_RG32F, GL_RG, GL_FLOAT, 8, 0, GL_RED, GL_GREEN, GL_ONE, GL_ONE);
    case VANT_FMT_A32B32G32R32F: return set(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT1: return set(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT3: return set(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    case VANT_FMT_DXT5: return set(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA);
    default: return false;
  }
}

GLenum MapDepthFormat(uint32_t code) {
  switch (code) {
    case VANT_FMT_D16: return GL_DEPTH_COMPONENT16;
    case VANT_FMT_D24X8: return GL_DEPTH_COMPONENT24;
    case VANT_FMT_D24S8: return GL_DEPTH24_STENCIL8;
    case VANT_FMT_D32: return GL_DEPTH_COMPONENT32;
    default: return 0;
  }
}

int LevelSide(int side, int level) { return std::max(1, side >> level); }

// Bytes of one level of one face.
size_t LevelBytes(const GLFormat& f, int width, int height, int depth) {
  if (f.blockBytes) return static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * f.blockBytes * depth;
  return static_cast<size_t>(width) * height * depth * f.texelBytes;
}

// Turns the first `rows` texel rows (1 to 4) of one compressed block upside down.
void FlipBlock(uint8_t* block, int blockBytes, uint32_t format, int rows) {
  if (rows < 2) return;
  // Colour part: 4 bytes of end points, then one byte of 2-bit indices per row.
  uint8_t* colour = block + (blockBytes == 16 ? 8 : 0);
  std::reverse(colour + 4, colour + 4 + rows);
  if (format == VANT_FMT_DXT3) {
    // Explicit alpha: two bytes per row.
    uint16_t r[4];
    std::memcpy(r, block, 8);
    std::reverse(r, r + rows);
    std::memcpy(block, r, 8);
  } else if (format == VANT_FMT_DXT5) {
    // Two alpha end points, then 48 bits of 3-bit indices, 12 bits per row.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    uint64_t row[4];
    for (int i = 0; i < 4; ++i) row[i] = (bits >> (12 * i)) & 0xFFF;
    std::reverse(row, row + rows);
    bits = 0;
    for (int i = 0; i < 4; ++i) bits |= row[i] << (12 * i);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

// The rows of one strip of an upload flipped in turn: small enough to stay in
// the core's cache between the copy and the driver's read of it.
constexpr size_t kFlipStripBytes = 256 * 1024;

// Copies one level (all slices) with its rows in the opposite order.
void FlipLevel(const GLFormat& f, uint32_t format, int width, int height, int depth, const uint8_t* in,
               uint8_t* out) {
  if (f.blockBytes) {
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    const size_t rowBytes = static_cast<size_t>(bw) * f.blockBytes;
    for (int z = 0; z < depth; ++z) {
      const uint8_t* src = in + rowBytes * bh * z;
      uint8_t* dst = out + rowBytes * bh * z;
      for (int y = 0; y < bh; ++y) std::memcpy(dst + rowBytes * (bh - 1 - y), src + rowBytes * y, rowBytes);
      for (int b = 0; b < bw * bh; ++b) FlipBlock(dst + static_cast<size_t>(b) * f.blockBytes, f.blockBytes, format,
                                                  std::min(height, 4));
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
    case VANT_TEXTURE_VOLUME: return GL_TEXTURE_3D;
    case VANT_TEXTURE_CUBE: return GL_TEXTURE_CUBE_MAP;
    default: return GL_TEXTURE_2D;
  }
}

void DrainErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

const char* const kQuadVertexShader =
    "#version 330 core\n"
    "layout(location = 0) in vec3 position;\n"
    "void main() { gl_Position = vec4(position, 1.0); }\n";

const char* const kQuadFragmentShader =
    "#version 330 core\n"
    "uniform vec4 color;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = color; }\n";

struct GLTexture;

// A colour surface (with the framebuffer that draws into it) or a depth surface.
struct GLSurface : vantGfxSurface {
  GLuint framebuffer = 0;           // colour surfaces: drawn through this framebuffer
  GLSurface* attachedDepth = nullptr;  // depth surface attached to that framebuffer
  GLuint renderbuffer = 0;          // depth surfaces and a multisampled back buffer's colour
  bool owned = false;               // made by CreateDepthSurface; destroyed by DestroySurface
};

struct GLTexture : vantGfxTexture {
  GLSurface surface;       // level 0 of a render target
  bool mipsStale = false;  // drawn into since the mips were last made
};

}  // namespace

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

vantGLDevice::vantGLDevice(vantWindow* window) : state(new State()) { state->window = window; }

vantGLDevice* vantGLDevice::Create(vantWindow* window, uint32_t* code) {
  if (!window || !window->IsOpen()) {
    if (code) *code = VANT_GL_ERROR_NO_CONTEXT;
    return nullptr;
  }
  if (epoxy_gl_version() < 33) {
    if (code) *code = VANT_GL_ERROR_VERSION;
    return nullptr;
  }
  vantGLDevice* device = new vantGLDevice(window);
  device->state->hasAnisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                                 epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  device->state->hasS3TC = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  device->state->hasTextureStorage = epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage");
  if (code) *code = 0;
  return device;
}

vantGLDevice::~vantGLDevice() {
  for (GLTexture* t : state->textures) {
    if (t->surface.framebuffer) glDeleteFramebuffers(1, &t->surface.framebuffer);
    glDeleteTextures(1, &t->glName);
    delete t;
  }
  for (GLSurface* s : state->depthSurfaces) {
    glDeleteRenderbuffers(1, &s->renderbuffer);
    delete s;
  }
  state->DestroyBackBuffer();
  for (State::ReadSlot& slot : state->readSlots) {
    state->DropRead(slot);
    if (slot.buffer) glDeleteBuffers(1, &slot.buffer);
  }
  if (state->quadProgram) glDeleteProgram(state->quadProgram);
  if (state->quadArray) glDeleteVertexArrays(1, &state->quadArray);
  if (state->quadBuffer) glDeleteBuffers(1, &state->quadBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  delete state;
}

int vantGLDevice::GetAdapterCount() { return 1; }

bool vantGLDevice::GetAdapterDescription(int adapter, char* buffer, int size) {
  if (adapter != 0 || !buffer || size <= 0) return false;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  std::string text = std::string(renderer ? renderer : "OpenGL") + " (" + (vendor ? vendor : "unknown") + ")";
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return true;
}

bool vantGLDevice::GetDisplayFormat(int adapter, uint32_t* format) {
  if (adapter != 0) return false;
  // The window's own framebuffer stands for the display mode.
  GLint oldFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  DrainErrors();
  GLint r = 0, g = 0, b = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &r);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &g);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &b);
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindFramebuffer(GL_FRAMEBUFFER, oldFramebuffer);
  if (!ok) return false;
  if (r == 8 && g == 8 && b == 8)
    *format = VANT_FMT_X8R8G8B8;
  else if (r == 5 && g == 6 && b == 5)
    *format = VANT_FMT_R5G6B5;
  else
    return false;
  return true;
}

bool vantGLDevice::CheckBackBufferFormat(int adapter, uint32_t, uint32_t format, bool) {
  // The back buffer is an off-screen target, so any drawable 8-bit colour format fits.
  if (adapter != 0) return false;
  if (format != VANT_FMT_X8R8G8B8 && format != VANT_FMT_A8R8G8B8) return false;
  return state->IsRenderable(format);
}

bool vantGLDevice::CheckDepthFormat(int adapter, uint32_t, uint32_t format) {
  return adapter == 0 && state->IsDepthUsable(format);
}

bool vantGLDevice::CheckRenderTargetFormat(uint32_t format) { return state->IsRenderable(format); }

bool vantGLDevice::CheckMultiSample(int adapter, uint32_t format, int samples, bool) {
  if (adapter != 0 || samples < 2) return false;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  if (samples > maxSamples) return false;
  return vantIsDepthFormat(format) ? state->IsDepthUsable(format) : state->IsRenderable(format);
}

unsigned int vantGLDevice::GetMaxAnisotropy() {
  if (!state->hasAnisotropy) return 1;
  GLfloat value = 1.0f;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
  return value >= 1.0f ? static_cast<unsigned int>(value) : 1u;
}

bool vantGLDevice::Open(const vantGfxPresentParams& params, uint32_t* resultCode) {
  // Vertex processing and the reference rasteriser were choices of the old
  // device; OpenGL has neither, so softwareVertexProcessing and reference are
  // not looked at.
  auto fail = [&](uint32_t code) {
    state->DestroyBackBuffer();
    if (resultCode) *resultCode = code;
    return false;
  };
  state->DestroyBackBuffer();
  GLFormat colour;
  if (params.width <= 0 || params.height <= 0 || !MapColorFormat(params.backBufferFormat, &colour) ||
      colour.blockBytes || (params.depthFormat && !MapDepthFormat(params.depthFormat)))
    return fail(VANT_GL_ERROR_BAD_PARAMS);

  DrainErrors();
  const int w = params.width, h = params.height;
  const bool multisampled = params.samples > 1;
  GLSurface& bb = state->backBuffer;
  bb.format = params.backBufferFormat;
  bb.width = w;
  bb.height = h;
  bb.isDepth = false;
  bb.texture = nullptr;
  glGenFramebuffers(1, &bb.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, bb.framebuffer);
  auto makeColourTexture = [&](GLuint* name) {
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexImage2D(GL_TEXTURE_2D, 0, colour.internalFormat, w, h, 0, colour.format, colour.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  if (multisampled) {
    glGenRenderbuffers(1, &bb.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, bb.renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, params.samples, colour.internalFormat, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, bb.renderbuffer);
    makeColourTexture(&state->resolveTexture);
    glGenFramebuffers(1, &state->resolveFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, state->resolveFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state->resolveTexture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return fail(VANT_GL_ERROR_BACK_BUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, bb.framebuffer);
    bb.glName = state->resolveTexture;
  } else {
    makeColourTexture(&state->backBufferTexture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state->backBufferTexture, 0);
    bb.glName = state->backBufferTexture;
  }
  GLSurface& depth = state->backBufferDepth;
  if (params.depthFormat) {
    depth.format = params.depthFormat;
    depth.width = w;
    depth.height = h;
    depth.isDepth = true;
    depth.texture = nullptr;
    glGenRenderbuffers(1, &depth.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depth.renderbuffer);
    if (multisampled)
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, params.samples, MapDepthFormat(params.depthFormat), w, h);
    else
      glRenderbufferStorage(GL_RENDERBUFFER, MapDepthFormat(params.depthFormat), w, h);
    depth.glName = depth.renderbuffer;
    state->AttachDepth(&bb, &depth);
  }
  if (glGetError() != GL_NO_ERROR || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return fail(VANT_GL_ERROR_BACK_BUFFER);

  if (!state->quadProgram) {
    std::string log;
    state->quadProgram = vantCompileProgram(kQuadVertexShader, kQuadFragmentShader, &log);
    if (!state->quadProgram) return fail(VANT_GL_ERROR_SHADER);
    state->quadColor = glGetUniformLocation(state->quadProgram, "color");
    glGenVertexArrays(1, &state->quadArray);
    glGenBuffers(1, &state->quadBuffer);
    GLint oldArray = 0, oldBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &oldBuffer);
    glBindVertexArray(state->quadArray);
    glBindBuffer(GL_ARRAY_BUFFER, state->quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, 12 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(oldArray);
    glBindBuffer(GL_ARRAY_BUFFER, oldBuffer);
  }

  state->params = params;
  state->open = true;
  // Vsync is a wish: a driver that cannot change it still presents.
  if (state->window) state->window->SetVSync(params.vsync);
  state->depthTarget = params.depthFormat ? &depth : nullptr;
  SetColorTarget(&bb);
  if (resultCode) *resultCode = 0;
  return true;
}

void vantGLDevice::Reset() {
  // The old device had to be reset after a fullscreen mode switch; an OpenGL
  // context keeps its objects, so there is nothing to do.
}

void vantGLDevice::SetDefaultStates(unsigned int anisotropy) {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_CULL_FACE);
  state->anisotropy = anisotropy;
  GLint oldTexture[3] = {0, 0, 0};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture[0]);
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &oldTexture[1]);
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &oldTexture[2]);
  for (GLTexture* t : state->textures) {
    glBindTexture(TextureTarget(t->kind), t->glName);
    state->ApplySampling(t);
  }
  glBindTexture(GL_TEXTURE_2D, oldTexture[0]);
  glBindTexture(GL_TEXTURE_3D, oldTexture[1]);
  glBindTexture(GL_TEXTURE_CUBE_MAP, oldTexture[2]);
}

vantGfxTexture* vantGLDevice::CreateTexture(const vantGfxTextureDesc& desc) {
  GLFormat f;
  if (!MapColorFormat(desc.format, &f)) return nullptr;
  if (f.blockBytes && !state->hasS3TC) return nullptr;
  if (desc.width <= 0 || desc.height <= 0 || desc.mipLevels < 0) return nullptr;
  const int depth = desc.kind == VANT_TEXTURE_VOLUME ? desc.depth : 1;
  if (depth <= 0) return nullptr;
  if (desc.kind == VANT_TEXTURE_CUBE && desc.width != desc.height) return nullptr;
  if (desc.renderTarget && (desc.kind != VANT_TEXTURE_2D || !state->IsRenderable(desc.format))) return nullptr;
  GLint maxSide = 0;
  glGetIntegerv(desc.kind == VANT_TEXTURE_VOLUME  ? GL_MAX_3D_TEXTURE_SIZE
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
  t->mipLevels = (desc.renderTarget || desc.mipLevels == 0) ? full : std::min(desc.mipLevels, full);
  t->renderTarget = desc.renderTarget;
  t->glName = 0;

  DrainErrors();
  const GLenum target = TextureTarget(desc.kind);
  GLint oldTexture = 0;
  glGetIntegerv(target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D
                : target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP
                                                : GL_TEXTURE_BINDING_2D,
                &oldTexture);
  glGenTextures(1, &t->glName);
  glBindTexture(target, t->glName);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> zeros;
  // With immutable storage the driver allocates the whole chain once. Levels
  // given one by one make Mesa guess a chain at level 0 and build another when
  // the texture is first used: llvmpipe then held two allocations per texture
  // (heaptrack: 1.57 GiB for 40 pictures of 21 MiB with their mip levels).
  if (state->hasTextureStorage) {
    if (target == GL_TEXTURE_3D)
      glTexStorage3D(target, t->mipLevels, f.internalFormat, t->width, t->height, depth);
    else
      glTexStorage2D(target, t->mipLevels, f.internalFormat, t->width, t->height);
  }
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
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, t->mipLevels - 1);
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
  state->ApplySampling(t);
  glBindTexture(target, oldTexture);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t->glName);
    delete t;
    return nullptr;
  }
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

vantGfxTexture* vantGLDevice::CreateTextureFromImage(const vantImage& image) {
  GLFormat f;
  if (!MapColorFormat(image.format, &f) || image.mipLevels <= 0 || image.width <= 0 || image.height <= 0) return nullptr;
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
  for (int level = 0; level < image.mipLevels; ++level)
    total += LevelBytes(f, LevelSide(desc.width, level), LevelSide(desc.height, level), LevelSide(desc.depth, level));
  if (total * faces > image.pixels.size()) return nullptr;

  vantGfxTexture* texture = CreateTexture(desc);
  if (!texture) return nullptr;
  if (texture->mipLevels != image.mipLevels) {
    DestroyTexture(texture);
    return nullptr;
  }
  const uint8_t* next = image.pixels.data();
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
  if (texture->kind != VANT_TEXTURE_CUBE && !inStrips) {
    // The picture's top row goes to t = 1.
    flipped.resize(bytes);
    FlipLevel(f, texture->format, lw, lh, ld, pixels, flipped.data());
    pixels = flipped.data();
  }
  DrainErrors();
  const GLenum target = TextureTarget(texture->kind);
  GLint oldTexture = 0;
  glGetIntegerv(target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D
                : target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP
                                                : GL_TEXTURE_BINDING_2D,
                &oldTexture);
  glBindTexture(target, texture->glName);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum imageTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
  if (target == GL_TEXTURE_3D) {
    if (f.blockBytes)
      glCompressedTexSubImage3D(target, level, 0, 0, 0, lw, lh, ld, f.internalFormat, static_cast<GLsizei>(bytes), pixels);
    else
      glTexSubImage3D(target, level, 0, 0, 0, lw, lh, ld, f.format, f.type, pixels);
  } else if (f.blockBytes) {
    glCompressedTexSubImage2D(imageTarget, level, 0, 0, lw, lh, f.internalFormat, static_cast<GLsizei>(bytes), pixels);
  } else if (inStrips) {
    const size_t rowBytes = static_cast<size_t>(lw) * f.texelBytes;
    const int strip = static_cast<int>(std::max<size_t>(1, std::min<size_t>(lh, kFlipStripBytes / rowBytes)));
    flipped.resize(rowBytes * strip);
    for (int y = 0; y < lh; y += strip) {
      // Rows y .. y + rows - 1 of the picture are rows lh - 1 - y down to lh - y - rows of the texture.
      const int rows = std::min(strip, lh - y);
      for (int r = 0; r < rows; ++r)
        std::memcpy(flipped.data() + rowBytes * (rows - 1 - r), pixels + rowBytes * (y + r), rowBytes);
      glTexSubImage2D(imageTarget, level, 0, lh - y - rows, lw, rows, f.format, f.type, flipped.data());
    }
  } else {
    glTexSubImage2D(imageTarget, level, 0, 0, lw, lh, f.format, f.type, pixels);
  }
  glBindTexture(target, oldTexture);
  return glGetError() == GL_NO_ERROR;
}

void vantGLDevice::DestroyTexture(vantGfxTexture* texture) {
  if (!texture) return;
  GLTexture* t = static_cast<GLTexture*>(texture);
  auto it = std::find(state->textures.begin(), state->textures.end(), t);
  if (it == state->textures.end()) return;
  state->textures.erase(it);
  if (state->colorTarget == &t->surface) SetColorTarget(&state->backBuffer);
  if (t->surface.framebuffer) glDeleteFramebuffers(1, &t->surface.framebuffer);
  glDeleteTextures(1, &t->glName);
  delete t;
}

vantGfxSurface* vantGLDevice::GetTextureSurface(vantGfxTexture* texture) {
  if (!texture || !texture->renderTarget) return nullptr;
  return &static_cast<GLTexture*>(texture)->surface;
}

vantGfxSurface* vantGLDevice::CreateDepthSurface(int width, int height, uint32_t format) {
  const GLenum internal = MapDepthFormat(format);
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
  if (!internal || width <= 0 || height <= 0 || width > maxSide || height > maxSide) return nullptr;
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
  state->depthSurfaces.push_back(s);
  return s;
}

void vantGLDevice::DestroySurface(vantGfxSurface* surface) {
  GLSurface* s = static_cast<GLSurface*>(surface);
  auto it = std::find(state->depthSurfaces.begin(), state->depthSurfaces.end(), s);
  if (!s || it == state->depthSurfaces.end()) return;
  state->depthSurfaces.erase(it);
  if (state->depthTarget == s) state->depthTarget = nullptr;
  // Detach it from every framebuffer that still holds it.
  GLint oldFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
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

uint32_t vantGLDevice::GetTextureName(vantGfxTexture* texture) {
  if (!texture) return 0;
  GLint oldTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  state->RefreshMips(static_cast<GLTexture*>(texture));
  glBindTexture(GL_TEXTURE_2D, oldTexture);
  return texture->glName;
}

void vantGLDevice::BindTexture(int unit, vantGfxTexture* texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  if (!texture) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  state->RefreshMips(static_cast<GLTexture*>(texture));
  glBindTexture(TextureTarget(texture->kind), texture->glName);
}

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
  state->viewport = vantGfxViewport{0, 0, s->width, s->height, 0.0f, 1.0f};
  state->scissor = vantGfxRect{0, 0, s->width, s->height};
  state->BindCurrent();
}

void vantGLDevice::SetDepthTarget(vantGfxSurface* depthSurface) {
  GLSurface* s = static_cast<GLSurface*>(depthSurface);
  if (s && !s->isDepth) return;
  state->depthTarget = s;
  if (state->colorTarget) {
    glBindFramebuffer(GL_FRAMEBUFFER, state->Framebuffer(state->colorTarget));
    state->AttachDepth(state->colorTarget, s);
  }
}

vantGfxSurface* vantGLDevice::GetColorTarget() { return state->colorTarget; }

vantGfxSurface* vantGLDevice::GetDepthTarget() { return state->depthTarget; }

void vantGLDevice::SetViewport(const vantGfxViewport& viewport) {
  state->viewport = viewport;
  state->ApplyViewport();
}

vantGfxViewport vantGLDevice::GetViewport() { return state->viewport; }

void vantGLDevice::SetScissorRect(const vantGfxRect& rect) {
  state->scissor = rect;
  state->ApplyScissor();
}

vantGfxRect vantGLDevice::GetScissorRect() { return state->scissor; }

void vantGLDevice::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) {
  if (!state->colorTarget) return;
  state->BindCurrent();
  // A clear covers the viewport rectangle and ignores the write masks.
  GLboolean colourMask[4], depthMask;
  GLint stencilMask = 0;
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
  const vantGfxViewport& v = state->viewport;
  glEnable(GL_SCISSOR_TEST);
  state->ScissorGL(v.x, state->TargetHeight() - v.y - v.height, v.width, v.height);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  GLbitfield bits = 0;
  if (flags & VANT_CLEAR_TARGET) {
    glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                 ((color >> 24) & 0xFF) / 255.0f);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & VANT_CLEAR_ZBUFFER) {
    glClearDepth(z);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & VANT_CLEAR_STENCIL) {
    glClearStencil(static_cast<GLint>(stencil));
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits) glClear(bits);
  glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
  glDepthMask(depthMask);
  glStencilMask(static_cast<GLuint>(stencilMask));
  state->ApplyScissor();
  if (!scissorOn && !state->sweepClip) glDisable(GL_SCISSOR_TEST);
}

void vantGLDevice::BeginScene() {
  // OpenGL draws without scene brackets.
}

void vantGLDevice::EndScene() {}

void vantGLDevice::DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) {
  if (!state->colorTarget || !state->quadProgram) return;
  state->BindCurrent();
  const float positions[12] = {x0, y0, 0.0f, x1, y0, 0.0f, x0, y1, 0.0f, x1, y1, 0.0f};
  GLint oldProgram = 0, oldArray = 0, oldBuffer = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &oldBuffer);
  glUseProgram(state->quadProgram);
  glUniform4f(state->quadColor, ((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
              (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f);
  glBindVertexArray(state->quadArray);
  glBindBuffer(GL_ARRAY_BUFFER, state->quadBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof positions, positions);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glUseProgram(oldProgram);
  glBindVertexArray(oldArray);
  glBindBuffer(GL_ARRAY_BUFFER, oldBuffer);
}

void vantGLDevice::Present() {
  if (!state->open || !state->window) return;
  const GLuint source = state->ResolvedBackBuffer();
  int windowWidth = 0, windowHeight = 0;
  state->window->GetDrawableSize(&windowWidth, &windowHeight);
  const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, state->backBuffer.width, state->backBuffer.height, 0, 0, windowWidth, windowHeight,
                    GL_COLOR_BUFFER_BIT, GL_LINEAR);
  state->window->SwapBuffers();
  if (scissorOn) glEnable(GL_SCISSOR_TEST);
  state->BindCurrent();
}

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
  const uint8_t* rows =
      static_cast<const uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(slot.size),
                                                   GL_MAP_READ_BIT));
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

void vantGLDevice::SetSweepClip(bool on) {
  if (on == state->sweepClip) return;
  if (on) state->scissorBeforeClip = glIsEnabled(GL_SCISSOR_TEST);
  state->sweepClip = on;
  state->ApplyScissor();
  if (!on && !state->scissorBeforeClip) glDisable(GL_SCISSOR_TEST);
}

bool vantGLDevice::GetSweepClip() const { return state->sweepClip; }
