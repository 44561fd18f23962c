/*
 * Turns image files of the archive into texture resources and XML descriptions into render target
 * resources, and writes render target settings back. A file goes from its name to the first
 * candidate that can be read, through the decoder, to a device texture held by a new Texture,
 * VolumeTexture or CubeTexture. DecodeAhead can read a file early and queue its decoding;
 * LoadFromFile then takes the result from the queue. Render targets stay with the renderer under a
 * name made from their settings, so resources can share one, and DestroyResource spares it while
 * another resource uses it.
 */
#include "resources/TexLoader.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "platform/gfx/vantGfxDevice.h"
#include "platform/image/vantImage.h"
#include "platform/image/vantImageFormats.h"
#include "plugin/IvantResourceManager.h"
#include "resources/CubeTexture.h"
#include "resources/RenderTarget.h"
#include "resources/Texture.h"
#include "resources/VolumeTexture.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

// The size texts of the size modes 1 to 5, in the order they are compared.
struct SizeModeName {
  const char16_t* text;
  int mode;
};
const SizeModeName kDemoSizes[] = {
    {u"demo", 1}, {u"demo*2", 4}, {u"demo*4", 5}, {u"demo/2", 2}, {u"demo/4", 3},
};

// The size text written for size modes 1 to 5.
const char16_t* SizeModeText(int mode) {
  switch (mode) {
    case 1: return u"demo";
    case 2: return u"demo/2";
    case 3: return u"demo/4";
    case 4: return u"demo*2";
    case 5: return u"demo*4";
    default: return nullptr;
  }
}

bool Contains(const kelString& text, const char16_t* word) {
  return std::u16string(text.GetText(), text.GetLength()).find(word) != std::u16string::npos;
}

// The demo's picture size on the back buffer: the back-buffer width, and that
// width divided by the content aspect.
void DemoSize(vantRenderer* renderer, int* width, int* height) {
  *width = renderer->GetWidth();
  *height = vantRenderTargetBackBuffer::ContentHeight(renderer->GetWidth(), renderer->GetContentWidth(),
                                                      renderer->GetContentHeight());
}

// Width and height of a size mode from the demo size.
void SizeOfMode(int mode, int demoWidth, int demoHeight, int* width, int* height) {
  switch (mode) {
    case 1: *width = demoWidth; *height = demoHeight; break;
    // The shifts drop the remainder: a demo of 1366x768 gives 683x384 here and 341x192 for mode 3.
    // A side that falls to 0 is refused by CreateFromDescription.
    case 2: *width = demoWidth >> 1; *height = demoHeight >> 1; break;
    case 3: *width = demoWidth >> 2; *height = demoHeight >> 2; break;
    case 4: *width = 2 * demoWidth; *height = 2 * demoHeight; break;
    case 5: *width = 4 * demoWidth; *height = 4 * demoHeight; break;
    default: break;
  }
}

// Reads the first of the file-name candidates the archive holds. On success
// `found` is the candidate read and `bytes` its contents.
bool ReadCandidate(kelZABLibrary* archive, const char* name, kelString* found, std::vector<uint8_t>* bytes) {
  for (const std::u16string& candidate : vantImageNameCandidates(kelUTF8ToUTF16(name))) {
    char utf8[KEL_NAME_BUFFER];
    if (!kelWideToUTF8(candidate.c_str(), utf8, KEL_NAME_BUFFER)) continue;  // longer than an archive name
    const int size = archive->GetEntrySize(utf8);
    // An empty file counts as not there, and the next candidate gets its turn.
    if (size <= 0) continue;
    bytes->assign(static_cast<size_t>(size), 0);
    // A failed read does not end the search either. The buffer already sized for it is refilled by
    // the next candidate or cleared after the loop, so a false result comes with no bytes.
    if (!archive->ReadEntry(utf8, bytes->data())) continue;
    *found = kelString(candidate.c_str(), static_cast<int>(candidate.size()));
    return true;
  }
  bytes->clear();
  return false;
}

// A RenderTarget resource over a registered target with its settings.
RenderTarget* MakeRenderTarget(vantRenderTarget2D* target, int sizeMode, bool clearOnFrameStart,
                               const kelString& targetName) {
  // The constructor takes the size from the target and counts this resource as one of its users;
  // only the settings it cannot know are filled in here.
  RenderTarget* resource = new RenderTarget(target);
  resource->sizeMode = sizeMode;
  resource->clearOnFrameStart = clearOnFrameStart;
  resource->targetName = targetName;
  return resource;
}

// The resource as a RenderTarget, or null when it is some other kind.
RenderTarget* AsRenderTarget(vantResource* resource) { return dynamic_cast<RenderTarget*>(resource); }

}  // namespace

