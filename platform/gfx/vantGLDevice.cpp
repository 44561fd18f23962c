/*
 * Runs the graphics device on OpenGL 3.3: it reports which formats the driver offers, draws into
 * an off-screen back buffer and copies that into the window. Create hands out a device for an open
 * window; Open then builds the back buffer and makes it the colour target, which Clear and
 * DrawFlatQuad need, and Present shows the picture. Viewport, scissor rectangle and targets live
 * in the shared State. Viewport rows count from the top and are flipped for OpenGL. The helpers
 * share the context with other drawing code, so they put back the programs, arrays and masks they
 * change.
 */
#include "platform/gfx/vantGLDevice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/vantGLDeviceState.h"
#include "platform/gfx/vantGLHelpers.h"
#include "platform/image/vantImage.h"
#include "platform/window/vantWindow.h"

namespace {

// The corners arrive in clip space, -1 to 1 across the viewport, and no matrix is applied.
// Location 0 must match the attribute that Open sets up in quadArray.
const char* const kQuadVertexShader =
    "#version 330 core\n"
    "layout(location = 0) in vec3 position;\n"
    "void main() { gl_Position = vec4(position, 1.0); }\n";

const char* const kQuadFragmentShader =
    "#version 330 core\n"
    "uniform vec4 color;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = color; }\n";

// Present's copy of the back buffer into the window, texel for texel.
const char* const kPresentFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D picture;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = texelFetch(picture, ivec2(gl_FragCoord.xy), 0); }\n";

// The fixed-function states a draw obeys and a blit does not, switched off
// for Present's copy and restored after it.
// clang-format off
const GLenum kPresentDisabled[] = {
    GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_RASTERIZER_DISCARD, GL_COLOR_LOGIC_OP,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE, GL_SAMPLE_MASK,
    GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE1, GL_CLIP_DISTANCE2, GL_CLIP_DISTANCE3,
    GL_CLIP_DISTANCE4, GL_CLIP_DISTANCE5, GL_CLIP_DISTANCE6, GL_CLIP_DISTANCE7};
// clang-format on

// Draws the back buffer's texture `picture` over the window's framebuffer,
// which is bound for drawing and of the same size.
void DrawPicture(GLuint program, GLuint array, GLuint picture, int width, int height) {
  constexpr size_t kCount = sizeof kPresentDisabled / sizeof kPresentDisabled[0];
  GLboolean enabled[kCount];
  for (size_t i = 0; i < kCount; ++i) {
    enabled[i] = glIsEnabled(kPresentDisabled[i]);
    glDisable(kPresentDisabled[i]);
  }
  GLboolean mask[4];
  GLint oldProgram = 0, oldArray = 0, oldUnit = 0, oldTexture = 0, polygonMode[2] = {GL_FILL, GL_FILL};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldArray);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &oldUnit);
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  // The 2D texture binding belongs to the active unit, so unit 0 is selected before its binding is
  // read. On the way out the old texture goes back while unit 0 is still active, and only then is
  // the old unit selected.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // The fragment shader uses the pixel's window coordinates as texel indices, so the viewport has
  // to begin at 0, 0 and match the picture's size.
  glViewport(0, 0, width, height);
  glUseProgram(program);
  glBindTexture(GL_TEXTURE_2D, picture);
  glBindVertexArray(array);
  // Open enables no attributes in this vertex array, but the core profile still requires one to be
  // bound for a draw.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(oldArray);
  glBindTexture(GL_TEXTURE_2D, oldTexture);
  glActiveTexture(oldUnit);
  glUseProgram(oldProgram);
  glPolygonMode(GL_FRONT_AND_BACK, polygonMode[0]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  for (size_t i = 0; i < kCount; ++i)
    if (enabled[i]) glEnable(kPresentDisabled[i]);
}

}  // namespace

vantGLDevice::vantGLDevice(vantWindow* window) : state(new State()) { state->window = window; }

// The window's GL context has to be current, as the version and extension queries ask it. code may
// be null; it receives 0 on success.
vantGLDevice* vantGLDevice::Create(vantWindow* window, uint32_t* code) {
  if (!window || !window->IsOpen()) {
    if (code) *code = VANT_GL_ERROR_NO_CONTEXT;
    return nullptr;
  }
  // epoxy gives the version as ten times the major number plus the minor, so 33 is OpenGL 3.3,
  // which the #version 330 shaders need.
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

// The GL context must still be current, since the GL names are given back here. The device owns
// the textures and depth surfaces in its lists, so pointers to them end with it.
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
  if (state->presentProgram) glDeleteProgram(state->presentProgram);
  if (state->presentArray) glDeleteVertexArrays(1, &state->presentArray);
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
  // One byte is kept for the terminator: with a size of 5, "OpenGL (unknown)" comes out as "Open".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return true;
}

