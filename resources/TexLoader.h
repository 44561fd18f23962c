// TexLoader: the resource loader built into the player, registered under the id
// "texture". It reads images from the demo archive into Texture, VolumeTexture
// and CubeTexture resources, and makes RenderTarget resources over pooled
// render targets of the renderer.
#pragma once

#include "platform/image/vantImage.h"
#include "plugin/vantResourceLoader.h"

// How LoadFromFile decodes an image file: sizes rounded up to powers of two with
// the picture at the top-left corner (no scaling), a full mip chain, the file's
// own format. (The load benchmark decodes its floor the same way.)
VANT_IMAGE_REQUEST vantTexLoaderImageRequest();

class TexLoader : public vantResourceLoader {
public:
  // Id "texture", the image file filters and the three commands.
  void GetInfo(VANT_RESOURCELOADERINFO* info) override;
  // Reads `name`, or the same stem with .png, .jpg or .dds, from the archive and
  // decodes it into a 2D, volume or cube texture; null when nothing was found,
  // readable or decodable (nothing is reported).
  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* renderer) override;
  // A RenderTarget from the `rendertarget` child of an output or dynamic element;
  // reports "[demo] ..." and returns null when the settings are unusable or the
  // target cannot be made.
  vantResource* CreateFromDescription(kelXMLNode element, vantRenderer* renderer) override;
  // A RenderTarget of the demo's size (X8R8G8B8, D24X8) cleared every frame.
  vantResource* CreateDefault(vantRenderer* renderer) override;
  // Deletes the resource's render target from the renderer's registry, unless
  // another RenderTarget resource still uses it. Always true.
  bool DestroyResource(vantResource* resource, vantRenderer* renderer) override;
  // Appends a `rendertarget` child to `element` with the settings of a 2D target.
  void WriteDescription(vantResource* resource, kelXMLNode element) override;
  // Command 1 binds the resource's render target and clears it to opaque black;
  // the other commands do nothing.
  void ExecuteCommand(vantResource* resource, vantRenderer* renderer, int command) override;
};
