// Resource loader "failing": every LoadFromFile fails, with its own message.
#include "tests/plugins/TestLoaders.h"

namespace {
// Overrides only LoadFromFile of TestLoader, so the host still gets a proper id from GetInfo,
// while each file it asks for yields null and one message in the demo's error log; the archive is
// not read.
class FailingLoader : public TestLoader {
public:
  FailingLoader() : TestLoader(u"failing") {}
  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* /*renderer*/) override {
    const std::u16string wide = kelUTF8ToUTF16(name);
    ReportError(*demo->GetErrorLog(), u"[test] Cannot decode: '%s'", wide.c_str());
    return nullptr;
  }
};
}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new FailingLoader; }
