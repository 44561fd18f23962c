// VolumeTexture: a volume texture read from the archive. width holds the top
// level's width and height its depth.
#pragma once

#include "resources/Texture.h"

class VolumeTexture : public Texture {
public:
  VolumeTexture(const kelString& name, vantRenderer* renderer);
  // Destroys the volume texture, then as Texture.
  ~VolumeTexture() override;
  vantGfxTexture* GetTexture() override;  // volumeTexture

  vantGfxTexture* volumeTexture;  // owned
  int sourceDepth;                // depth of the image file
};
