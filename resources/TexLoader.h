// TexLoader: the resource loader built into the player, registered under the id
// "texture". It reads images from the demo archive into Texture, VolumeTexture
// and CubeTexture resources, and makes RenderTarget resources over pooled
// render targets of the renderer.
#pragma once

#include <map>
#include <set>
#include <string>

#include "foundation/kelString.h"
#include "platform/image/vantImage.h"
#include "platform/image/vantImageDecodeQueue.h"
#include "plugin/vantResourceLoader.h"

// The pictures a TexLoader decodes ahead of its LoadFromFile calls. Held by the
// loader's owner, not the loader: loaders are freed without their destructors
// running (the loader interfaces declare none).
struct VANT_TEXDECODEAHEAD {
  explicit VANT_TEXDECODEAHEAD(int workers) : queue(workers) {}
  vantImageDecodeQueue queue;
  std::set<std::string> tried;               // names read ahead or found unreadable, until dropped
  std::map<std::string, kelString> found;    // the candidate each file decoding ahead was read as

  // Drops the decodes not taken and forgets the names tried.
  void Drop() {
    queue.Clear();
    tried.clear();
    found.clear();
  }
};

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

  // With SetDecodeAhead given: reads the file LoadFromFile(name) would read now and decodes it on a worker
  // thread, so that LoadFromFile(name) finds the picture ready and only uploads
  // it. Once per name until the state is dropped. Nothing is reported: a file that
  // is not found or not read is left to LoadFromFile, which reports it as it
  // would without. False when nothing was queued (no workers on this machine,
  // the queue is full, the name was tried, the file was not read).
  bool DecodeAhead(const char* name, IvantResourceManager* demo);
  // Whether DecodeAhead can queue another file now.
  bool CanDecodeAhead() const;
  // Where DecodeAhead keeps its work (none: it queues nothing); must outlive
  // its use.
  void SetDecodeAhead(VANT_TEXDECODEAHEAD* state) { ahead = state; }

private:
  VANT_TEXDECODEAHEAD* ahead = nullptr;
};
