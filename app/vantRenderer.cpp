/*
 * Owns the window, the graphics device and the named render targets, and drives each frame through
 * them. OpenWindow comes first when there is to be a window, then CreateDevice copies the setup,
 * settles the formats with the device and opens it; after that BeginFrame and EndFrame bracket the
 * drawing. A device given to SetDevice beforehand is used in place of the OpenGL one. Teardown
 * runs the other way: render targets, device, window.
 */
#include "app/vantRenderer.h"

#include <cstring>

#include "app/vantErrorLog.h"
#include "platform/gfx/vantGLDevice.h"
#include "platform/window/vantWindow.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

struct FormatEntry {
  const char* name;
  uint32_t format;
};

// Read in both directions, by FormatFromName and FormatName, so a format added here gains its name
// and its lookup together.
const FormatEntry kFormats[] = {
    {"r8g8b8", VANT_FMT_R8G8B8},   {"a8r8g8b8", VANT_FMT_A8R8G8B8},           {"x8r8g8b8", VANT_FMT_X8R8G8B8},
    {"r32f", VANT_FMT_R32F},       {"g32r32f", VANT_FMT_G32R32F},             {"a32b32g32r32f", VANT_FMT_A32B32G32R32F},
    {"d24x8", VANT_FMT_D24X8},     {"d24s8", VANT_FMT_D24S8},                 {"d16", VANT_FMT_D16},
};

// Back-buffer and depth candidates in test order; the last one accepted wins.
const uint32_t kBackBufferFormats[] = {VANT_FMT_X8R8G8B8, VANT_FMT_A8R8G8B8};
const uint32_t kDepthFormats[] = {VANT_FMT_D16, VANT_FMT_D24X8, VANT_FMT_D24S8, VANT_FMT_D32};
// Rising order matters: the last count accepted wins, so if 2 and 4 pass and 6 and 8 fail, 4 is
// used.
const int kSampleCounts[] = {2, 4, 6, 8};

}  // namespace

// The settings are placeholders until CreateDevice copies the setup over them. The null pointers
// and the false windowCreated let the destructor run at whatever stage start-up stopped.
vantRenderer::vantRenderer()
    : quit(false),
      hasDepth(false),
      width(1280),
      height(720),
      contentWidth(1280),
      contentHeight(720),
      windowMode(VANT_WINDOW_FULLSCREEN),
      reserved(0),
      vsync(true),
      topmost(false),
      multisampling(0),
      maxAnisotropy(32),
      perfHUD(false),
      frameRateLimit(-1),
      soundDevice(-1),
      window(nullptr),
      device(nullptr),
      instance(nullptr),
      windowHandle(nullptr),
      backBufferTarget(nullptr),
      windowCreated(false),
      viewportRect{0, 0, 0, 0},
      renderTargetCounter(0) {}

// The device must go before the window, because the OpenGL device draws through the window's
// context.
vantRenderer::~vantRenderer() {
  ReleaseRenderTargets();
  ReleaseDevice();
  if (windowCreated) window->Close();
  windowCreated = false;
  windowHandle = nullptr;
  delete window;
  window = nullptr;
}

// The window is stored only once video is up, so a failed attempt leaves null behind and a later
// call tries again; after a success, further calls return at once.
bool vantRenderer::InitializeDisplay() {
  if (window) return true;
  vantWindow* w = new vantWindow();
  if (!w->InitializeVideo()) {
    delete w;
    return false;
  }
  window = w;
  return true;
}

// Null means either that the driver does show a picture or that InitializeDisplay has not yet
// succeeded.
const char* vantRenderer::GetInvisibleVideoDriver() const {
  if (!window) return nullptr;
  const char* driver = window->GetVideoDriver();
  return vantWindow::DriverShowsNothing(driver) ? driver : nullptr;
}

// Takes ownership of the new device. The old one is deleted together with its render targets, so
// pointers to those targets are dead afterwards; passing the current device again must return
// early, or it would be deleted and then kept.
void vantRenderer::SetDevice(vantGfxDevice* newDevice) {
  if (newDevice == device) return;
  ReleaseDevice();
  device = newDevice;
}

bool vantRenderer::OpenWindow(const VANT_SETUP& setup, bool hidden) {
  if (!InitializeDisplay()) return false;
  vantWindowDesc desc;
  desc.width = setup.width;
  desc.height = setup.height;
  desc.mode = setup.windowMode;
  desc.topmost = setup.topmost;
  desc.hidden = hidden;
  if (!window->Open(desc, &quit)) return false;
  windowHandle = window->GetNativeHandle();
  // Set only after Open succeeds, since CreateDevice, PumpMessages and the destructor take it to
  // mean that there is an open window to use.
  windowCreated = true;
  return true;
}

