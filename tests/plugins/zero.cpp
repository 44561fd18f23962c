// Accepted, but offers no loaders of either kind.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"zero"); }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new TestEffectLoader(u"zero"); }
