// vantGfxDevice: the graphics device the renderer, the resources and the plugins
// draw with. Two implementations: the OpenGL 3.3 core device (vantGLDevice) and
// the null device of the tests (tests/support/vantNullDevice), which draws
// nothing and records its calls.
//
// Coordinates of viewports and scissor rectangles are in pixels of the bound
// colour target with the origin at the top-left corner. Texture and surface
// objects are made and destroyed by the device; their fields are read-only
// information for callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/kelLayout.h"
#include "platform/gfx/vantFormat.h"

class vantImage;

enum vantTextureKind : int {
  VANT_TEXTURE_2D = 0,
  VANT_TEXTURE_VOLUME = 1,
  VANT_TEXTURE_CUBE = 2,
};

// Flags of vantGfxDevice::Clear.
enum : uint32_t {
  VANT_CLEAR_TARGET = 1,
  VANT_CLEAR_ZBUFFER = 2,
  VANT_CLEAR_STENCIL = 4,
};

// What CreateTexture makes.
struct vantGfxTextureDesc {
  vantTextureKind kind = VANT_TEXTURE_2D;
  uint32_t format = VANT_FMT_A8R8G8B8;
  int width = 0;
  int height = 0;
  int depth = 1;           // slices of a volume texture; 1 otherwise
  int mipLevels = 1;       // 0 makes the full chain down to 1 x 1
  bool renderTarget = false;  // colour target with a full mip chain, regenerated after drawing
};

// A texture made by the device. glName is the OpenGL texture name (0 on the
// null device); prefer vantGfxDevice::GetTextureName or BindTexture, which bring
// the mip chain of a drawn render target up to date first.
struct vantGfxTexture {
  vantTextureKind kind;
  uint32_t format;
  int width;
  int height;
  int depth;
  int faces;      // 6 for a cube texture, 1 otherwise
  int mipLevels;  // levels actually made
  bool renderTarget;
  uint32_t glName;
};

// A colour or depth surface: level 0 of a render-target texture, a depth
// surface, or one of the back buffer's two surfaces.
struct vantGfxSurface {
  uint32_t format;
  int width;
  int height;
  bool isDepth;
  vantGfxTexture* texture;  // the render-target texture whose level 0 this is; null otherwise
  uint32_t glName;          // GL texture (colour) or renderbuffer (depth) name; 0 on the null device
};

struct vantGfxRect {
  int left;
  int top;
  int right;
  int bottom;
};

struct vantGfxViewport {
  int x;
  int y;
  int width;
  int height;
  float minZ;
  float maxZ;
};

// How Open makes the back buffer and presents it.
struct vantGfxPresentParams {
  int adapter = 0;
  bool reference = false;  // the reference rasteriser was asked for (a profiling adapter)
  int width = 1280;
  int height = 720;
  uint32_t backBufferFormat = VANT_FMT_A8R8G8B8;
  uint32_t depthFormat = VANT_FMT_D24S8;  // 0: no depth buffer
  int samples = 0;                        // 0 or 1: no multisampling
  bool windowed = true;
  bool vsync = true;
  bool softwareVertexProcessing = false;
};

class vantGfxDevice {
public:
  virtual ~vantGfxDevice() {}

  // ---- Adapters and capability checks (usable before Open) ----

  // Number of adapters; the OpenGL device has one, the context's renderer.
  virtual int GetAdapterCount() = 0;
  // Writes the adapter's description (NUL-terminated, cut to size) into buffer.
  virtual bool GetAdapterDescription(int adapter, char* buffer, int size) = 0;
  // Format of the adapter's current display mode; false when it cannot be read.
  virtual bool GetDisplayFormat(int adapter, uint32_t* format) = 0;
  // True when `format` can be the back buffer's colour format.
  virtual bool CheckBackBufferFormat(int adapter, uint32_t displayFormat, uint32_t format, bool windowed) = 0;
  // True when `format` is a usable depth-stencil format.
  virtual bool CheckDepthFormat(int adapter, uint32_t displayFormat, uint32_t format) = 0;
  // True when a render target of colour `format` can be made and drawn into.
  virtual bool CheckRenderTargetFormat(uint32_t format) = 0;
  // True when surfaces of `format` can be made with `samples` samples.
  virtual bool CheckMultiSample(int adapter, uint32_t format, int samples, bool windowed) = 0;
  // Largest anisotropy the device filters with (1 when it has no anisotropic filtering).
  virtual unsigned int GetMaxAnisotropy() = 0;

