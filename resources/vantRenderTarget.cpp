/*
 * Owns a colour texture and a depth surface and releases them through the renderer's device.
 * Without a device nothing is released and the texture name is 0.
 */
#include "resources/vantRenderTarget.h"

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"

vantRenderTarget::vantRenderTarget(vantRenderer* owner) : texture(nullptr), depthSurface(nullptr), renderer(owner) {}

vantRenderTarget::~vantRenderTarget() {
  vantGfxDevice* device = Device();
  if (!device) return;
  if (texture) device->DestroyTexture(texture);
  if (depthSurface) device->DestroySurface(depthSurface);
}

vantGfxTexture* vantRenderTarget::GetTexture() { return texture; }

uint32_t vantRenderTarget::GetTextureName() {
  vantGfxTexture* colour = GetTexture();
  vantGfxDevice* device = Device();
  return colour && device ? device->GetTextureName(colour) : 0;
}

// Asked for on each call, not stored, so the renderer must outlive this object.
vantGfxDevice* vantRenderTarget::Device() const { return renderer ? renderer->GetDevice() : nullptr; }
