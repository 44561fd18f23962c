/*
 * Nearly every operation goes through Record first, which logs the arguments and says whether the
 * test asked for a failure; only then does the operation do its bookkeeping or answer from stored
 * state. Format questions are settled in IsSupported, both for the check methods and when a render
 * target or depth surface is created, so refusing a format also makes its creation fail. A texture
 * contains the surface it hands out, while depth surfaces are separate allocations. Open sizes the
 * back buffers and makes them current; before it has succeeded, the back buffer getters return
 * null.
 */
#include "tests/support/vantNullDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/image/vantImage.h"

namespace {

// A non-null `texture` marks the surface as part of that texture, and DestroySurface relies on
// this to leave it alone.
vantGfxSurface MakeSurface(uint32_t format, int width, int height, bool isDepth, vantGfxTexture* texture) {
  vantGfxSurface s;
  s.format = format;
  s.width = width;
  s.height = height;
  s.isDepth = isDepth;
  s.texture = texture;
  s.glName = 0;
  return s;
}

}  // namespace

// The surface lives inside the texture, so a surface pointer is valid only until DestroyTexture.
// The downcasts to this type hold only for textures that came from MakeTexture.
struct vantNullDevice::Texture : vantGfxTexture {
  vantGfxSurface surface;
};

// Bit n of sampleMask stands for n samples, so 2, 4 and 8 give 4 + 16 + 256 = 276. Both targets
// stay null until Open succeeds.
vantNullDevice::vantNullDevice()
    : sampleMask((1u << 2) | (1u << 4) | (1u << 8)),
      openFailureCode(0x8876086Cu),
      adapters{"Null device"},
      maxAnisotropy(16),
      defaultAnisotropy(0),
      open(false),
      liveTextures(0),
      liveSurfaces(0),
      backBuffer(MakeSurface(VANT_FMT_A8R8G8B8, 0, 0, false, nullptr)),
      backBufferDepth(MakeSurface(VANT_FMT_D24S8, 0, 0, true, nullptr)),
      hasBackBufferDepth(false),
      colorTarget(nullptr),
      depthTarget(nullptr),
      viewport{0, 0, 0, 0, 0.0f, 1.0f},
      scissor{0, 0, 0, 0} {
  // These arrays have no initialisers of their own. A zero in `failures` means that the operation
  // is not told to fail.
  std::fill(counts, counts + VANT_CALL_COUNT, 0);
  std::fill(failures, failures + VANT_CALL_COUNT, 0);
}

vantNullDevice::~vantNullDevice() {}

// Replaces any count still pending for `op` rather than adding to it.
void vantNullDevice::FailOperation(vantGfxCall op, int times) { failures[op] = times; }

// The pair is taken out of both lists before it goes into one, so the latest call wins and no pair
// is listed twice. The same format can still be treated differently by another check.
void vantNullDevice::SetFormatSupported(vantGfxCall check, uint32_t format, bool supported) {
  auto drop = [&](std::vector<std::pair<vantGfxCall, uint32_t>>& list) {
    list.erase(std::remove(list.begin(), list.end(), std::make_pair(check, format)), list.end());
  };
  drop(refused);
  drop(accepted);
  (supported ? accepted : refused).push_back(std::make_pair(check, format));
}

void vantNullDevice::SetSampleCountSupported(int samples, bool supported) {
  // Shifting a 32-bit value by a negative amount or by more than 31 is undefined, so such counts
  // are ignored.
  if (samples < 0 || samples > 31) return;
  if (supported)
    sampleMask |= 1u << samples;
  else
    sampleMask &= ~(1u << samples);
}

std::vector<vantNullCall> vantNullDevice::GetCalls(vantGfxCall op) const {
  std::vector<vantNullCall> out;
  for (const vantNullCall& c : calls)
    if (c.op == op) out.push_back(c);
  return out;
}

// Pending failures and format settings stay in force; only the history is dropped.
void vantNullDevice::ClearCalls() {
  calls.clear();
  std::fill(counts, counts + VANT_CALL_COUNT, 0);
}

