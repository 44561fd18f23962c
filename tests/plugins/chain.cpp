// Resource loader "chain", whose files name "blob" files it asks the demo for while it loads.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"chain"); }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return nullptr; }