// The steps depend on each other: the adapter decides the display format, that decides which
// back-buffer and depth formats are tested, and those decide the sample count. On failure the
// device stays owned here until ReleaseDevice, and a further call would use it again.
bool vantRenderer::CreateDevice(const VANT_SETUP& setup) {
  width = setup.width;
  height = setup.height;
  contentWidth = setup.contentWidth;
  contentHeight = setup.contentHeight;
  windowMode = setup.windowMode;
  reserved = setup.reserved;
  vsync = setup.vsync;
  topmost = setup.topmost;
  multisampling = setup.multisampling;
  maxAnisotropy = setup.maxAnisotropy;
  perfHUD = setup.perfHUD;
  frameRateLimit = setup.frameRateLimit;
  soundDevice = setup.soundDevice;

  uint32_t code = 0;
  if (!device) {
    // The OpenGL device draws through the window's context.
    device = vantGLDevice::Create(windowCreated ? window : nullptr, &code);
    if (!device) {
      ReportError(g_ErrorLog, u"[display] Unable to create device: %08X", code);
      return false;
    }
  }

  vantGfxPresentParams params;
  // Picks the first adapter whose description contains "PerfHUD"; when none does, the default
  // adapter and mode in params stand.
  if (perfHUD) {
    const int count = device->GetAdapterCount();
    for (int i = 0; i < count; ++i) {
      char description[512] = {0};
      if (!device->GetAdapterDescription(i, description, sizeof description)) continue;
      if (std::strstr(description, "PerfHUD")) {
        params.adapter = i;
        params.reference = true;
        break;
      }
    }
  }
  params.width = width;
  params.height = height;
  params.windowed = windowMode != VANT_WINDOW_FULLSCREEN;
  params.vsync = vsync;

  uint32_t displayFormat = 0;
  if (!device->GetDisplayFormat(params.adapter, &displayFormat)) {
    ReportError(g_ErrorLog, u"[display] Unable to get adapter display mode");
    return false;
  }

  // 0 stands for nothing accepted. The loop does not stop at the first match, so when both
  // candidates pass, the later A8R8G8B8 is used.
  uint32_t backBufferFormat = 0;
  for (uint32_t candidate : kBackBufferFormats)
    if (device->CheckBackBufferFormat(params.adapter, displayFormat, candidate, params.windowed))
      backBufferFormat = candidate;
  if (!backBufferFormat) {
    ReportError(g_ErrorLog, u"[display] Unable to find correct backbuffer format");
    return false;
  }
  params.backBufferFormat = backBufferFormat;

  uint32_t depthFormat = 0;
  for (uint32_t candidate : kDepthFormats)
    if (device->CheckDepthFormat(params.adapter, displayFormat, candidate)) depthFormat = candidate;
  if (!depthFormat) {
    ReportError(g_ErrorLog, u"[display] Unable to find correct depth stencil");
    return false;
  }
  params.depthFormat = depthFormat;
  // From here on BeginFrame clears the depth buffer along with the colour.
  hasDepth = true;

  params.samples = 0;
  // The setting acts only as a switch; its value is not the sample count. A count must pass for
  // both the colour and the depth format, and if none does, samples stays 0.
  if (multisampling) {
    for (int samples : kSampleCounts)
      if (device->CheckMultiSample(params.adapter, backBufferFormat, samples, params.windowed) &&
          device->CheckMultiSample(params.adapter, depthFormat, samples, params.windowed))
        params.samples = samples;
  }

  // Hardware vertex processing is tried first and software only as a fallback, so the code
  // reported is that of the second failure.
  params.softwareVertexProcessing = false;
  if (!device->Open(params, &code)) {
    params.softwareVertexProcessing = true;
    if (!device->Open(params, &code)) {
      ReportError(g_ErrorLog, u"[display] Unable to create device: %08X", code);
      return false;
    }
  }

  // The old device needed a reset after a pause to settle a fullscreen mode
  // switch. The window layer has switched the mode already, so no pause is
  // taken; Reset only re-applies the parameters (and does nothing on OpenGL).
  if (!params.windowed) device->Reset();

  unsigned int anisotropy = device->GetMaxAnisotropy();
  // The smaller of setting and device limit wins: a setting of 32 on a device that allows 16 gives
  // 16, a setting of 4 gives 4.
  if (maxAnisotropy < anisotropy) anisotropy = maxAnisotropy;
  device->SetDefaultStates(anisotropy);

  backBufferTarget = new vantRenderTargetBackBuffer(this);
  return true;
}

void vantRenderer::BeginFrame() {
  if (!device) return;
  device->Clear(hasDepth ? (VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER) : uint32_t(VANT_CLEAR_TARGET), 0xFF000000u, 1.0f, 0);
  device->BeginScene();
}

void vantRenderer::EndFrame() {
  if (!device) return;
  // Undoes any narrower viewport set while drawing, so the next BeginFrame starts with the whole
  // window.
  SetFullViewport();
  device->EndScene();
  device->Present();
}

void vantRenderer::PumpMessages() {
  if (windowCreated) window->PumpMessages();
}

