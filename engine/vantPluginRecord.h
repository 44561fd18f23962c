// VANT_PLUGIN: one loaded plugin library, kept in the demo's plugin list until
// the demo is destroyed (which unloads the library).
#pragma once

#include "foundation/kelString.h"
#include "plugin/vantPlugin.h"

struct VANT_PLUGIN {
  vantGetNumberOfEffectLoadersFunc getNumberOfEffectLoaders = nullptr;
  vantLoadEffectLoaderFunc loadEffectLoader = nullptr;
  vantGetNumberOfResourceLoadersFunc getNumberOfResourceLoaders = nullptr;
  vantLoadResourceLoaderFunc loadResourceLoader = nullptr;
  kelString file;      // archive name of the library
  kelString debug;     // the description's debug text; not used for loading
  kelString tempPath;  // the path the library was opened by (its memory file, or a removed temporary file)
  void* module = nullptr;  // the loaded library
};
