// vantPlugin.h: the five functions every plugin library exports, and everything a
// plugin needs to include.
//
// The host calls them in this order: GetRuntimeVersion (must return
// VANT_RUNTIME_VERSION), GetNumberOfResourceLoaders, LoadResourceLoader(0 ..
// count - 1), GetNumberOfEffectLoaders, LoadEffectLoader(0 .. count - 1). A count
// export may be left out (or return 0) when the plugin has no loaders of that
// kind. Define each one with VANT_PLUGIN_EXPORT, e.g.
//
//   VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
//   VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
//   VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int i) { return new MyLoader; }
//   VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 0; }
//   VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int i) { return nullptr; }
//
// Loaders are made with `new`; the host owns them from then on.
#pragma once

#include "plugin/IvantEffectInputManager.h"
#include "plugin/IvantResourceManager.h"
#include "plugin/vantEffect.h"
#include "plugin/vantEffectLoader.h"
#include "plugin/vantFUID.h"
#include "plugin/vantResourceLoader.h"

// The runtime version this host accepts.
#define VANT_RUNTIME_VERSION 1

// Marks a definition as one of the plugin's C exports.
#define VANT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The export signatures, as the host looks them up.
typedef int (*vantGetRuntimeVersionFunc)();
typedef int (*vantGetNumberOfResourceLoadersFunc)();
typedef vantResourceLoader* (*vantLoadResourceLoaderFunc)(int index);
typedef int (*vantGetNumberOfEffectLoadersFunc)();
typedef vantEffectLoader* (*vantLoadEffectLoaderFunc)(int index);