// The format is written only when the result is true. A window with other channel sizes than 8-8-8
// or 5-6-5, such as 10 bits each, gives false.
bool vantGLDevice::GetDisplayFormat(int adapter, uint32_t* format) {
  if (adapter != 0) return false;
  // The window's own framebuffer stands for the display mode.
  GLint oldFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // An error left over from an earlier call would otherwise make the check after the queries fail.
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
  // A 5-6-5 format is refused here although GetDisplayFormat can report one. The two need not
  // match, because Present's copy converts to the window's format.
  if (format != VANT_FMT_X8R8G8B8 && format != VANT_FMT_A8R8G8B8) return false;
  return state->IsRenderable(format);
}

bool vantGLDevice::CheckDepthFormat(int adapter, uint32_t, uint32_t format) {
  return adapter == 0 && state->IsDepthUsable(format);
}

bool vantGLDevice::CheckRenderTargetFormat(uint32_t format) { return state->IsRenderable(format); }

// A count below 2 is no multisampling and gives false. GL_MAX_SAMPLES is one limit that does not
// depend on the format, so the format is tested separately, as depth or as colour.
bool vantGLDevice::CheckMultiSample(int adapter, uint32_t format, int samples, bool) {
  if (adapter != 0 || samples < 2) return false;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  if (samples > maxSamples) return false;
  return vantIsDepthFormat(format) ? state->IsDepthUsable(format) : state->IsRenderable(format);
}

