// Plugin loading: the built-in texture loader, then every plugin library of the
// description, loaded from memory and asked for its loaders.
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "foundation/kelUTF8.h"
#include "platform/system/vantLibrary.h"
#include "plugin/vantPlugin.h"
#include "resources/TexLoader.h"

namespace {

struct PendingResourceLoader {
  vantResourceLoader* loader;
  vantFUID id;
};

struct PendingEffectLoader {
  vantEffectLoader* loader;
  vantFUID id;
};

// True when `loader` is stored anywhere in `registry`.
template <class Loader>
bool IsRegistered(const kelDictionary<vantFUID, Loader*>& registry, const Loader* loader) {
  for (int i = 0; i < registry.GetCount(); ++i)
    if (registry.ValueAt(i) == loader) return true;
  return false;
}

// Registers `loader` under `id`. A loader it replaces is unreachable from then
// on and is freed here (without a destructor call, as at demo destruction)
// unless it is still registered under another id.
template <class Loader>
void Register(kelDictionary<vantFUID, Loader*>& registry, const vantFUID& id, Loader* loader) {
  const int at = registry.Find(id);
  if (at < 0) {
    registry.Set(id, loader);
    return;
  }
  Loader* replaced = registry.ValueAt(at);
  registry.ValueAt(at) = loader;
  if (replaced && replaced != loader && !IsRegistered(registry, replaced))
    ::operator delete(static_cast<void*>(replaced));
}

template <class Function>
Function LookUp(void* library, const char* name) {
  return reinterpret_cast<Function>(vantLibrarySymbol(library, name));
}

// Frees loaders a plugin made (each once, however often it was handed out),
// without a destructor call, as at demo destruction.
template <class Pending>
void FreePending(std::vector<Pending>& pending) {
  for (size_t i = 0; i < pending.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = pending[j].loader == pending[i].loader;
    if (!seen) ::operator delete(static_cast<void*>(pending[i].loader));
  }
  pending.clear();
}

// Undoes a plugin that failed: frees the loaders it made and unloads the library.
void Discard(std::vector<PendingResourceLoader>& resourceLoaders, std::vector<PendingEffectLoader>& effectLoaders,
             void* library) {
  FreePending(resourceLoaders);
  FreePending(effectLoaders);
  vantLibraryClose(library);
}

}  // namespace

bool vantDemo::LoadPlugins(kelXMLNode demo) {
  const int count = demo.CountChildren(u"plugin");
  RegisterBuiltInLoader();
  IvantResourceManager* self = this;  // plugins are loaded through the virtual slot
  for (int i = 0; i < count; ++i) {
    const kelXMLNode element = demo.GetChild(u"plugin", i);
    const kelString file = element.GetAttribute(u"file");
    const kelString debug = element.GetAttribute(u"debug");
    if (!self->LoadPlugin(file, debug)) {
      ReportError(g_ErrorLog, u"[demo] Unable to load plugin: '%s'", file);
      return false;
    }
  }
  return true;
}

void vantDemo::RegisterBuiltInLoader() {
  vantResourceLoader* loader = new TexLoader();
  VANT_RESOURCELOADERINFO info;
  loader->GetInfo(&info);
  Register(resourceLoaders, info.id, loader);
}

