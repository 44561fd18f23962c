// The smallest useful plugin: one resource loader, written against the installed headers.
#include "app/vantErrorLog.h"
#include "foundation/kelXMLNode.h"
#include "plugin/vantPlugin.h"
#include "resources/vantResource.h"

namespace {
class NoteLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override { info->id = vantFUID(u"note"); }
  vantResource* LoadFromFile(const char* /*name*/, IvantResourceManager* demo, vantRenderer* /*renderer*/) override {
    ReportError(*demo->GetErrorLog(), u"[note] Notes cannot be loaded");
    return nullptr;
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override { return nullptr; }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override { return nullptr; }
  bool DestroyResource(vantResource* /*resource*/, vantRenderer* /*renderer*/) override { return true; }
  void WriteDescription(vantResource* /*resource*/, kelXMLNode /*element*/) override {}
  void ExecuteCommand(vantResource* /*resource*/, vantRenderer* /*renderer*/, int /*command*/) override {}
};
}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new NoteLoader; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return nullptr; }
