// A resource loader that registers as "texture", replacing the built-in one.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"texture"); }