bool vantDemo::LoadPlugin(kelString file, kelString debug) {
  VANT_PLUGIN plugin;
  plugin.file = file;
  plugin.debug = debug;

  char name[KEL_NAME_BUFFER];
  kelWideToUTF8(file.GetText(), name, sizeof(name));
  const int size = name[0] ? archive.GetEntrySize(name) : -1;
  std::vector<char> bytes(size > 0 ? static_cast<size_t>(size) + 1 : 1, 0);
  if (size < 0 || !archive.ReadEntry(name, bytes.data())) {
    ReportError(g_ErrorLog, u"[demo] Unable to load plugin: '%s'", file);
    return false;
  }

  // The library is loaded from anonymous memory (or a temporary file removed at
  // once), so no file is left behind, whatever ends the process.
  std::string openedPath;
  void* library = vantLibraryOpenFromMemory("ZAB", bytes.data(), static_cast<size_t>(size), openedPath);
  bytes = std::vector<char>();
  plugin.tempPath = kelString(kelUTF8ToUTF16(openedPath.c_str()).c_str());
  if (!library) {
    // The dynamic loader's reason (a missing dependency, not an ELF file, ...),
    // in the log like the rest, right before the lines it explains.
    std::string reason = vantLibraryError();
    for (char& c : reason)
      if (c == '\r' || c == '\n') c = ' ';
    const std::u16string wideReason = kelUTF8ToUTF16(reason.c_str());
    ReportError(g_ErrorLog, u"[demo] Dynamic loader: %s", wideReason.c_str());
    ReportError(g_ErrorLog, u"[demo] Unable to load library from temporary location: '%s'", plugin.tempPath);
    ReportError(g_ErrorLog, u"[demo] Unable to load library for plugin: '%s'", file);
    return false;
  }
  plugin.module = library;

  std::vector<PendingResourceLoader> pendingResources;
  std::vector<PendingEffectLoader> pendingEffects;

  const auto getRuntimeVersion = LookUp<vantGetRuntimeVersionFunc>(library, "GetRuntimeVersion");
  if (!getRuntimeVersion) ReportError(g_ErrorLog, u"[demo] Plugin library '%s' has no 'GetRuntimeVersion' export", file);
  if (!getRuntimeVersion || vantCallPlugin(0, getRuntimeVersion) != VANT_RUNTIME_VERSION) {
    Discard(pendingResources, pendingEffects, library);
    ReportError(g_ErrorLog, u"[demo] Plugin library '%s' is the wrong runtime version", file);
    return false;
  }

  // The loaders are collected first and registered only once the whole plugin
  // proved sound, so a plugin that fails halfway leaves no loader whose code is
  // about to be unloaded. The counts are asked again before every loader.
  plugin.getNumberOfResourceLoaders =
      LookUp<vantGetNumberOfResourceLoadersFunc>(library, "GetNumberOfResourceLoaders");
  // A count export that throws counts no loaders: the same as 0.
  auto resourceLoaderCount = [&] { return vantCallPlugin(0, plugin.getNumberOfResourceLoaders); };
  if (plugin.getNumberOfResourceLoaders && resourceLoaderCount() != 0) {
    plugin.loadResourceLoader = LookUp<vantLoadResourceLoaderFunc>(library, "LoadResourceLoader");
    if (!plugin.loadResourceLoader) {
      Discard(pendingResources, pendingEffects, library);
      ReportError(g_ErrorLog, u"[demo] Plugin library '%s' has no 'LoadResourceLoader'", file);
      return false;
    }
    for (int i = 0; i < resourceLoaderCount(); ++i) {
      vantResourceLoader* loader =
          vantCallPlugin<vantResourceLoader*>(nullptr, [&] { return plugin.loadResourceLoader(i); });
      if (!loader) {
        Discard(pendingResources, pendingEffects, library);
        ReportError(g_ErrorLog, u"[demo] Plugin library '%s' gave no resource loader %d", file, i);
        return false;
      }
      VANT_RESOURCELOADERINFO info;
      if (!vantCallPluginVoid([&] { loader->GetInfo(&info); })) {
        pendingResources.push_back({loader, vantFUID()});  // freed with the others
        Discard(pendingResources, pendingEffects, library);
        ReportError(g_ErrorLog, u"[demo] Plugin library '%s' gave no resource loader %d", file, i);
        return false;
      }
      pendingResources.push_back({loader, info.id});
    }
  }

  plugin.getNumberOfEffectLoaders = LookUp<vantGetNumberOfEffectLoadersFunc>(library, "GetNumberOfEffectLoaders");
  auto effectLoaderCount = [&] { return vantCallPlugin(0, plugin.getNumberOfEffectLoaders); };
  if (plugin.getNumberOfEffectLoaders && effectLoaderCount() != 0) {
    plugin.loadEffectLoader = LookUp<vantLoadEffectLoaderFunc>(library, "LoadEffectLoader");
    if (!plugin.loadEffectLoader) {
      Discard(pendingResources, pendingEffects, library);
      ReportError(g_ErrorLog, u"[demo] Plugin library '%s' has no 'LoadEffectLoader'", file);
      return false;
    }
    for (int i = 0; i < effectLoaderCount(); ++i) {
      vantEffectLoader* loader = vantCallPlugin<vantEffectLoader*>(nullptr, [&] { return plugin.loadEffectLoader(i); });
      if (!loader) {
        Discard(pendingResources, pendingEffects, library);
        ReportError(g_ErrorLog, u"[demo] Plugin library '%s' gave no effect loader %d", file, i);
        return false;
      }
      VANT_EFFECTLOADERINFO info;
      if (!vantCallPluginVoid([&] { loader->GetInfo(&info); })) {
        pendingEffects.push_back({loader, vantFUID()});  // freed with the others
        Discard(pendingResources, pendingEffects, library);
        ReportError(g_ErrorLog, u"[demo] Plugin library '%s' gave no effect loader %d", file, i);
        return false;
      }
      pendingEffects.push_back({loader, info.id});
    }
  }

  for (const PendingResourceLoader& p : pendingResources) Register(resourceLoaders, p.id, p.loader);
  for (const PendingEffectLoader& p : pendingEffects) Register(effectLoaders, p.id, p.loader);
  plugins.Add(plugin);
  return true;
}
