/*
 * Keeps a volume texture in its own field and returns it from GetTexture, so the inherited name
 * lookup samples it.
 */
#include "resources/VolumeTexture.h"

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"

VolumeTexture::VolumeTexture(const kelString& resourceName, vantRenderer* owner)
    : Texture(resourceName, owner), volumeTexture(nullptr), sourceDepth(0) {}

VolumeTexture::~VolumeTexture() {
  vantGfxDevice* device = renderer ? renderer->GetDevice() : nullptr;
  // The base destructor that runs next releases only the 2D field.
  if (volumeTexture && device) device->DestroyTexture(volumeTexture);
}

vantGfxTexture* VolumeTexture::GetTexture() { return volumeTexture; }