// The rectangle holds edges while the viewport wants a corner and a size: top 40 and bottom 680
// give a height of 640. It is remembered even when there is no device.
void vantRenderer::SetViewportRect(const vantGfxRect& rect) {
  if (device) {
    device->SetScissorRect(rect);
    device->SetViewport(vantGfxViewport{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0.0f, 1.0f});
  }
  viewportRect = rect;
}

// Fits the content's shape into the window, centred. Content of 2:1 in 1280x720 is the wider
// shape, so it keeps the full width, gets height 640 and lies from y 40 to 680. Content of 1:1
// keeps the full height, gets width 720 and lies from x 280 to 1000.
void vantRenderer::SetAspectViewport() {
  const int W = width;
  const int H = height;
  const float A = static_cast<float>(contentWidth) / static_cast<float>(contentHeight);
  const float S = static_cast<float>(W) / static_cast<float>(H);
  if (A >= S) {
    const int h = static_cast<int>(static_cast<float>(W) / A);
    const int y = (H - h) / 2;
    SetViewportRect(vantGfxRect{0, y, W, y + h});
  } else {
    const int w = static_cast<int>(static_cast<float>(H) * A);
    const int x = (W - w) / 2;
    SetViewportRect(vantGfxRect{x, 0, x + w, H});
  }
}

void vantRenderer::SetFullViewport() { SetViewportRect(vantGfxRect{0, 0, width, height}); }

void vantRenderer::DrawRect(float x0, float y0, float x1, float y1, uint32_t color) {
  if (!device) return;
  // Maps 0..1 across the target to -1..1, so 0.25 becomes -0.5; y is not flipped, and y0 = 0 lands
  // on -1.
  device->DrawFlatQuad(2.0f * x0 - 1.0f, 2.0f * y0 - 1.0f, 2.0f * x1 - 1.0f, 2.0f * y1 - 1.0f, color);
}

vantRenderTarget2D* vantRenderer::GetRenderTarget(const kelString& name, int targetWidth, int targetHeight,
                                                  uint32_t colorFormat, uint32_t depthFormat) {
  const int found = renderTargets.Find(name);
  // A name already present wins over the size and formats asked for, which are then ignored. The
  // cast is unchecked, so targets brought in by SwapRenderTargets must be vantRenderTarget2D as
  // well.
  if (found >= 0) return static_cast<vantRenderTarget2D*>(renderTargets.ValueAt(found));
  vantRenderTarget2D* target = new vantRenderTarget2D(this);
  if (!target->Create(targetWidth, targetHeight, colorFormat, depthFormat)) {
    // A target that could not be created is never stored, so the next request for the name tries
    // afresh.
    delete target;
    return nullptr;
  }
  renderTargets.Set(name, target);
  return target;
}

// Searches by pointer and deletes only what the dictionary holds; a target that is not in it, such
// as one swapped out, is left alone.
void vantRenderer::DeleteRenderTarget(vantRenderTarget* target) {
  if (!target) return;
  for (int i = 0; i < renderTargets.GetCount(); ++i) {
    if (renderTargets.ValueAt(i) != target) continue;
    // The key is copied so that Remove does not work from a name inside the entry it is removing.
    const kelString key = renderTargets.KeyAt(i);
    delete target;
    renderTargets.Remove(key);
    return;
  }
}

void vantRenderer::ReleaseRenderTargets() {
  for (int i = 0; i < renderTargets.GetCount(); ++i) delete renderTargets.ValueAt(i);
  // Drops the pointers just deleted, so a second call, as the destructor makes through
  // ReleaseDevice, finds nothing to free.
  renderTargets.Clear();
}

// Exchanges the dictionaries without creating or deleting a target. Ownership moves with the
// entries: ReleaseRenderTargets no longer reaches those now in `other`, so the caller must swap
// them back or free them.
void vantRenderer::SwapRenderTargets(kelDictionary<kelString, vantRenderTarget*>& other) {
  const kelDictionary<kelString, vantRenderTarget*> mine = renderTargets;
  renderTargets = other;
  other = mine;
}

// Targets are deleted while the device still exists. Each pointer is set to null, so a repeated
// call does nothing and CreateDevice can make a new device.
void vantRenderer::ReleaseDevice() {
  ReleaseRenderTargets();
  delete backBufferTarget;
  backBufferTarget = nullptr;
  delete device;
  device = nullptr;
}

// Returns 0 for a name that is not in the table, which callers must treat as no format.
uint32_t vantRenderer::FormatFromName(const kelString& name) {
  for (const FormatEntry& entry : kFormats) {
    kelString candidate;
    candidate.FromUTF8(entry.name);
    if (candidate == name) return entry.format;
  }
  return 0;
}

kelString vantRenderer::FormatName(uint32_t format) {
  kelString name;
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) {
      name.FromUTF8(entry.name);
      return name;
    }
  }
  // This word is not in the table, so feeding it back to FormatFromName gives 0.
  name.FromUTF8("unknown");
  return name;
}