// The one request for both decoding paths, so that a texture comes out the same whether it was
// decoded ahead or while loading.
VANT_IMAGE_REQUEST vantTexLoaderImageRequest() {
  VANT_IMAGE_REQUEST request;
  request.width = VANT_IMAGE_DEFAULT;
  request.height = VANT_IMAGE_DEFAULT;
  request.depth = VANT_IMAGE_DEFAULT;
  request.mipLevels = VANT_IMAGE_DEFAULT;
  request.format = VANT_FMT_FROM_FILE;
  request.filter = VANT_IMAGE_FILTER_NONE;
  return request;
}

bool TexLoader::CanDecodeAhead() const { return ahead && ahead->queue.HasRoom(); }

bool TexLoader::DecodeAhead(const char* name, IvantResourceManager* demo) {
  // The name is entered in `tried` last: a call turned away because the queue has no room leaves
  // it free to be offered again. Once entered, it is refused here even if the read below fails,
  // and LoadFromFile then reads the file itself.
  if (!name || !demo || !CanDecodeAhead() || !ahead->tried.insert(name).second) return false;
  kelZABLibrary* archive = demo->GetArchive();
  if (!archive) return false;
  kelString found;
  std::vector<uint8_t> bytes;
  if (!ReadCandidate(archive, name, &found, &bytes)) return false;
  if (!ahead->queue.Submit(name, std::move(bytes), vantTexLoaderImageRequest())) return false;
  // Kept under the name asked for, since LoadFromFile looks it up by that; the value is the
  // candidate that was read, which may differ from it. Only an accepted job gets an entry.
  ahead->found[name] = found;
  return true;
}

void TexLoader::GetInfo(VANT_RESOURCELOADERINFO* info) {
  if (!info) return;
  info->id = vantFUID(u"texture");
  // Types without patterns have nothing to filter by and are left out.
  for (const VANT_IMAGE_FILE_TYPE& type : vantImageFileTypes())
    if (type.patterns) info->fileTypes.Set(kelString(type.patterns), kelString(type.description));
  info->flag = 0;
  info->commands.Set(1, kelString(u"&Clear"));
  info->commands.Set(2, kelString(u"C&hange settings"));
  info->commands.Set(3, kelString(u"&View"));
}

// Null on every failure, but only a file that cannot be read or decoded is reported here. Missing
// arguments, an unknown kind of image and a texture the device cannot make return without a
// message.
vantResource* TexLoader::LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* renderer) {
  if (!name || !demo || !renderer || !renderer->GetDevice()) return nullptr;
  kelZABLibrary* archive = demo->GetArchive();
  if (!archive) return nullptr;

  // A file decoded ahead was read as below, so it was found as the same
  // candidate; what the decode gave is reported as the decode would have.
  kelString found;
  std::vector<uint8_t> bytes;
  VANT_DECODED_IMAGE ready;
  const bool decodedAhead = ahead && ahead->queue.Take(name, &ready);
  if (decodedAhead) {
    found = ahead->found[name];
    ahead->found.erase(name);
  }
  if (!decodedAhead && !ReadCandidate(archive, name, &found, &bytes)) {
    const kelString wide(kelUTF8ToUTF16(name).c_str());
    std::string problem;
    // This asks about the name as given, not about the other candidates; it only chooses between
    // the two messages.
    if (archive->CheckEntry(name, nullptr, &problem) == kelZABEntryState::DAMAGED)
      ReportError(g_ErrorLog, u"[demo] Texture '%s' is damaged in the archive: %s", wide,
                  kelString(kelUTF8ToUTF16(problem.c_str()).c_str()));
    else
      ReportError(g_ErrorLog, u"[demo] Texture '%s' is not in the archive (nor with %s)", wide,
                  kelString(vantImageTriedExtensionsText().c_str()));
    return nullptr;
  }

  if (!decodedAhead) {
    const VANT_IMAGE_REQUEST request = vantTexLoaderImageRequest();
    // The result goes into the same record the queue fills, so everything below serves both paths.
    ready.decoded = vantDecodeImage(bytes.data(), bytes.size(), &request, &ready.image, &ready.info);
    if (!ready.decoded) ready.error = vantImageLastError();
    // Swapping with an empty vector gives the memory back, which clear would not do, so the file's
    // bytes are not held beside the decoded image while the texture is made.
    std::vector<uint8_t>().swap(bytes);  // the file bytes go right after decoding
  }
  if (!ready.decoded) {
    ReportError(g_ErrorLog, u"[demo] Texture '%s' cannot be decoded: %s", found,
                kelString(kelUTF8ToUTF16(ready.error.c_str()).c_str()));
    return nullptr;
  }
  const vantImage& image = ready.image;
  const VANT_IMAGE_INFO& info = ready.info;

  vantGfxDevice* device = renderer->GetDevice();
  // Checked before the device makes anything, so there is nothing to release on this return.
  if (info.resourceType != VANT_IMAGE_2D && info.resourceType != VANT_IMAGE_VOLUME &&
      info.resourceType != VANT_IMAGE_CUBE)
    return nullptr;
  vantGfxTexture* made = device->CreateTextureFromImage(image);
  if (!made) return nullptr;

  switch (info.resourceType) {
    case VANT_IMAGE_2D: {
      Texture* texture = new Texture(found, renderer);
      texture->texture = made;
      // The source size comes from the image info, the other from the texture the device made; the
      // two need not agree.
      texture->sourceWidth = info.width;
      texture->sourceHeight = info.height;
      texture->width = made->width;
      texture->height = made->height;
      return texture;
    }
    case VANT_IMAGE_VOLUME: {
      VolumeTexture* texture = new VolumeTexture(found, renderer);
      texture->volumeTexture = made;
      texture->sourceWidth = info.width;
      texture->sourceHeight = info.height;
      texture->sourceDepth = info.depth;
      texture->width = made->width;
      // For a volume, height takes the depth of the device texture; the file's own height and
      // depth stay in the source fields.
      texture->height = made->depth;
      return texture;
    }
    case VANT_IMAGE_CUBE: {
      CubeTexture* texture = new CubeTexture(found, renderer);
      texture->cubeTexture = made;
      texture->sourceWidth = info.width;
      // The faces of a cube are square, so the width serves for both sides.
      texture->sourceHeight = info.width;
      texture->width = made->width;
      texture->height = made->width;
      return texture;
    }
  }
  // The check before the switch lets no other kind get this far. Should one be allowed there
  // without a case here, this keeps its texture from leaking.
  device->DestroyTexture(made);
  return nullptr;
}

