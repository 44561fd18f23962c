// VolumeTexture: a volume texture read from the archive. width holds the top
// level's width and height its depth.
#pragma once

#include "foundation/kelLayout.h"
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

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(VolumeTexture, 104, 8);
KEL_LAYOUT_FIELD(VolumeTexture, volumeTexture, 88, 8);
KEL_LAYOUT_FIELD(VolumeTexture, sourceDepth, 96, 4);
KEL_LAYOUT_END