unsigned int vantGLDevice::GetMaxAnisotropy() {
  // 1 stands for plain isotropic filtering. Without the extension GL does not know the limit's
  // name, and asking for it would raise an error.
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
  // The former back buffer goes first, even if the new parameters then turn out bad. The quad and
  // present programs are kept from one call to the next.
  state->DestroyBackBuffer();
  GLFormat colour;
  // Checked before any GL object is made. A depthFormat of 0 is valid and means no depth buffer; a
  // colour format with a non-zero blockBytes is refused.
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
  // GL's default minifying filter expects mipmaps, and with this single level the texture would be
  // incomplete. The linear filter and a maximum level of 0 make it usable as it is.
  auto makeColourTexture = [&](GLuint* name) {
    glGenTextures(1, name);
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexImage2D(GL_TEXTURE_2D, 0, colour.internalFormat, w, h, 0, colour.format, colour.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  // Multisampled drawing goes into a renderbuffer, which a shader cannot sample, so a second
  // framebuffer with a plain texture of the same size is made for the resolved picture. glName
  // names that texture, so Present finds a texture there with or without multisampling.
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
    // The completeness check after the depth setup looks at the bound framebuffer, so the one for
    // drawing has to be bound again.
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
    // All renderbuffers attached to a framebuffer need the same sample count, or it is incomplete,
    // so depth follows colour.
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
    // Room for four corners of x, y and z, 48 bytes. DrawFlatQuad refills it with glBufferSubData,
    // which cannot enlarge a buffer.
    glBufferData(GL_ARRAY_BUFFER, 12 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(oldArray);
    glBindBuffer(GL_ARRAY_BUFFER, oldBuffer);
  }
  if (!state->presentProgram) {
    // Without it Present blits, as it does into a window of another size.
    std::string log;
    state->presentProgram = vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER, kPresentFragmentShader, &log);
    if (state->presentProgram) {
      GLint oldProgram = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
      glUseProgram(state->presentProgram);
      // 0 is the texture unit, the one DrawPicture binds the picture to. glUniform1i acts on the
      // current program, which is why this one is made current for a moment.
      glUniform1i(glGetUniformLocation(state->presentProgram, "picture"), 0);
      glUseProgram(oldProgram);
      glGenVertexArrays(1, &state->presentArray);
    }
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

// Textures that already exist get the new anisotropy too: each is bound in turn, and its sampling
// is applied again. The loop binds on the active unit, so only that unit's three bindings are
// saved.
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
  // Without a colour target nothing is cleared, not even depth or stencil.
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
  // glClear ignores the viewport but obeys the scissor, so the viewport rectangle is used as the
  // scissor. Its rows are flipped: in a target 600 high, y 50 with height 100 starts at GL row 600
  // - 50 - 100 = 450.
  glEnable(GL_SCISSOR_TEST);
  state->ScissorGL(v.x, state->TargetHeight() - v.y - v.height, v.width, v.height);
  // glClear obeys the write masks as well; with depth writes off, for example, the depth buffer
  // would keep its old values.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  GLbitfield bits = 0;
  if (flags & VANT_CLEAR_TARGET) {
    // The colour is packed as 0xAARRGGBB: 0x80FF0000 is full red with alpha 128 / 255, about 0.5.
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
  // The stored scissor rectangle replaces the viewport's. The test stays on if it was on before,
  // or while the sweep clip is on.
  state->ApplyScissor();
  if (!scissorOn && !state->sweepClip) glDisable(GL_SCISSOR_TEST);
}

void vantGLDevice::BeginScene() {
  // OpenGL draws without scene brackets.
}

void vantGLDevice::EndScene() {}

// The corners are in clip space and the colour is 0xAARRGGBB. Blending, depth test and write masks
// apply as the caller left them, so alpha makes the quad translucent only while blending is on.
void vantGLDevice::DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) {
  if (!state->colorTarget || !state->quadProgram) return;
  state->BindCurrent();
  // The strip forms triangles from corners 0-1-2 and 1-2-3, so the corners run in a Z; listed
  // around the edge they would not fill the rectangle.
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
  // Blits, clears and draws are all cut by the scissor, which here would leave parts of the window
  // without the new picture.
  const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // At least one row is left for the picture, so areaHeight is 1 or more in the branch below. A
  // window height of 0 gives no positive reserve, and the branch is skipped.
  const int reserved = std::min(state->window->GetReservedBottom(), std::max(0, windowHeight - 1));
  if (reserved > 0 && state->backBuffer.width > 0 && state->backBuffer.height > 0) {
    // A panel takes the bottom rows: the picture goes letterboxed (its aspect
    // kept, centred, black around it) into the area above, never under it.
    const int areaHeight = windowHeight - reserved;
    // The tighter direction sets the scale. A 640 x 360 picture in a 1280 x 900 window with 100
    // rows reserved has an area 800 high: the scale is min(2, 2.22) = 2, the picture 1280 x 720, x
    // is 0 and y is 100 + 40 = 140.
    const double scale = std::min(static_cast<double>(windowWidth) / state->backBuffer.width,
                                  static_cast<double>(areaHeight) / state->backBuffer.height);
    const int w = std::max(1, static_cast<int>(state->backBuffer.width * scale));
    const int h = std::max(1, static_cast<int>(state->backBuffer.height * scale));
    const int x = (windowWidth - w) / 2;
    const int y = reserved + (areaHeight - h) / 2;  // GL rows count from the bottom
    GLfloat clear[4];
    GLboolean mask[4];
    // The black bars come from clearing the whole window before the blit, so the caller's clear
    // colour and colour mask are saved around it.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glBlitFramebuffer(0, 0, state->backBuffer.width, state->backBuffer.height, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
  } else if (state->presentProgram && windowWidth == state->backBuffer.width &&
             windowHeight == state->backBuffer.height) {
    // Drawn rather than blitted: Mesa does a blit into the window (whose rows
    // it keeps top first) through a shader of its own that its shader cache
    // does not keep, and llvmpipe compiled that shader on the first Present
    // of every launch (60 to 80 ms of the first loading screen); this
    // program's compiled form is found in the cache from the second launch
    // on (the first loading screen 27 to 29 ms). Same size, texel for texel:
    // the same pixels as the blit.
    DrawPicture(state->presentProgram, state->presentArray, state->backBuffer.glName, windowWidth, windowHeight);
  } else {
    // Fills the whole window, stretched if the shapes differ: 800 x 600 into 1920 x 1080 grows 2.4
    // times across and 1.8 times down.
    glBlitFramebuffer(0, 0, state->backBuffer.width, state->backBuffer.height, 0, 0, windowWidth, windowHeight,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  state->window->SwapBuffers();
  if (scissorOn) glEnable(GL_SCISSOR_TEST);
  // The copy left the window's framebuffer bound, so the current targets are bound again for the
  // draws that follow.
  state->BindCurrent();
}

void vantGLDevice::SetSweepClip(bool on) {
  if (on == state->sweepClip) return;
  // Taken only on the change from off to on. The early return keeps a repeated call with true from
  // replacing it with the scissor state in force during the clip, so switching off can bring back
  // the state from before.
  if (on) state->scissorBeforeClip = glIsEnabled(GL_SCISSOR_TEST);
  state->sweepClip = on;
  state->ApplyScissor();
  if (!on && !state->scissorBeforeClip) glDisable(GL_SCISSOR_TEST);
}

bool vantGLDevice::GetSweepClip() const { return state->sweepClip; }