// The meaning of the i, f and u slots depends on the operation and follows the order in which the
// caller passes them. The call is logged and counted even when the answer is that it must fail.
bool vantNullDevice::Record(vantGfxCall op, const void* object, std::initializer_list<int> ints,
                            std::initializer_list<float> floats, uint32_t u0, uint32_t u1) {
  vantNullCall c;
  // Slots the operation does not use read as zero, so tests can compare them.
  std::memset(&c, 0, sizeof c);
  c.op = op;
  c.object = object;
  int n = 0;
  // Values past the fourth are dropped, as the record has room for four.
  for (int v : ints)
    if (n < 4) c.i[n++] = v;
  n = 0;
  for (float v : floats)
    if (n < 4) c.f[n++] = v;
  c.u[0] = u0;
  c.u[1] = u1;
  calls.push_back(c);
  ++counts[op];
  // With a count of 2, the first call lowers it to 1 and fails, the second lowers it to 0 and
  // fails, and the third goes through. A negative count is not lowered, so it keeps failing.
  if (failures[op] == 0) return false;
  if (failures[op] > 0) --failures[op];
  return true;
}

// The test's explicit choices come before the built-in defaults below. A `check` that is none of
// the three format checks is refused unless it was explicitly accepted.
bool vantNullDevice::IsSupported(vantGfxCall check, uint32_t format) const {
  const auto key = std::make_pair(check, format);
  if (std::find(refused.begin(), refused.end(), key) != refused.end()) return false;
  if (std::find(accepted.begin(), accepted.end(), key) != accepted.end()) return true;
  switch (check) {
    case VANT_CALL_CHECK_BACK_BUFFER_FORMAT:
      return format == VANT_FMT_X8R8G8B8 || format == VANT_FMT_A8R8G8B8;
    case VANT_CALL_CHECK_DEPTH_FORMAT:
      return vantIsDepthFormat(format);
    case VANT_CALL_CHECK_RENDER_TARGET_FORMAT:
      return format != VANT_FMT_UNKNOWN && !vantIsDepthFormat(format) && !vantIsCompressedFormat(format);
    default:
      return false;
  }
}

int vantNullDevice::GetAdapterCount() {
  Record(VANT_CALL_GET_ADAPTER_COUNT);
  return static_cast<int>(adapters.size());
}

bool vantNullDevice::GetAdapterDescription(int adapter, char* buffer, int size) {
  if (Record(VANT_CALL_GET_ADAPTER_DESCRIPTION, nullptr, {adapter})) return false;
  if (adapter < 0 || adapter >= static_cast<int>(adapters.size()) || !buffer || size <= 0) return false;
  const std::string& d = adapters[adapter];
  // One byte is kept for the terminator: with size 5, "Null device" is cut to "Null".
  const size_t n = std::min(d.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, d.data(), n);
  buffer[n] = 0;
  return true;
}

bool vantNullDevice::GetDisplayFormat(int adapter, uint32_t* format) {
  if (Record(VANT_CALL_GET_DISPLAY_FORMAT, nullptr, {adapter})) return false;
  if (format) *format = VANT_FMT_X8R8G8B8;
  return true;
}

// The display format and windowed flag are recorded but do not affect the answer. The tested
// format lands in u[0] and the display format in u[1].
bool vantNullDevice::CheckBackBufferFormat(int adapter, uint32_t displayFormat, uint32_t format, bool windowed) {
  if (Record(VANT_CALL_CHECK_BACK_BUFFER_FORMAT, nullptr, {adapter, windowed ? 1 : 0}, {}, format, displayFormat))
    return false;
  return IsSupported(VANT_CALL_CHECK_BACK_BUFFER_FORMAT, format);
}

bool vantNullDevice::CheckDepthFormat(int adapter, uint32_t displayFormat, uint32_t format) {
  if (Record(VANT_CALL_CHECK_DEPTH_FORMAT, nullptr, {adapter}, {}, format, displayFormat)) return false;
  return IsSupported(VANT_CALL_CHECK_DEPTH_FORMAT, format);
}

bool vantNullDevice::CheckRenderTargetFormat(uint32_t format) {
  if (Record(VANT_CALL_CHECK_RENDER_TARGET_FORMAT, nullptr, {}, {}, format)) return false;
  return IsSupported(VANT_CALL_CHECK_RENDER_TARGET_FORMAT, format);
}

