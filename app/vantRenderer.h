// vantRenderer: the demo's window, graphics device, back-buffer render target
// and the registry of named render targets that effects share. Loaders and
// plugin effects receive it by pointer and draw with its device.
//
// The field order is part of the plugin boundary: the window object and the
// device stand where the old system kept its graphics object and its device.
#pragma once

#include <cstdint>

#include "app/vantSetup.h"
#include "foundation/kelDictionary.h"
#include "foundation/kelLayout.h"
#include "foundation/kelString.h"
#include "platform/gfx/vantGfxDevice.h"

class vantWindow;
class vantRenderTarget;
class vantRenderTarget2D;
class vantRenderTargetBackBuffer;

enum : int {
  VANT_WINDOW_WINDOWED = 0,
  VANT_WINDOW_FULLSCREEN = 1,
  VANT_WINDOW_BORDERLESS = 2,
};

class vantRenderer {
public:
  // Defaults of the setup record, no window, no device, an empty registry.
  vantRenderer();
  // Releases the render targets and the device, then closes the window.
  ~vantRenderer();

  vantRenderer(const vantRenderer&) = delete;
  vantRenderer& operator=(const vantRenderer&) = delete;

  // Prepares the display system (before the setup dialog). False when there is
  // no display to open a window on; the caller reports it.
  bool InitializeDisplay();
  // After InitializeDisplay: the video driver in use when it shows nothing on
  // any screen (SDL's offscreen or dummy driver), else null.
  const char* GetInvisibleVideoDriver() const;
  // Hands the renderer a device to use instead of the OpenGL device that
  // CreateDevice would make; the renderer owns it from now on.
  void SetDevice(vantGfxDevice* device);

  // Creates, shows and focuses the window for the setup's mode and size; a
  // hidden one is created with its GL context but never shown.
  bool OpenWindow(const VANT_SETUP& setup, bool hidden = false);
  // Copies the setup, chooses formats, opens the device, sets default states
  // and creates the back-buffer target. Reports "[display] ..." on failure.
  bool CreateDevice(const VANT_SETUP& setup);

  // Clears the back buffer to opaque black (depth too when bound) and begins the scene.
  void BeginFrame();
  // Full viewport, ends the scene and presents.
  void EndFrame();
  // Handles every waiting window event; Escape and closing the window set quit.
  void PumpMessages();

  // Letterboxed viewport and scissor rectangle for the content aspect.
  void SetAspectViewport();
  // Viewport and scissor rectangle over the whole back buffer.
  void SetFullViewport();
  // Flat-coloured (ARGB) rectangle in unit coordinates of the viewport, (0, 0) bottom left.
  void DrawRect(float x0, float y0, float x1, float y1, uint32_t color);

  // The target registered under `name`, created on the first request (the size
  // and formats of later requests are ignored). Null when it cannot be made.
  vantRenderTarget2D* GetRenderTarget(const kelString& name, int width, int height, uint32_t colorFormat,
                                      uint32_t depthFormat);
  // Deletes a registered target and drops it from the registry.
  void DeleteRenderTarget(vantRenderTarget* target);
  // Deletes every registered target, in registry order, and empties the registry.
  void ReleaseRenderTargets();
  // Exchanges the registry with `other`: a demo loaded anew beside the one
  // playing gets a registry of its own, so the two never share a target.
  void SwapRenderTargets(kelDictionary<kelString, vantRenderTarget*>& other);
  // Releases the registered targets, the back-buffer target and the device.
  void ReleaseDevice();

  // Format code of a lower-case format name ("a8r8g8b8" -> 21), 0 when unknown.
  static uint32_t FormatFromName(const kelString& name);
  // Name of a format code, "unknown" when it is not in the table.
  static kelString FormatName(uint32_t format);

