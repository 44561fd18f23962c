// Two resource loaders, the second with an id of 70 characters; no effect-loader
// exports at all. Logs every call of the host.
#include "tests/plugins/TestLoaders.h"

TEST_CALL_LOG

namespace {
class LoggingLoader : public TestLoader {
public:
  using TestLoader::TestLoader;
  void GetInfo(VANT_RESOURCELOADERINFO* info) override {
    g_callLog += "info ";
    TestLoader::GetInfo(info);
  }
};
}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() {
  g_callLog += "count ";
  return 2;
}
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int index) {
  g_callLog += "load" + std::to_string(index) + " ";
  if (index == 0) return new LoggingLoader(u"two.a");
  return new LoggingLoader(u"0123456789012345678901234567890123456789012345678901234567890123456789");
}
