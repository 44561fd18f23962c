/*
 * Adds one owned cube texture to Texture and, on destruction, gives it back to the renderer's
 * device when there is one.
 */
#include "resources/CubeTexture.h"

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"

CubeTexture::CubeTexture(const kelString& resourceName, vantRenderer* owner)
    : Texture(resourceName, owner), cubeTexture(nullptr) {}

CubeTexture::~CubeTexture() {
  vantGfxDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (cubeTexture && device) device->DestroyTexture(cubeTexture);
}

vantGfxTexture* CubeTexture::GetTexture() { return cubeTexture; }
