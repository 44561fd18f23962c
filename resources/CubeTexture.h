// CubeTexture: a cube texture read from the archive. sourceWidth and
// sourceHeight both hold the file's width, width and height the top level's edge.
#pragma once

#include "foundation/kelLayout.h"
#include "resources/Texture.h"

class CubeTexture : public Texture {
public:
  CubeTexture(const kelString& name, vantRenderer* renderer);
  // Destroys the cube texture, then as Texture.
  ~CubeTexture() override;
  vantGfxTexture* GetTexture() override;  // cubeTexture

  vantGfxTexture* cubeTexture;  // owned
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(CubeTexture, 96, 8);
KEL_LAYOUT_FIELD(CubeTexture, cubeTexture, 88, 8);
KEL_LAYOUT_END
