// Resource loader "blob" and effect loader "fx".
#include "tests/plugins/TestLoaders.h"

// Offers the host one resource loader, a TestLoader with id "blob", and one effect loader with id
// "fx", making a new object on each request.
VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new TestLoader(u"blob"); }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new TestEffectLoader(u"fx"); }
