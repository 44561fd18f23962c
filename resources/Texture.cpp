/*
 * Holds a device texture with its sizes for a named resource. Destruction and name lookup both ask
 * the renderer for its device at that moment; without a renderer or device, nothing is destroyed
 * and the name is 0.
 */
#include "resources/Texture.h"

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"

namespace {

vantGfxDevice* DeviceOf(vantRenderer* renderer) { return renderer ? renderer->GetDevice() : nullptr; }

}  // namespace

Texture::Texture(const kelString& resourceName, vantRenderer* owner)
    : vantResource(resourceName),
      texture(nullptr),
      sourceWidth(0),
      sourceHeight(0),
      width(0),
      height(0),
      renderer(owner) {}

Texture::~Texture() {
  vantGfxDevice* device = DeviceOf(renderer);
  if (texture && device) device->DestroyTexture(texture);
}

char16_t* Texture::GetTypeName(char16_t* buffer) { return CopyTypeName(buffer, u"texture"); }

vantGfxTexture* Texture::GetTexture() { return texture; }

uint32_t Texture::GetTextureName() {
  // Goes through the virtual GetTexture, not the field, which is null in derived kinds.
  vantGfxTexture* sampled = GetTexture();
  vantGfxDevice* device = DeviceOf(renderer);
  return sampled && device ? device->GetTextureName(sampled) : 0;
}
