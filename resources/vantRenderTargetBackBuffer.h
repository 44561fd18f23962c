// vantRenderTargetBackBuffer: the device's back buffer as a render target. The
// renderer makes it right after creating the device and deletes it before the
// device goes.
#pragma once

#include "foundation/kelLayout.h"
#include "resources/vantRenderTarget2D.h"

class vantRenderTargetBackBuffer : public vantRenderTarget2D {
public:
  // Takes the device's back-buffer colour surface and its depth surface from the
  // renderer's device (both stay owned by the device); no texture.
  explicit vantRenderTargetBackBuffer(vantRenderer* renderer);

  // The renderer's letterboxed content viewport.
  void SetViewport() override;
  int GetKind() override;  // VANT_RENDERTARGET_BACKBUFFER
  // The renderer's back-buffer width.
  int GetWidth() override;
  // The back-buffer width divided by the content aspect (ContentHeight).
  int GetHeight() override;

  // width / (contentWidth / contentHeight) in 32-bit float, truncated; 0 when
  // the content size is degenerate (a zero or negative side).
  static int ContentHeight(int width, int contentWidth, int contentHeight);
};

// Plugins meet it as a vantRenderTarget2D (the screen's destination): no fields
// of its own.
KEL_LAYOUT_SIZE(vantRenderTargetBackBuffer, 56, 8);