bool vantNullDevice::CheckMultiSample(int adapter, uint32_t format, int samples, bool windowed) {
  if (Record(VANT_CALL_CHECK_MULTI_SAMPLE, nullptr, {adapter, samples, windowed ? 1 : 0}, {}, format)) return false;
  // The range test must come first, since it keeps the shift defined.
  return samples >= 0 && samples <= 31 && (sampleMask & (1u << samples)) != 0;
}

unsigned int vantNullDevice::GetMaxAnisotropy() {
  Record(VANT_CALL_GET_MAX_ANISOTROPY);
  return maxAnisotropy;
}

// The requested formats and sample count are taken as given, without asking IsSupported or
// sampleMask. A forced failure returns before any state changes, so an earlier successful Open
// stays in effect.
bool vantNullDevice::Open(const vantGfxPresentParams& params, uint32_t* resultCode) {
  if (Record(VANT_CALL_OPEN, nullptr, {params.width, params.height, params.samples, params.adapter}, {},
             params.backBufferFormat, params.depthFormat)) {
    if (resultCode) *resultCode = openFailureCode;
    return false;
  }
  if (resultCode) *resultCode = 0;
  openParams = params;
  open = true;
  backBuffer = MakeSurface(params.backBufferFormat, params.width, params.height, false, nullptr);
  backBufferDepth = MakeSurface(params.depthFormat, params.width, params.height, true, nullptr);
  // A depth format of 0 means no depth buffer; backBufferDepth is still filled in but is not
  // handed out.
  hasBackBufferDepth = params.depthFormat != 0;
  // The targets are assigned directly, so opening leaves no set-target calls in the log.
  colorTarget = &backBuffer;
  depthTarget = hasBackBufferDepth ? &backBufferDepth : nullptr;
  viewport = vantGfxViewport{0, 0, params.width, params.height, 0.0f, 1.0f};
  scissor = vantGfxRect{0, 0, params.width, params.height};
  return true;
}

void vantNullDevice::Reset() { Record(VANT_CALL_RESET); }

void vantNullDevice::SetDefaultStates(unsigned int anisotropy) {
  Record(VANT_CALL_SET_DEFAULT_STATES, nullptr, {static_cast<int>(anisotropy)});
  defaultAnisotropy = anisotropy;
}

// Shared by both creation paths and records nothing itself. Each texture returned adds one to
// liveTextures, which DestroyTexture takes off again.
vantGfxTexture* vantNullDevice::MakeTexture(const vantGfxTextureDesc& desc) {
  if (desc.width <= 0 || desc.height <= 0 || desc.depth <= 0 || desc.mipLevels < 0) return nullptr;
  Texture* t = new Texture();
  t->kind = desc.kind;
  t->format = desc.format;
  t->width = desc.width;
  t->height = desc.height;
  // Depth counts only for volumes and six faces only for cubes; other kinds get 1, whatever depth
  // the description gives.
  t->depth = desc.kind == VANT_TEXTURE_VOLUME ? desc.depth : 1;
  t->faces = desc.kind == VANT_TEXTURE_CUBE ? 6 : 1;
  const int full = vantFullMipCount(t->width, t->height, t->depth);
  t->renderTarget = desc.renderTarget;
  // Render targets get the full chain whatever was asked. Otherwise 0 means full and larger
  // requests are capped: if full is 9, then 0 gives 9, 4 gives 4 and 12 gives 9.
  t->mipLevels = (desc.renderTarget || desc.mipLevels == 0) ? full : std::min(desc.mipLevels, full);
  t->glName = 0;
  t->surface = MakeSurface(desc.format, desc.width, desc.height, false, t);
  ++liveTextures;
  return t;
}

vantGfxTexture* vantNullDevice::CreateTexture(const vantGfxTextureDesc& desc) {
  if (Record(VANT_CALL_CREATE_TEXTURE, nullptr, {desc.width, desc.height, desc.depth, desc.mipLevels}, {},
             desc.format, desc.renderTarget ? 1u : 0u))
    return nullptr;
  // Only render targets have their format checked; plain textures may have any format.
  if (desc.renderTarget && !IsSupported(VANT_CALL_CHECK_RENDER_TARGET_FORMAT, desc.format)) return nullptr;
  return MakeTexture(desc);
}

