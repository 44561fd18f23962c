// Resource loader "slow": each LoadFromFile writes a line to standard error and
// then takes 30 seconds, so that a test can signal the process while it loads.
#include <unistd.h>

#include <cstdio>

#include "foundation/kelXMLNode.h"
#include "plugin/vantPlugin.h"
#include "resources/vantResource.h"

namespace {

class SlowLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override { info->id = vantFUID(u"slow"); }
  vantResource* LoadFromFile(const char* /*name*/, IvantResourceManager* /*demo*/, vantRenderer* /*renderer*/) override {
    std::fprintf(stderr, "slow loader: loading\n");
    std::fflush(stderr);
    for (int i = 0; i < 300; ++i) usleep(100000);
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
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new SlowLoader; }
