// The demo object: construction, destruction and the small operations of the
// resource-manager interface.
#include "engine/vantDemo.h"

#include <cstring>
#include <new>
#include <vector>

#include "animation/vantSplineLane.h"
#include "app/vantErrorLog.h"
#include "engine/vantLoaderRelease.h"
#include "engine/vantPluginCall.h"
#include "foundation/kelUTF8.h"
#include "platform/system/vantLibrary.h"
#include "resources/TexLoader.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantResource.h"

namespace {

// The loaders of a registry, each freed once (see vantFreeLoadersOnce).
template <class Loader>
void FreeLoaders(kelDictionary<vantFUID, Loader*>& registry) {
  std::vector<Loader*> loaders;
  for (int i = 0; i < registry.GetCount(); ++i) loaders.push_back(registry.ValueAt(i));
  vantFreeLoadersOnce(loaders);
}

}  // namespace

vantDemo::vantDemo()
    : document(kelXMLNode::CreateDocument()),
      musicOffset(0),
      width(1280),
      height(720),
      outputResource(nullptr),
      bandStart(0.0f),
      bandWidth(0.0f) {
  std::memset(nodeRedrawn, 0, sizeof(nodeRedrawn));
}

vantDemo::~vantDemo() {
  delete outputResource;
  outputResource = nullptr;

  archive.files.Clear();

  // Objects made by plugin code go while their libraries are still loaded.
  FreeLoaders(resourceLoaders);
  FreeLoaders(effectLoaders);

  {
    // Destructors of resources made by plugins are plugin code (and, being
    // destructors, cannot hand an exception back: one that throws ends the process).
    vantPluginCodeScope scope;
    for (int i = 0; i < resourceData.GetCount(); ++i) {
      VANT_RESOURCEDATA& record = resourceData.ValueAt(i);
      delete record.resource;
      record.resource = nullptr;
    }
    // Dynamics belong to nobody else; they are released with the resources.
    for (int i = 0; i < dynamics.GetCount(); ++i) {
      delete dynamics.ValueAt(i);
      dynamics.ValueAt(i) = nullptr;
    }
  }

  for (int i = 0; i < effects.GetCount(); ++i) {
    DiscardEffect(effects.ValueAt(i));
    effects.ValueAt(i) = nullptr;
  }

  vantFreeSplineLanes(splineLanes);

  for (int i = 0; i < plugins.GetCount(); ++i) {
    VANT_PLUGIN& plugin = plugins[i];
    // Nothing is left to remove: the library was loaded from memory, or from a
    // temporary file removed as soon as it was loaded.
    vantLibraryClose(plugin.module);
    plugin.module = nullptr;
  }

  kelXMLNode::DeleteDocument(document);
  document = nullptr;
}

void vantDemo::DiscardEffect(vantEffectContainer* container) {
  if (!container) return;
  vantEffect* effect = container->GetEffect();
  if (effect) vantCallPluginVoid([&] { effect->Release(); });  // a Release that throws still lets the effect go
  vantPluginCodeScope scope;  // the container deletes the effect through its virtual destructor
  delete container;
}

kelString* vantDemo::GetErrorLog() { return &g_ErrorLog; }

kelZABLibrary* vantDemo::GetArchive() { return &archive; }

int vantDemo::ReturnOne() { return 1; }

uint32_t vantDemo::GetLength() {
  // The music's length is never negative (a track ending before 0 ends at 0).
  const int music = musicPlayer.GetLength();
  uint32_t length = music > 0 ? static_cast<uint32_t>(music) : 0u;
  for (int i = 0; i < effects.GetCount(); ++i) {
    const vantEffectContainer* container = effects.ValueAt(i);
    if (!container) continue;
    const uint32_t end = container->GetParameterEndTime();
    if (end > length) length = end;
  }
  return length;
}