// Format and size are settled before the renderer is asked for a target, so a bad description adds
// none, though it may have used up a counter value.
vantResource* TexLoader::CreateFromDescription(kelXMLNode element, vantRenderer* renderer) {
  if (!renderer) return nullptr;
  const kelXMLNode settings = element.GetChild(u"rendertarget");

  int id = 0;
  // Two descriptions without an id get different numbers and so do not share a target with each
  // other; with equal ids and otherwise equal settings they do.
  if (!element.GetAttributeInt(u"id", id)) id = renderer->IncrementRenderTargetCounter();

  const kelString colorName = settings.GetAttribute(u"color");
  const uint32_t colorFormat = vantRenderer::FormatFromName(colorName);
  if (colorFormat == 0) {
    ReportError(g_ErrorLog, u"[demo] Unknown render target format: %s", colorName);
    return nullptr;
  }
  // Unlike the colour format this one is not checked: a result of 0 goes on into the name and to
  // the renderer.
  const uint32_t depthFormat = vantRenderer::FormatFromName(settings.GetAttribute(u"depth"));

  const kelString size = settings.GetAttribute(u"size");
  int sizeMode = 0;
  int width = 0;
  int height = 0;
  // A text with "demo" in it must be one of the listed sizes. "demo*3" matches none, leaves both
  // sides at 0 and is reported below as an invalid size.
  if (Contains(size, u"demo")) {
    for (const SizeModeName& entry : kDemoSizes) {
      if (size == kelString(entry.text)) {
        sizeMode = entry.mode;
        break;
      }
    }
    if (sizeMode != 0) {
      int demoWidth = 0;
      int demoHeight = 0;
      DemoSize(renderer, &demoWidth, &demoHeight);
      SizeOfMode(sizeMode, demoWidth, demoHeight, &width, &height);
    }
  } else {
    // "640x360" gives 640 and 360. A side the scan does not fill stays 0 and is refused below.
    ScanTextNumbers(size.GetText(), u"%dx%d", &width, &height);
  }
  // A negative side can no more make a target than a zero one.
  if (width <= 0 || height <= 0) {
    ReportError(g_ErrorLog, u"[demo] Invalid render target size: %d * %d", width, height);
    return nullptr;
  }

  char16_t name[100];
  // This name decides which resources share a target. 640x360 with id 7 starts "*ra_0640x0360_",
  // goes on with both formats in eight hex digits each and ends in "_007". The size mode and the
  // clear flag are not in it, so resources over one target can differ in those.
  FormatText(name, 100, u"*ra_%04dx%04d_%08X_%08X_%03d", width, height, colorFormat, depthFormat, id);
  name[99] = 0;
  const kelString targetName(name);
  vantRenderTarget2D* target = renderer->GetRenderTarget(targetName, width, height, colorFormat, depthFormat);
  if (!target) {
    ReportError(g_ErrorLog, u"[demo] Unable to create rendertarget: %d", id);
    return nullptr;
  }
  const bool clear = settings.GetAttribute(u"clearOnFrameStart") == kelString(u"true");
  return MakeRenderTarget(target, sizeMode, clear, targetName);
}

