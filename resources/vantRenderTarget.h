// vantRenderTarget: a colour and depth surface pair that can be bound to the
// renderer's graphics device. Two kinds derive from it: vantRenderTarget2D (an
// off-screen texture with an optional depth surface) and
// vantRenderTargetBackBuffer (the device's own back buffer).
//
// Targets cross the plugin boundary as pointers; the order of the virtual
// operations (tests/boundary) and of the fields is part of the plugin interface.
#pragma once

#include <cstdint>

#include "foundation/kelLayout.h"

struct vantGfxSurface;
struct vantGfxTexture;
class vantGfxDevice;
class vantRenderer;

// Values of GetKind.
enum : int {
  VANT_RENDERTARGET_2D = 1,
  VANT_RENDERTARGET_BACKBUFFER = 3,
};

class vantRenderTarget {
public:
  // Destroys the texture, then the depth surface, each when present.
  virtual ~vantRenderTarget();
  // The colour texture (null for the back buffer); ownership stays here.
  virtual vantGfxTexture* GetTexture();
  // Binds the target; the argument carries no meaning for the built-in kinds.
  virtual void Activate(int32_t value) = 0;
  // Sets the colour surface (when present) and the depth surface (or none) on
  // the device, and the renderer's has-depth flag.
  virtual void Bind() = 0;
  // The viewport and scissor rectangle this target is drawn with.
  virtual void SetViewport() = 0;
  // VANT_RENDERTARGET_2D or VANT_RENDERTARGET_BACKBUFFER.
  virtual int GetKind() = 0;

  // GL name of the colour texture, mips brought up to date (0 when there is none).
  uint32_t GetTextureName();

  vantRenderTarget(const vantRenderTarget&) = delete;
  vantRenderTarget& operator=(const vantRenderTarget&) = delete;

  vantGfxTexture* texture;       // colour texture, owned; null for the back buffer
  vantGfxSurface* depthSurface;  // depth surface, owned; null when there is none
  vantRenderer* renderer;        // the renderer whose device the target uses; not owned

protected:
  // Every pointer null, renderer set.
  explicit vantRenderTarget(vantRenderer* renderer);
  // The renderer's device, or null when there is none.
  vantGfxDevice* Device() const;
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(vantRenderTarget, 32, 8);
KEL_LAYOUT_FIELD(vantRenderTarget, texture, 8, 8);
KEL_LAYOUT_FIELD(vantRenderTarget, depthSurface, 16, 8);
KEL_LAYOUT_FIELD(vantRenderTarget, renderer, 24, 8);
KEL_LAYOUT_END
