/*
 * Presents the device's own back buffer through the 2D target interface: the constructor fetches
 * the surfaces once, while size and viewport are asked of the renderer on each call, so they
 * follow its current values.
 */
#include "resources/vantRenderTargetBackBuffer.h"

#include <cmath>

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"

vantRenderTargetBackBuffer::vantRenderTargetBackBuffer(vantRenderer* owner) : vantRenderTarget2D(owner) {
  vantGfxDevice* device = Device();
  if (!device) return;
  colorSurface = device->GetBackBuffer();
  depthSurface = device->GetBackBufferDepth();
}

void vantRenderTargetBackBuffer::SetViewport() {
  if (renderer) renderer->SetAspectViewport();
}

int vantRenderTargetBackBuffer::GetKind() { return VANT_RENDERTARGET_BACKBUFFER; }

int vantRenderTargetBackBuffer::GetWidth() { return renderer ? renderer->GetWidth() : 0; }

int vantRenderTargetBackBuffer::GetHeight() {
  if (!renderer) return 0;
  return ContentHeight(renderer->GetWidth(), renderer->GetContentWidth(), renderer->GetContentHeight());
}

int vantRenderTargetBackBuffer::ContentHeight(int width, int contentWidth, int contentHeight) {
  if (contentWidth <= 0 || contentHeight <= 0 || width <= 0) return 0;
  // Kept in single precision on purpose: 1280 / (1024 / 768) must give 960.
  const float aspect = static_cast<float>(contentWidth) / static_cast<float>(contentHeight);
  const float height = static_cast<float>(width) / aspect;
  // Casting a float outside the integer's range is undefined, so heights of 2^31 or more give 0:
  // width 1280 with content 1 x 2000000000 would be about 2.56e12.
  if (!std::isfinite(height) || height >= 2147483648.0f) return 0;
  return static_cast<int>(static_cast<unsigned int>(height));
}