  // ---- Field access for the demo, loaders and plugins ----
  bool GetQuit() const { return quit; }
  void SetQuit(bool value) { quit = value; }
  // Whether the bound render target has a depth surface (set when a target is bound).
  bool HasDepth() const { return hasDepth; }
  void SetHasDepth(bool value) { hasDepth = value; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  int GetContentWidth() const { return contentWidth; }
  int GetContentHeight() const { return contentHeight; }
  int GetWindowMode() const { return windowMode; }
  bool GetVSync() const { return vsync; }
  bool GetTopmost() const { return topmost; }
  int GetMultisampling() const { return multisampling; }
  unsigned int GetMaxAnisotropy() const { return maxAnisotropy; }
  int GetFrameRateLimit() const { return frameRateLimit; }
  int GetSoundDevice() const { return soundDevice; }
  vantWindow* GetWindow() const { return window; }
  vantGfxDevice* GetDevice() const { return device; }
  // Native window handle (null until the window is open).
  void* GetWindowHandle() const { return windowHandle; }
  vantRenderTargetBackBuffer* GetBackBufferTarget() const { return backBufferTarget; }
  // The rectangle last set as viewport and scissor rectangle.
  const vantGfxRect& GetViewportRect() const { return viewportRect; }
  // Counter that makes render-target names unique; Increment returns the new value.
  int GetRenderTargetCounter() const { return renderTargetCounter; }
  void SetRenderTargetCounter(int value) { renderTargetCounter = value; }
  int IncrementRenderTargetCounter() { return ++renderTargetCounter; }
  const kelDictionary<kelString, vantRenderTarget*>& GetRenderTargets() const { return renderTargets; }

private:
  friend struct kelLayout<vantRenderer>;
  void SetViewportRect(const vantGfxRect& rect);

  bool quit;
  bool hasDepth;
  int width;
  int height;
  int contentWidth;
  int contentHeight;
  int windowMode;
  int reserved;
  bool vsync;
  bool topmost;
  int multisampling;
  unsigned int maxAnisotropy;
  bool perfHUD;
  int frameRateLimit;
  int soundDevice;
  vantWindow* window;      // display and window layer; owned
  vantGfxDevice* device;   // owned
  void* instance;          // unused on this platform, kept for the layout
  void* windowHandle;      // native window once open
  vantRenderTargetBackBuffer* backBufferTarget;  // owned
  bool windowCreated;
  vantGfxRect viewportRect;
  int renderTargetCounter;
  kelDictionary<kelString, vantRenderTarget*> renderTargets;  // owns the targets
};

// Plugins read the fields through the inline accessors above.
KEL_LAYOUT_BEGIN
template <>
struct kelLayout<kelDictionary<kelString, vantRenderTarget*>> {
  using Registry = kelDictionary<kelString, vantRenderTarget*>;
  KEL_LAYOUT_SIZE(Registry, 32, 8);
  KEL_LAYOUT_FIELD(Registry, entries, 8, 8);
  KEL_LAYOUT_FIELD(Registry, count, 16, 4);
  KEL_LAYOUT_FIELD(Registry, capacity, 20, 4);
  KEL_LAYOUT_FIELD(Registry, emptyValue, 24, 8);
  KEL_LAYOUT_SIZE(Registry::Entry, 32, 8);
  KEL_LAYOUT_FIELD(Registry::Entry, value, 24, 8);
};
template <>
struct kelLayout<vantRenderer> {
  KEL_LAYOUT_SIZE(vantRenderer, 152, 8);
  KEL_LAYOUT_FIELD(vantRenderer, quit, 0, 1);
  KEL_LAYOUT_FIELD(vantRenderer, hasDepth, 1, 1);
  KEL_LAYOUT_FIELD(vantRenderer, width, 4, 4);
  KEL_LAYOUT_FIELD(vantRenderer, height, 8, 4);
  KEL_LAYOUT_FIELD(vantRenderer, contentWidth, 12, 4);
  KEL_LAYOUT_FIELD(vantRenderer, contentHeight, 16, 4);
  KEL_LAYOUT_FIELD(vantRenderer, windowMode, 20, 4);
  KEL_LAYOUT_FIELD(vantRenderer, reserved, 24, 4);
  KEL_LAYOUT_FIELD(vantRenderer, vsync, 28, 1);
  KEL_LAYOUT_FIELD(vantRenderer, topmost, 29, 1);
  KEL_LAYOUT_FIELD(vantRenderer, multisampling, 32, 4);
  KEL_LAYOUT_FIELD(vantRenderer, maxAnisotropy, 36, 4);
  KEL_LAYOUT_FIELD(vantRenderer, perfHUD, 40, 1);
  KEL_LAYOUT_FIELD(vantRenderer, frameRateLimit, 44, 4);
  KEL_LAYOUT_FIELD(vantRenderer, soundDevice, 48, 4);
  KEL_LAYOUT_FIELD(vantRenderer, window, 56, 8);
  KEL_LAYOUT_FIELD(vantRenderer, device, 64, 8);
  KEL_LAYOUT_FIELD(vantRenderer, instance, 72, 8);
  KEL_LAYOUT_FIELD(vantRenderer, windowHandle, 80, 8);
  KEL_LAYOUT_FIELD(vantRenderer, backBufferTarget, 88, 8);
  KEL_LAYOUT_FIELD(vantRenderer, windowCreated, 96, 1);
  KEL_LAYOUT_FIELD(vantRenderer, viewportRect, 100, 16);
  KEL_LAYOUT_FIELD(vantRenderer, renderTargetCounter, 116, 4);
  KEL_LAYOUT_FIELD(vantRenderer, renderTargets, 120, 32);
};
KEL_LAYOUT_END
