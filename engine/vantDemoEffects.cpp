// The effects and dynamics stages: effects made by their plugin's effect loader
// and wrapped in containers, dynamics made by a resource loader.
#include "app/vantErrorLog.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "engine/vantWarnings.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "plugin/vantEffect.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantResource.h"

bool vantDemo::LoadEffects(kelXMLNode demo, vantRenderer* renderer) {
  for (kelXMLNode element = demo.GetFirstChild(u"effect"); !element.IsEmpty();
       element = element.GetNextSibling(u"effect")) {
    const vantErrorLogElement about(element.GetLine());
    int index = 0;
    element.GetAttributeInt(u"index", index);
    const kelString name = element.GetAttribute(u"name");
    char16_t id[64] = {};  // at most 63 units, like every identifier of the description
    element.CopyAttribute(u"effectfuid", id, 64);
    const vantFUID effectId(id);

    // The frame walk keeps one flag per effect index.
    if (index < 0 || index >= kGraphSlots) {
      ReportError(g_ErrorLog, u"[demo] Effect '%s' has index %d, outside 0 to 4095", name, index);
      return false;
    }
    vantEffectLoader* loader = effectLoaders.ValueOr(effectId, nullptr);
    if (!loader) {
      ReportError(g_ErrorLog, u"[demo] No effect loader is registered as '%s'; %s", effectId.GetText(),
                  vantRegisteredHint(kelString(effectId.GetText()), vantRegisteredIds(effectLoaders)));
      ReportError(g_ErrorLog, u"[demo] Effect-loader for plugin missing: '%s'", effectId.GetText());
      return false;
    }
    VANT_EFFECTLOADERINFO info;
    vantEffect* effect = nullptr;
    const vantPluginCulprit* who = SetEffectCulprit(index, name, loader);
    if (vantCallPluginVoid({"GetInfo", who}, [&] { loader->GetInfo(&info); }))
      effect =
          vantCallPlugin<vantEffect*>({"CreateEffect", who}, nullptr, [&] { return loader->CreateEffect(renderer); });
    if (!effect) {
      ReportError(g_ErrorLog, u"[demo] Effect loading for plugin failed: '%s'", effectId.GetText());
      return false;
    }
    vantEffectContainer* container = new vantEffectContainer;
    container->SetEffect(effect, effectId, name, info.alwaysRender != 0);

    // A later element with the same index replaces the earlier container, which
    // nothing can reach any more: it goes now, the way the demo releases effects.
    const int existing = effects.Find(index);
    if (existing >= 0 && effects.ValueAt(existing)) DiscardEffect(effects.ValueAt(existing));
    effects.Set(index, container);
  }
  return true;
}

bool vantDemo::LoadDynamics(kelXMLNode demo, vantRenderer* renderer) {
  int i = 0;  // the element's position: its id is 5000 + i
  for (kelXMLNode element = demo.GetFirstChild(u"dynamic"); !element.IsEmpty();
       element = element.GetNextSibling(u"dynamic"), ++i) {
    const vantErrorLogElement about(element.GetLine());
    int index = -1;
    element.GetAttributeInt(u"index", index);
    char16_t type[vantFUID::kUnits] = {};
    element.CopyAttribute(u"type", type, vantFUID::kUnits);
    const vantFUID typeId(type);

    vantResourceLoader* loader = resourceLoaders.ValueOr(typeId, nullptr);
    if (!loader) {
      ReportError(g_ErrorLog, u"[demo] No resource loader is registered as '%s'; %s", typeId.GetText(),
                  vantRegisteredHint(kelString(typeId.GetText()), vantRegisteredIds(resourceLoaders)));
      ReportError(g_ErrorLog, u"[demo] Dynamic FUID not found: %s", typeId.GetText());
      return false;
    }
    // Appended last: an `id` the description gives is found first by name.
    char16_t number[24];
    FormatText(number, 24, u"%d", 5000 + i);
    element.AppendAttribute(u"id", number);

    vantPluginCulprit who;
    vantSetCulprit(who, -1, kelUTF16ToUTF8(typeId.GetText()).c_str(), PluginOf(loader));
    vantResource* resource = vantCallPlugin<vantResource*>(
        {"CreateFromDescription", &who}, nullptr, [&] { return loader->CreateFromDescription(element, renderer); });
    if (!resource) {
      ReportError(g_ErrorLog, u"[demo] Unable to allocate dynamic %d", index);
      return false;
    }
    // Nothing refers to a dynamic before the node graph is built, so one
    // replaced by a later element with the same index can go at once.
    const int existing = dynamics.Find(index);
    if (existing >= 0 && dynamics.ValueAt(existing) != resource) {
      vantPluginCodeScope scope("a resource's destructor", &who);  // the resource's destructor is plugin code
      delete dynamics.ValueAt(existing);
    }
    dynamics.Set(index, resource);
  }
  return true;
}
