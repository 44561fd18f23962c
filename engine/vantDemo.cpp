// The demo object: construction, destruction and the small operations of the
// resource-manager interface.
#include "engine/vantDemo.h"

#include <cstring>
#include <new>
#include <vector>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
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
    vantPluginCodeScope scope("a resource's destructor");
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
    vantForgetPluginLibrary(plugin.module);
    vantLibraryClose(plugin.module);
    plugin.module = nullptr;
  }

  kelXMLNode::DeleteDocument(document);
  document = nullptr;
}

void vantDemo::DiscardEffect(vantEffectContainer* container) {
  if (!container) return;
  vantEffect* effect = container->GetEffect();
  vantPluginCulprit who;
  vantSetCulprit(who, -1, kelUTF16ToUTF8(container->GetName().GetText()).c_str(), PluginOf(effect));
  // a Release that throws still lets the effect go
  if (effect) vantCallPluginVoid({"Release", &who}, [&] { effect->Release(); });
  vantPluginCodeScope scope("the effect's destructor",
                            &who);  // the container deletes the effect through its virtual destructor
  delete container;
}

const char* vantDemo::PluginOf(const void* object) {
  return object ? vantPluginAt(*static_cast<const void* const*>(object)) : nullptr;
}

const vantPluginCulprit* vantDemo::SetEffectCulprit(int index, const kelString& name, const void* object) {
  if (index < 0 || index >= kGraphSlots) return nullptr;
  if (!effectCulprits[index]) effectCulprits[index].reset(new vantPluginCulprit);
  vantSetCulprit(*effectCulprits[index], index, kelUTF16ToUTF8(name.GetText()).c_str(), PluginOf(object));
  return effectCulprits[index].get();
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

uint64_t vantDemo::GetLength64() {
  const int music = musicPlayer.GetLength();
  uint64_t length = music > 0 ? static_cast<uint64_t>(music) : 0u;
  for (int i = 0; i < effects.GetCount(); ++i) {
    const vantEffectContainer* container = effects.ValueAt(i);
    if (!container) continue;
    const uint64_t end = container->GetParameterEndTime();
    if (end > length) length = end;
    const kelDictionary<kelString, VANT_EFFECTSLOT>& slots = container->GetParameterSlots();
    for (int p = 0; p < slots.GetCount(); ++p) {
      const vantParameterBinding* binding = slots.ValueAt(p).binding;
      if (!binding || !binding->GetParameter() || binding->GetType() != kelString(u"simplespline")) continue;
      // The binding makes a simple spline for exactly this type name.
      const auto* spline = static_cast<const vantParameterSimpleSpline*>(binding->GetParameter());
      for (int c = 0; c < spline->GetClipCount(); ++c) {
        const VANT_SPLINECLIP* clip = spline->GetClip(c);
        if (!clip) continue;
        const int64_t clipEnd = static_cast<int64_t>(clip->start) + clip->length;
        if (clipEnd > 0 && static_cast<uint64_t>(clipEnd) > length) length = static_cast<uint64_t>(clipEnd);
      }
    }
  }
  return length;
}

bool vantDemoLengthFits(vantDemo& demo) {
  const uint64_t length = demo.GetLength64();
  if (length <= vantDemo::kMostLength) return true;
  const std::u16string ms = kelUTF8ToUTF16(std::to_string(length).c_str());
  ReportError(g_ErrorLog,
              u"[demo] The demo is %s ms long (its music or its parameter clips), more than the 24 hours "
              u"a demo may last",
              ms.c_str());
  return false;
}
