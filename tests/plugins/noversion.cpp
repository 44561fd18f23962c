// Lacks the GetRuntimeVersion export.
#include "tests/plugins/TestLoaders.h"

VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"noversion"); }