vantResource* TexLoader::CreateDefault(vantRenderer* renderer) {
  if (!renderer) return nullptr;
  const int counter = renderer->IncrementRenderTargetCounter();
  char16_t name[100];
  // The prefix differs from the "*ra_" of CreateFromDescription, so a default target never takes
  // the name of a described one.
  FormatText(name, 100, u"*rd_%03d", counter);
  name[99] = 0;
  const kelString targetName(name);

  int width = 0;
  int height = 0;
  DemoSize(renderer, &width, &height);
  vantRenderTarget2D* target =
      renderer->GetRenderTarget(targetName, width, height, VANT_FMT_X8R8G8B8, VANT_FMT_D24X8);
  if (!target) {
    ReportError(g_ErrorLog, u"[demo] Unable to create rendertarget: %d", counter);
    return nullptr;
  }
  // Mode 1 stands for the demo size just used, so WriteDescription writes "demo" and not the
  // pixels of the moment.
  return MakeRenderTarget(target, 1, true, targetName);
}

// Must run while the resource is still alive: it counts itself among the users of its target, so a
// count of 1 means it is the last. Resources that are no render targets need nothing here, and the
// answer is true on every path.
bool TexLoader::DestroyResource(vantResource* resource, vantRenderer* renderer) {
  RenderTarget* resourceTarget = AsRenderTarget(resource);
  if (!resourceTarget || !resourceTarget->renderTarget || !renderer) return true;
  vantRenderTarget* target = resourceTarget->renderTarget;
  // Only a target of the registry, and only when no other resource still draws
  // into it (descriptions with equal settings share one target).
  if (RenderTarget::CountResourcesOver(target) > 1) return true;
  const kelDictionary<kelString, vantRenderTarget*>& registry = renderer->GetRenderTargets();
  // A target that is not in the registry is left alone. The loop stops right after the deletion,
  // which may change the registry it walks.
  for (int i = 0; i < registry.GetCount(); ++i) {
    if (registry.ValueAt(i) == target) {
      renderer->DeleteRenderTarget(target);
      break;
    }
  }
  return true;
}

void TexLoader::WriteDescription(vantResource* resource, kelXMLNode element) {
  // Added before the kind of resource is known, so anything but a 2D render target leaves this
  // element without attributes.
  const kelXMLNode settings = element.AppendChild(u"rendertarget");
  RenderTarget* resourceTarget = AsRenderTarget(resource);
  if (!resourceTarget || !resourceTarget->renderTarget) return;
  // The cast below is unchecked and relies on this test of the kind.
  if (resourceTarget->renderTarget->GetKind() != VANT_RENDERTARGET_2D) return;
  vantRenderTarget2D* target = static_cast<vantRenderTarget2D*>(resourceTarget->renderTarget);

  settings.AppendAttribute(u"color", vantRenderer::FormatName(target->colorFormat).GetText());
  settings.AppendAttribute(u"depth", vantRenderer::FormatName(target->depthFormat).GetText());
  // Modes 1 to 5 are written as words, so a later load works the size out anew from the demo size
  // then. Mode 0 gives null here and is written in pixels, such as "640x360", the form
  // CreateFromDescription scans.
  const char16_t* modeText = SizeModeText(resourceTarget->sizeMode);
  if (modeText) {
    settings.AppendAttribute(u"size", modeText);
  } else {
    char16_t size[32];
    FormatText(size, 32, u"%dx%d", target->GetWidth(), target->GetHeight());
    size[31] = 0;
    settings.AppendAttribute(u"size", size);
  }
  settings.AppendAttribute(u"clearOnFrameStart", resourceTarget->clearOnFrameStart ? u"true" : u"false");
}

void TexLoader::ExecuteCommand(vantResource* resource, vantRenderer* renderer, int command) {
  if (command != 1 || !renderer || !renderer->GetDevice()) return;
  RenderTarget* resourceTarget = AsRenderTarget(resource);
  if (!resourceTarget || !resourceTarget->renderTarget) return;
  // Clear is not told which target to clear, so this one has to be bound first; it stays bound
  // afterwards.
  resourceTarget->renderTarget->Bind();
  // The depth buffer is cleared along with the colour only when the renderer reports one.
  const uint32_t flags = VANT_CLEAR_TARGET | (renderer->HasDepth() ? VANT_CLEAR_ZBUFFER : 0u);
  renderer->GetDevice()->Clear(flags, 0xFF000000u, 1.0f, 0);
}