vantGfxTexture* vantNullDevice::CreateTextureFromImage(const vantImage& image) {
  if (Record(VANT_CALL_CREATE_TEXTURE_FROM_IMAGE, &image, {image.width, image.height, image.depth, image.mipLevels},
             {}, image.format, static_cast<uint32_t>(image.kind)))
    return nullptr;
  vantGfxTextureDesc desc;
  desc.kind = image.kind == VANT_IMAGE_VOLUME ? VANT_TEXTURE_VOLUME
              : image.kind == VANT_IMAGE_CUBE ? VANT_TEXTURE_CUBE
                                              : VANT_TEXTURE_2D;
  desc.format = image.format;
  desc.width = image.width;
  desc.height = image.height;
  desc.depth = image.depth;
  desc.mipLevels = image.mipLevels;
  // MakeTexture would read 0 levels as a request for the full chain, but an image has to bring its
  // own levels, so this is refused here.
  if (desc.mipLevels <= 0) return nullptr;
  return MakeTexture(desc);
}

// No pixel data is kept. The result only tells whether the pointers are non-null and the face and
// level exist; `size` is recorded but not checked.
bool vantNullDevice::UpdateTexture(vantGfxTexture* texture, int face, int level, const void* data, size_t size) {
  if (Record(VANT_CALL_UPDATE_TEXTURE, texture, {face, level, static_cast<int>(size)})) return false;
  return texture && data && face >= 0 && face < texture->faces && level >= 0 && level < texture->mipLevels;
}

void vantNullDevice::DestroyTexture(vantGfxTexture* texture) {
  Record(VANT_CALL_DESTROY_TEXTURE, texture);
  if (!texture) return;
  Texture* t = static_cast<Texture*>(texture);
  // The current target must not point into the texture about to be deleted. Going through
  // SetColorTarget also resets viewport and scissor and adds a set-colour-target call to the log.
  if (colorTarget == &t->surface) SetColorTarget(&backBuffer);
  delete t;
  --liveTextures;
}

vantGfxSurface* vantNullDevice::GetTextureSurface(vantGfxTexture* texture) {
  if (Record(VANT_CALL_GET_TEXTURE_SURFACE, texture)) return nullptr;
  // Only render targets expose a surface. It belongs to the texture and must not be destroyed
  // separately.
  if (!texture || !texture->renderTarget) return nullptr;
  return &static_cast<Texture*>(texture)->surface;
}

// The caller owns the result and gives it back through DestroySurface, which lowers liveSurfaces
// again.
vantGfxSurface* vantNullDevice::CreateDepthSurface(int width, int height, uint32_t format) {
  if (Record(VANT_CALL_CREATE_DEPTH_SURFACE, nullptr, {width, height}, {}, format)) return nullptr;
  if (width <= 0 || height <= 0 || !IsSupported(VANT_CALL_CHECK_DEPTH_FORMAT, format)) return nullptr;
  ++liveSurfaces;
  return new vantGfxSurface(MakeSurface(format, width, height, true, nullptr));
}

void vantNullDevice::DestroySurface(vantGfxSurface* surface) {
  Record(VANT_CALL_DESTROY_SURFACE, surface);
  // The back buffers are members and texture surfaces are parts of their texture, so deleting
  // either here would corrupt memory. Such calls are recorded and otherwise ignored.
  if (!surface || surface == &backBuffer || surface == &backBufferDepth || surface->texture) return;
  if (depthTarget == surface) depthTarget = nullptr;
  delete surface;
  --liveSurfaces;
}

vantGfxSurface* vantNullDevice::GetBackBuffer() {
  Record(VANT_CALL_GET_BACK_BUFFER);
  return open ? &backBuffer : nullptr;
}

vantGfxSurface* vantNullDevice::GetBackBufferDepth() {
  Record(VANT_CALL_GET_BACK_BUFFER_DEPTH);
  return open && hasBackBufferDepth ? &backBufferDepth : nullptr;
}

uint32_t vantNullDevice::GetTextureName(vantGfxTexture* texture) {
  Record(VANT_CALL_GET_TEXTURE_NAME, texture);
  return 0;
}

