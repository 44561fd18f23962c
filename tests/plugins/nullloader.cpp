// Reports two resource loaders but gives only the first.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 2; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int index) {
  return index == 0 ? new TestLoader(u"nullloader") : nullptr;
}