  // ---- Device life ----

  // Makes the back buffer and sets the presentation. On failure *resultCode
  // (when given) holds the device's code and false is returned.
  virtual bool Open(const vantGfxPresentParams& params, uint32_t* resultCode) = 0;
  // Re-applies the presentation parameters after a mode switch.
  virtual void Reset() = 0;
  // Depth test on (less or equal), no culling, and textures sampled with wrap
  // addressing, linear filtering and mips, anisotropic when anisotropy > 0.
  virtual void SetDefaultStates(unsigned int anisotropy) = 0;

  // ---- Textures and surfaces ----

  // An empty texture, or null when it cannot be made.
  virtual vantGfxTexture* CreateTexture(const vantGfxTextureDesc& desc) = 0;
  // A texture of the image's kind, format, size and levels holding its pixels,
  // or null when the device cannot make it.
  virtual vantGfxTexture* CreateTextureFromImage(const vantImage& image) = 0;
  // Replaces one level of one face (0 to 5 for a cube, else 0) with `data`, laid
  // out as the texture's format and the level's size, rows top first.
  virtual bool UpdateTexture(vantGfxTexture* texture, int face, int level, const void* data, size_t size) = 0;
  // Destroys a texture (null is ignored). A target bound from it is unbound first.
  virtual void DestroyTexture(vantGfxTexture* texture) = 0;
  // Level 0 of a render-target texture as a colour surface; the texture owns it.
  virtual vantGfxSurface* GetTextureSurface(vantGfxTexture* texture) = 0;
  // A depth surface of the given size and depth format, or null.
  virtual vantGfxSurface* CreateDepthSurface(int width, int height, uint32_t format) = 0;
  // Destroys a surface made by CreateDepthSurface; surfaces owned by a texture
  // or by the device (the back buffer's) and null are left alone.
  virtual void DestroySurface(vantGfxSurface* surface) = 0;
  // The back buffer's colour and depth surfaces (depth null when it has none); owned by the device.
  virtual vantGfxSurface* GetBackBuffer() = 0;
  virtual vantGfxSurface* GetBackBufferDepth() = 0;

  // ---- GL names for resources and plugins ----

  // The texture's GL name, after regenerating the mips of a render target drawn since.
  virtual uint32_t GetTextureName(vantGfxTexture* texture) = 0;
  // Binds the texture (null unbinds) to a texture unit for sampling, mips brought up to date.
  virtual void BindTexture(int unit, vantGfxTexture* texture) = 0;
  // The GL framebuffer that draws into a colour surface (the back buffer's included).
  virtual uint32_t GetFramebufferName(vantGfxSurface* colorSurface) = 0;

  // ---- Targets, state and drawing ----

  // Binds a colour surface as the target; viewport and scissor rectangle become the whole surface.
  virtual void SetColorTarget(vantGfxSurface* colorSurface) = 0;
  // Binds a depth surface, or none with null.
  virtual void SetDepthTarget(vantGfxSurface* depthSurface) = 0;
  virtual vantGfxSurface* GetColorTarget() = 0;
  virtual vantGfxSurface* GetDepthTarget() = 0;
  virtual void SetViewport(const vantGfxViewport& viewport) = 0;
  virtual vantGfxViewport GetViewport() = 0;
  // Stores the scissor rectangle; it takes effect where scissor testing is enabled.
  virtual void SetScissorRect(const vantGfxRect& rect) = 0;
  virtual vantGfxRect GetScissorRect() = 0;
  // Clears the viewport rectangle of the bound targets: colour to `color` (ARGB),
  // depth to z and stencil to `stencil`, as the flags select.
  virtual void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) = 0;
  // Bracket the drawing of a frame.
  virtual void BeginScene() = 0;
  virtual void EndScene() = 0;
  // Flat-coloured (ARGB) rectangle between two corners in clip coordinates
  // (-1 to 1 across the viewport, y up), depth 0.
  virtual void DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) = 0;
  // Shows the back buffer in the window, stretched to the window's size.
  virtual void Present() = 0;
  // Reads a colour surface as RGBA8, width * height * 4 bytes, rows top first.
  virtual bool ReadPixels(vantGfxSurface* colorSurface, uint8_t* rgba) = 0;

  // The same read in two halves, for capture: StartReadPixels queues the read of
  // a colour surface into slot `slot` (0 to VANT_READ_SLOTS - 1) and returns
  // without waiting for the drawing to finish; FinishReadPixels waits for that
  // read and copies it out as ReadPixels would. Reading frame i - 2 while frame
  // i draws keeps the renderer from stalling on each read-back. Starting a slot
  // again drops the read it held. False when the surface cannot be read or the
  // slot holds no read. The surface must live until its read is finished.
  virtual bool StartReadPixels(vantGfxSurface* colorSurface, int slot) = 0;
  virtual bool FinishReadPixels(int slot, uint8_t* rgba) = 0;

  // The sweep clip, for drawing whose picture nobody will see: while it is on,
  // scissor testing is on and every scissor rectangle the device applies (a
  // target bind, SetScissorRect, a clear's viewport) keeps only its
  // VANT_SWEEP_CLIP_PIXELS square at the lower-left corner, and render targets
  // drawn into keep their mips stale until sampled with the clip off. Shaders,
  // textures and targets are made ready as by any drawing, at the cost of a few
  // pixels. Off again, the scissor rectangle and test are as before. Code that
  // sets the GL scissor itself draws where it says. Not a recorded call.
  virtual void SetSweepClip(bool on) { (void)on; }
  virtual bool GetSweepClip() const { return false; }
};