void vantNullDevice::BindTexture(int unit, vantGfxTexture* texture) { Record(VANT_CALL_BIND_TEXTURE, texture, {unit}); }

uint32_t vantNullDevice::GetFramebufferName(vantGfxSurface* colorSurface) {
  Record(VANT_CALL_GET_FRAMEBUFFER_NAME, colorSurface);
  return 0;
}

// Null or a depth surface leaves the current target in place. A valid one resets viewport and
// scissor to its full size, so a smaller area has to be set after this call.
void vantNullDevice::SetColorTarget(vantGfxSurface* colorSurface) {
  Record(VANT_CALL_SET_COLOR_TARGET, colorSurface);
  if (!colorSurface || colorSurface->isDepth) return;
  colorTarget = colorSurface;
  viewport = vantGfxViewport{0, 0, colorSurface->width, colorSurface->height, 0.0f, 1.0f};
  scissor = vantGfxRect{0, 0, colorSurface->width, colorSurface->height};
}

// Unlike the colour target, null is accepted here and means drawing without depth. Viewport and
// scissor are not touched.
void vantNullDevice::SetDepthTarget(vantGfxSurface* depthSurface) {
  Record(VANT_CALL_SET_DEPTH_TARGET, depthSurface);
  if (depthSurface && !depthSurface->isDepth) return;
  depthTarget = depthSurface;
}

void vantNullDevice::SetViewport(const vantGfxViewport& v) {
  Record(VANT_CALL_SET_VIEWPORT, nullptr, {v.x, v.y, v.width, v.height}, {v.minZ, v.maxZ});
  viewport = v;
}

void vantNullDevice::SetScissorRect(const vantGfxRect& r) {
  Record(VANT_CALL_SET_SCISSOR_RECT, nullptr, {r.left, r.top, r.right, r.bottom});
  scissor = r;
}

// The object recorded is the current colour target, so a test can see which surface a clear went
// to.
void vantNullDevice::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) {
  Record(VANT_CALL_CLEAR, colorTarget, {static_cast<int>(stencil)}, {z}, flags, color);
}

void vantNullDevice::BeginScene() { Record(VANT_CALL_BEGIN_SCENE); }

void vantNullDevice::EndScene() { Record(VANT_CALL_END_SCENE); }

void vantNullDevice::DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) {
  Record(VANT_CALL_DRAW_FLAT_QUAD, colorTarget, {}, {x0, y0, x1, y1}, color);
}

void vantNullDevice::Present() { Record(VANT_CALL_PRESENT); }

bool vantNullDevice::ReadPixels(vantGfxSurface* colorSurface, uint8_t* rgba) {
  if (Record(VANT_CALL_READ_PIXELS, colorSurface)) return false;
  if (!colorSurface || colorSurface->isDepth || !rgba) return false;
  // Fills the buffer with four zero bytes per pixel, so `rgba` must hold width * height * 4 bytes:
  // 8192 for 64 x 32. The cast makes the product size_t before it can overflow int.
  std::memset(rgba, 0, static_cast<size_t>(colorSurface->width) * colorSurface->height * 4);
  return true;
}

// The null device has nothing in flight: the read happens when it is finished.
bool vantNullDevice::StartReadPixels(vantGfxSurface* colorSurface, int slot) {
  if (slot < 0 || slot >= VANT_READ_SLOTS) return false;
  // The slot is emptied before the surface is checked, so a refused start also drops a read that
  // was waiting there.
  readSlots[slot] = nullptr;
  if (!colorSurface || colorSurface->isDepth) return false;
  readSlots[slot] = colorSurface;
  return true;
}

// Starting is not recorded; the read appears in the log here, through ReadPixels. A failure set
// for VANT_CALL_READ_PIXELS therefore shows up on finishing, not on starting.
bool vantNullDevice::FinishReadPixels(int slot, uint8_t* rgba) {
  if (slot < 0 || slot >= VANT_READ_SLOTS || !readSlots[slot]) return false;
  vantGfxSurface* surface = readSlots[slot];
  // Each start allows one finish: the slot is freed even if the read then fails.
  readSlots[slot] = nullptr;
  return ReadPixels(surface, rgba);
}
