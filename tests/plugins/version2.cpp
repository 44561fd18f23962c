// Built for another runtime version: must be refused before any loader is asked for.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return 2; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"version2"); }