// Side of the square of pixels the sweep clip keeps.
constexpr int VANT_SWEEP_CLIP_PIXELS = 4;

// Plugins draw with the renderer's device: its records and its table of virtual
// operations (tests/boundary) are part of the plugin boundary.
KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(vantGfxTextureDesc, 28, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, kind, 0, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, format, 4, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, width, 8, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, height, 12, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, depth, 16, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, mipLevels, 20, 4);
KEL_LAYOUT_FIELD(vantGfxTextureDesc, renderTarget, 24, 1);
KEL_LAYOUT_SIZE(vantGfxTexture, 36, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, kind, 0, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, format, 4, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, width, 8, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, height, 12, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, depth, 16, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, faces, 20, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, mipLevels, 24, 4);
KEL_LAYOUT_FIELD(vantGfxTexture, renderTarget, 28, 1);
KEL_LAYOUT_FIELD(vantGfxTexture, glName, 32, 4);
KEL_LAYOUT_SIZE(vantGfxSurface, 32, 8);
KEL_LAYOUT_FIELD(vantGfxSurface, format, 0, 4);
KEL_LAYOUT_FIELD(vantGfxSurface, width, 4, 4);
KEL_LAYOUT_FIELD(vantGfxSurface, height, 8, 4);
KEL_LAYOUT_FIELD(vantGfxSurface, isDepth, 12, 1);
KEL_LAYOUT_FIELD(vantGfxSurface, texture, 16, 8);
KEL_LAYOUT_FIELD(vantGfxSurface, glName, 24, 4);
KEL_LAYOUT_SIZE(vantGfxRect, 16, 4);
KEL_LAYOUT_FIELD(vantGfxRect, left, 0, 4);
KEL_LAYOUT_FIELD(vantGfxRect, top, 4, 4);
KEL_LAYOUT_FIELD(vantGfxRect, right, 8, 4);
KEL_LAYOUT_FIELD(vantGfxRect, bottom, 12, 4);
KEL_LAYOUT_SIZE(vantGfxViewport, 24, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, x, 0, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, y, 4, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, width, 8, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, height, 12, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, minZ, 16, 4);
KEL_LAYOUT_FIELD(vantGfxViewport, maxZ, 20, 4);
KEL_LAYOUT_SIZE(vantGfxPresentParams, 32, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, adapter, 0, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, reference, 4, 1);
KEL_LAYOUT_FIELD(vantGfxPresentParams, width, 8, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, height, 12, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, backBufferFormat, 16, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, depthFormat, 20, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, samples, 24, 4);
KEL_LAYOUT_FIELD(vantGfxPresentParams, windowed, 28, 1);
KEL_LAYOUT_FIELD(vantGfxPresentParams, vsync, 29, 1);
KEL_LAYOUT_FIELD(vantGfxPresentParams, softwareVertexProcessing, 30, 1);
KEL_LAYOUT_SIZE(vantGfxDevice, 8, 8);
KEL_LAYOUT_END

// Read slots of StartReadPixels.
constexpr int VANT_READ_SLOTS = 3;
