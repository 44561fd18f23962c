#include "plugin/vantDraw.h"

#include <epoxy/gl.h>

#include <string>

#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"
#include "resources/RenderTarget.h"
#include "resources/Texture.h"
#include "resources/vantRenderTarget.h"

bool vantBindDestination(vantResource* destination, int* width, int* height) {
  // The destination is a resource, not a framebuffer: the render target it is
  // over (the back buffer has no framebuffer name of its own) binds itself.
  RenderTarget* target = dynamic_cast<RenderTarget*>(destination);
  if (!target || !target->renderTarget) return false;
  target->renderTarget->Bind();
  target->renderTarget->SetViewport();
  if (width || height) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (width) *width = viewport[2];
    if (height) *height = viewport[3];
  }
  return true;
}

bool vantIsTexture(vantResource* resource) {
  if (!resource) return false;
  // A resource of another plugin may derive from Texture by accident of layout;
  // the type name says whether it means to be one.
  char16_t type[vantResource::kTypeNameUnits + 1] = {};
  resource->GetTypeName(type);
  type[vantResource::kTypeNameUnits] = 0;
  if (std::u16string(type) != u"texture") return false;
  Texture* texture = dynamic_cast<Texture*>(resource);
  return texture && texture->GetTexture();
}

bool vantBindTexture(vantRenderer* renderer, int unit, vantResource* resource) {
  vantGfxDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return false;
  Texture* texture = vantIsTexture(resource) ? dynamic_cast<Texture*>(resource) : nullptr;
  device->BindTexture(unit, texture ? texture->GetTexture() : nullptr);
  glActiveTexture(GL_TEXTURE0);
  return texture != nullptr;
}
