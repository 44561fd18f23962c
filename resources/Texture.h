// Texture: the built-in texture loader's 2D texture resource, and the base of
// its volume, cube and render-target resources. Effects recognise the whole
// family by the type name "texture" and read the fields below; the family adds
// GetTexture after vantResource's virtual operations (tests/boundary).
#pragma once

#include <cstdint>

#include "foundation/kelLayout.h"
#include "resources/vantResource.h"

struct vantGfxTexture;

class Texture : public vantResource {
public:
  // Named resource without a texture; `renderer` is the one whose device made
  // (and destroys) the texture set afterwards.
  Texture(const kelString& name, vantRenderer* renderer);
  // Destroys the texture, then the base frees the texts.
  ~Texture() override;
  // "texture".
  char16_t* GetTypeName(char16_t* buffer) override;
  // The device texture to sample (2D, volume or cube by kind; a render
  // target's colour texture); ownership stays with the resource.
  virtual vantGfxTexture* GetTexture();

  // GL name of GetTexture, mips of a drawn render target brought up to date;
  // 0 when there is no texture.
  uint32_t GetTextureName();

  vantGfxTexture* texture;  // the 2D texture, owned; null in the derived kinds
  int sourceWidth;          // of the image file, or of the render target
  int sourceHeight;
  int width;                // of the top mip level as created
  int height;
  // The renderer whose device destroys the textures of this resource (not owned).
  vantRenderer* renderer;
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(Texture, 88, 8);
KEL_LAYOUT_FIELD(Texture, texture, 56, 8);
KEL_LAYOUT_FIELD(Texture, sourceWidth, 64, 4);
KEL_LAYOUT_FIELD(Texture, sourceHeight, 68, 4);
KEL_LAYOUT_FIELD(Texture, width, 72, 4);
KEL_LAYOUT_FIELD(Texture, height, 76, 4);
KEL_LAYOUT_FIELD(Texture, renderer, 80, 8);
KEL_LAYOUT_END
