// Reports an effect loader but lacks the LoadEffectLoader export.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"noload"); }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
