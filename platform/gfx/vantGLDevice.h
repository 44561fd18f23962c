// vantGLDevice: the graphics device over OpenGL 3.3 core, drawing through the
// GL context of a vantWindow (functions loaded with libepoxy).
//
// The back buffer is an off-screen framebuffer of the chosen size; Present
// stretches it over the window and swaps. Textures keep OpenGL's orientation:
// the top row of an uploaded picture lands at texture coordinate t = 1, the
// same place a picture drawn into a render target has it (cube faces keep the
// cube-map convention and are not turned). Viewports, scissor rectangles and
// read-backs count rows from the top.
#pragma once

#include "platform/gfx/vantGfxDevice.h"

class vantWindow;

// Result codes of Create and Open.
enum : uint32_t {
  VANT_GL_ERROR_NO_CONTEXT = 0x8000A001u,    // no open window with a current GL context
  VANT_GL_ERROR_VERSION = 0x8000A002u,       // the context is older than OpenGL 3.3
  VANT_GL_ERROR_BAD_PARAMS = 0x8000A003u,    // size or formats the device cannot make
  VANT_GL_ERROR_BACK_BUFFER = 0x8000A004u,   // the back-buffer framebuffer is incomplete
  VANT_GL_ERROR_SHADER = 0x8000A005u,        // the device's own shader did not build
};

class vantGLDevice : public vantGfxDevice {
public:
  // A device over the window's current GL context, or null with *code set when
  // the window is not open or its context is below OpenGL 3.3.
  static vantGLDevice* Create(vantWindow* window, uint32_t* code);
  ~vantGLDevice() override;

  int GetAdapterCount() override;
  bool GetAdapterDescription(int adapter, char* buffer, int size) override;
  bool GetDisplayFormat(int adapter, uint32_t* format) override;
  bool CheckBackBufferFormat(int adapter, uint32_t displayFormat, uint32_t format, bool windowed) override;
  bool CheckDepthFormat(int adapter, uint32_t displayFormat, uint32_t format) override;
  bool CheckRenderTargetFormat(uint32_t format) override;
  bool CheckMultiSample(int adapter, uint32_t format, int samples, bool windowed) override;
  unsigned int GetMaxAnisotropy() override;
  bool Open(const vantGfxPresentParams& params, uint32_t* resultCode) override;
  void Reset() override;
  void SetDefaultStates(unsigned int anisotropy) override;
  vantGfxTexture* CreateTexture(const vantGfxTextureDesc& desc) override;
  vantGfxTexture* CreateTextureFromImage(const vantImage& image) override;
  bool UpdateTexture(vantGfxTexture* texture, int face, int level, const void* data, size_t size) override;
  void DestroyTexture(vantGfxTexture* texture) override;
  vantGfxSurface* GetTextureSurface(vantGfxTexture* texture) override;
  vantGfxSurface* CreateDepthSurface(int width, int height, uint32_t format) override;
  void DestroySurface(vantGfxSurface* surface) override;
  vantGfxSurface* GetBackBuffer() override;
  vantGfxSurface* GetBackBufferDepth() override;
  uint32_t GetTextureName(vantGfxTexture* texture) override;
  void BindTexture(int unit, vantGfxTexture* texture) override;
  uint32_t GetFramebufferName(vantGfxSurface* colorSurface) override;
  void SetColorTarget(vantGfxSurface* colorSurface) override;
  void SetDepthTarget(vantGfxSurface* depthSurface) override;
  vantGfxSurface* GetColorTarget() override;
  vantGfxSurface* GetDepthTarget() override;
  void SetViewport(const vantGfxViewport& viewport) override;
  vantGfxViewport GetViewport() override;
  void SetScissorRect(const vantGfxRect& rect) override;
  vantGfxRect GetScissorRect() override;
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) override;
  void BeginScene() override;
  void EndScene() override;
  void DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) override;
  void Present() override;
  bool ReadPixels(vantGfxSurface* colorSurface, uint8_t* rgba) override;
  bool StartReadPixels(vantGfxSurface* colorSurface, int slot) override;
  bool FinishReadPixels(int slot, uint8_t* rgba) override;
  void SetSweepClip(bool on) override;
  bool GetSweepClip() const override;

private:
  struct State;
  explicit vantGLDevice(vantWindow* window);
  State* state;
};
