// vantNullDevice: a graphics device that draws nothing. It keeps textures and
// surfaces as plain records, counts and records every call, and can be told to
// fail chosen operations or to refuse chosen formats; the engine's tests run
// against it.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/vantGfxDevice.h"

// The device operations, for counting, recording and failing calls.
enum vantGfxCall : int {
  VANT_CALL_GET_ADAPTER_COUNT,
  VANT_CALL_GET_ADAPTER_DESCRIPTION,
  VANT_CALL_GET_DISPLAY_FORMAT,
  VANT_CALL_CHECK_BACK_BUFFER_FORMAT,
  VANT_CALL_CHECK_DEPTH_FORMAT,
  VANT_CALL_CHECK_RENDER_TARGET_FORMAT,
  VANT_CALL_CHECK_MULTI_SAMPLE,
  VANT_CALL_GET_MAX_ANISOTROPY,
  VANT_CALL_OPEN,
  VANT_CALL_RESET,
  VANT_CALL_SET_DEFAULT_STATES,
  VANT_CALL_CREATE_TEXTURE,
  VANT_CALL_CREATE_TEXTURE_FROM_IMAGE,
  VANT_CALL_UPDATE_TEXTURE,
  VANT_CALL_DESTROY_TEXTURE,
  VANT_CALL_GET_TEXTURE_SURFACE,
  VANT_CALL_CREATE_DEPTH_SURFACE,
  VANT_CALL_DESTROY_SURFACE,
  VANT_CALL_GET_BACK_BUFFER,
  VANT_CALL_GET_BACK_BUFFER_DEPTH,
  VANT_CALL_GET_TEXTURE_NAME,
  VANT_CALL_BIND_TEXTURE,
  VANT_CALL_GET_FRAMEBUFFER_NAME,
  VANT_CALL_SET_COLOR_TARGET,
  VANT_CALL_SET_DEPTH_TARGET,
  VANT_CALL_SET_VIEWPORT,
  VANT_CALL_SET_SCISSOR_RECT,
  VANT_CALL_CLEAR,
  VANT_CALL_BEGIN_SCENE,
  VANT_CALL_END_SCENE,
  VANT_CALL_DRAW_FLAT_QUAD,
  VANT_CALL_PRESENT,
  VANT_CALL_READ_PIXELS,
  VANT_CALL_COUNT
};

// One recorded call with its arguments: ints, floats, one code (a format,
// flags or colour) and the object it concerned.
struct vantNullCall {
  vantGfxCall op;
  int i[4];
  float f[4];
  uint32_t u[2];
  const void* object;
};

class vantNullDevice : public vantGfxDevice {
public:
  // One adapter "Null device"; back-buffer formats X8R8G8B8 and A8R8G8B8, every
  // depth format and 2, 4 and 8 samples accepted; anisotropy up to 16.
  vantNullDevice();
  ~vantNullDevice() override;

  // ---- Test controls ----

  // The next `times` calls of `op` fail (-1: every call from now on; 0: none).
  // Operations without a result only record that they were told to fail.
  void FailOperation(vantGfxCall op, int times = -1);
  // Accepts or refuses `format` in CheckBackBufferFormat, CheckDepthFormat or
  // CheckRenderTargetFormat (`check` names which).
  void SetFormatSupported(vantGfxCall check, uint32_t format, bool supported);
  // Accepts or refuses a sample count in CheckMultiSample.
  void SetSampleCountSupported(int samples, bool supported);
  // Code that a failing Open hands back.
  void SetOpenFailureCode(uint32_t code) { openFailureCode = code; }
  void SetAdapterDescriptions(const std::vector<std::string>& descriptions) { adapters = descriptions; }
  void SetMaxAnisotropy(unsigned int value) { maxAnisotropy = value; }

  // ---- What happened ----

  int GetCallCount(vantGfxCall op) const { return counts[op]; }
  const std::vector<vantNullCall>& GetCalls() const { return calls; }
  // The recorded calls of one operation, in order.
  std::vector<vantNullCall> GetCalls(vantGfxCall op) const;
  void ClearCalls();
  // Parameters of the last successful Open.
  const vantGfxPresentParams& GetOpenParams() const { return openParams; }
  bool IsOpen() const { return open; }
  unsigned int GetDefaultAnisotropy() const { return defaultAnisotropy; }
  // Textures and depth surfaces made and not yet destroyed.
  int GetLiveTextureCount() const { return liveTextures; }
  int GetLiveSurfaceCount() const { return liveSurfaces; }

  // ---- vantGfxDevice ----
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
  vantGfxSurface* GetColorTarget() override { return colorTarget; }
  vantGfxSurface* GetDepthTarget() override { return depthTarget; }
  void SetViewport(const vantGfxViewport& viewport) override;
  vantGfxViewport GetViewport() override { return viewport; }
  void SetScissorRect(const vantGfxRect& rect) override;
  vantGfxRect GetScissorRect() override { return scissor; }
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) override;
  void BeginScene() override;
  void EndScene() override;
  void DrawFlatQuad(float x0, float y0, float x1, float y1, uint32_t color) override;
  void Present() override;
  bool ReadPixels(vantGfxSurface* colorSurface, uint8_t* rgba) override;
  bool StartReadPixels(vantGfxSurface* colorSurface, int slot) override;
  bool FinishReadPixels(int slot, uint8_t* rgba) override;
  // Kept for tests to look at; not a recorded call.
  void SetSweepClip(bool on) override { sweepClip = on; }
  bool GetSweepClip() const override { return sweepClip; }

private:
  struct Texture;
  // Records a call and answers whether it is to fail.
  bool Record(vantGfxCall op, const void* object = nullptr, std::initializer_list<int> ints = {},
              std::initializer_list<float> floats = {}, uint32_t u0 = 0, uint32_t u1 = 0);
  bool IsSupported(vantGfxCall check, uint32_t format) const;
  vantGfxTexture* MakeTexture(const vantGfxTextureDesc& desc);

  std::vector<vantNullCall> calls;
  int counts[VANT_CALL_COUNT];
  int failures[VANT_CALL_COUNT];
  std::vector<std::pair<vantGfxCall, uint32_t>> refused;
  std::vector<std::pair<vantGfxCall, uint32_t>> accepted;
  unsigned int sampleMask;
  uint32_t openFailureCode;
  vantGfxSurface* readSlots[VANT_READ_SLOTS] = {};
  std::vector<std::string> adapters;
  unsigned int maxAnisotropy;
  unsigned int defaultAnisotropy;
  vantGfxPresentParams openParams;
  bool open;
  int liveTextures;
  int liveSurfaces;
  vantGfxSurface backBuffer;
  vantGfxSurface backBufferDepth;
  bool hasBackBufferDepth;
  vantGfxSurface* colorTarget;
  vantGfxSurface* depthTarget;
  vantGfxViewport viewport;
  vantGfxRect scissor;
  bool sweepClip = false;
};
