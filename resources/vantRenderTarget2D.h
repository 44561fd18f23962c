// vantRenderTarget2D: an off-screen colour texture (full mip chain) with an
// optional depth surface. The renderer creates and owns these targets in its
// registry of named render targets.
#pragma once

#include <cstdint>

#include "foundation/kelLayout.h"
#include "resources/vantRenderTarget.h"

class vantRenderTarget2D : public vantRenderTarget {
public:
  // Every pointer null; Create makes the surfaces.
  explicit vantRenderTarget2D(vantRenderer* renderer);
  // Destroys the colour surface, then the base destroys texture and depth surface.
  ~vantRenderTarget2D() override;

  // Makes the colour texture (width x height, colorFormat, full mip chain) and,
  // when depthFormat is not 0, a depth surface of the same size. False when the
  // device cannot make either; reports nothing.
  bool Create(int width, int height, uint32_t colorFormat, uint32_t depthFormat);

  void Activate(int32_t value) override;  // ignores the value and binds
  void Bind() override;
  // Scissor rectangle, then viewport, over the whole target (depth range 0 to 1).
  void SetViewport() override;
  int GetKind() override;  // VANT_RENDERTARGET_2D
  // Size in pixels (added after vantRenderTarget's virtual operations).
  virtual int GetWidth();
  virtual int GetHeight();

  // GL framebuffer that draws into this target (0 when there is no colour surface).
  uint32_t GetFramebufferName();

  vantGfxSurface* colorSurface;  // level 0 of the texture (the back buffer's colour surface for that kind)
  int width;
  int height;
  uint32_t colorFormat;  // a vantFormat code
  uint32_t depthFormat;  // a vantFormat code; 0 when there is no depth surface
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(vantRenderTarget2D, 56, 8);
KEL_LAYOUT_FIELD(vantRenderTarget2D, colorSurface, 32, 8);
KEL_LAYOUT_FIELD(vantRenderTarget2D, width, 40, 4);
KEL_LAYOUT_FIELD(vantRenderTarget2D, height, 44, 4);
KEL_LAYOUT_FIELD(vantRenderTarget2D, colorFormat, 48, 4);
KEL_LAYOUT_FIELD(vantRenderTarget2D, depthFormat, 52, 4);
KEL_LAYOUT_END
