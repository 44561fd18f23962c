// Plugin loading: the built-in texture loader, then every plugin library of the
// description, loaded from memory and asked for its loaders.
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "engine/vantDemo.h"
#include "engine/vantLoaderRelease.h"
#include "engine/vantPluginCall.h"
#include "foundation/kelUTF8.h"
#include "platform/system/vantLibrary.h"
#include "plugin/vantPlugin.h"
#include "resources/TexLoader.h"

namespace {

// A loader a plugin handed out, with the id it reported, not registered yet.
template <class Loader>
struct Pending {
  Loader* loader;
  vantFUID id;
};

// What differs between the two kinds of loader: exports, info record, messages.
template <class Loader>
struct LoaderKind;

template <>
struct LoaderKind<vantResourceLoader> {
  using Info = VANT_RESOURCELOADERINFO;
  static constexpr const char* kCountExport = "GetNumberOfResourceLoaders";
  static constexpr const char* kLoadExport = "LoadResourceLoader";
  static constexpr const char16_t* kNoLoadExport = u"[demo] Plugin library '%s' has no 'LoadResourceLoader'";
  static constexpr const char16_t* kNoLoader = u"[demo] Plugin library '%s' gave no resource loader %d";
};

template <>
struct LoaderKind<vantEffectLoader> {
  using Info = VANT_EFFECTLOADERINFO;
  static constexpr const char* kCountExport = "GetNumberOfEffectLoaders";
  static constexpr const char* kLoadExport = "LoadEffectLoader";
  static constexpr const char16_t* kNoLoadExport = u"[demo] Plugin library '%s' has no 'LoadEffectLoader'";
  static constexpr const char16_t* kNoLoader = u"[demo] Plugin library '%s' gave no effect loader %d";
};

// True when `loader` is stored anywhere in `registry`.
template <class Loader>
bool IsRegistered(const kelDictionary<vantFUID, Loader*>& registry, const Loader* loader) {
  for (int i = 0; i < registry.GetCount(); ++i)
    if (registry.ValueAt(i) == loader) return true;
  return false;
}

// Registers `loader` under `id`. A loader it replaces is unreachable from then
// on and is freed here, as at demo destruction, unless it is still registered
// under another id.
template <class Loader>
void Register(kelDictionary<vantFUID, Loader*>& registry, const vantFUID& id, Loader* loader) {
  const int at = registry.Find(id);
  if (at < 0) {
    registry.Set(id, loader);
    return;
  }
  Loader* replaced = registry.ValueAt(at);
  registry.ValueAt(at) = loader;
  if (replaced && replaced != loader && !IsRegistered(registry, replaced)) vantFreeLoadersOnce<Loader>({replaced});
}

template <class Function>
Function LookUp(void* library, const char* name) {
  return reinterpret_cast<Function>(vantLibrarySymbol(library, name));
}

// Frees the loaders a failed plugin made, each once.
template <class Loader>
void FreePending(std::vector<Pending<Loader>>& pending) {
  std::vector<Loader*> loaders;
  for (const Pending<Loader>& p : pending) loaders.push_back(p.loader);
  vantFreeLoadersOnce(loaders);
  pending.clear();
}

// Looks up GetRuntimeVersion and checks it; false, reported, when it is missing
// or gives another version.
bool HasRuntimeVersion(void* library, const kelString& file, const vantPluginCulprit* who) {
  const auto getRuntimeVersion = LookUp<vantGetRuntimeVersionFunc>(library, "GetRuntimeVersion");
  if (!getRuntimeVersion) ReportError(g_ErrorLog, u"[demo] Plugin library '%s' has no 'GetRuntimeVersion' export", file);
  if (!getRuntimeVersion || vantCallPlugin({"GetRuntimeVersion", who}, 0, getRuntimeVersion) != VANT_RUNTIME_VERSION) {
    ReportError(g_ErrorLog, u"[demo] Plugin library '%s' is the wrong runtime version", file);
    return false;
  }
  return true;
}

// Looks up one kind's count and load exports (into `count` and `load`, the
// plugin record's fields) and collects every loader they give, with its id, into
// `pending`. The count is asked again before every loader; a count export that
// throws counts none. False, reported, when the load export is missing or a
// loader cannot be had (null, or its load or GetInfo threw).
template <class Loader>
bool CollectLoaders(void* library, const kelString& file, int (*&count)(), Loader* (*&load)(int),
                    std::vector<Pending<Loader>>& pending, const vantPluginCulprit* who) {
  using Kind = LoaderKind<Loader>;
  count = LookUp<int (*)()>(library, Kind::kCountExport);
  auto counted = [&] { return vantCallPlugin({Kind::kCountExport, who}, 0, count); };
  if (!count || counted() == 0) return true;
  load = LookUp<Loader* (*)(int)>(library, Kind::kLoadExport);
  if (!load) {
    ReportError(g_ErrorLog, Kind::kNoLoadExport, file);
    return false;
  }
  for (int i = 0; i < counted(); ++i) {
    Loader* loader = vantCallPlugin<Loader*>({Kind::kLoadExport, who}, nullptr, [&] { return load(i); });
    typename Kind::Info info;
    const bool described = loader && vantCallPluginVoid({"GetInfo", who}, [&] { loader->GetInfo(&info); });
    if (loader) pending.push_back({loader, described ? info.id : vantFUID()});  // freed with the others on failure
    if (!described) {
      ReportError(g_ErrorLog, Kind::kNoLoader, file, i);
      return false;
    }
  }
  return true;
}

}  // namespace

bool vantDemo::LoadPlugins(kelXMLNode demo) {
  const int count = demo.CountChildren(u"plugin");
  RegisterBuiltInLoader();
  IvantResourceManager* self = this;  // plugins are loaded through the virtual slot
  for (int i = 0; i < count; ++i) {
    const kelXMLNode element = demo.GetChild(u"plugin", i);
    const vantErrorLogElement about(element.GetLine());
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
  TexLoader* loader = new TexLoader();
  const int workers = vantImageDecodeQueue::WorkersForThisMachine();
  if (workers > 0 && !decodeAhead) decodeAhead.reset(new VANT_TEXDECODEAHEAD(workers));
  loader->SetDecodeAhead(decodeAhead.get());
  VANT_RESOURCELOADERINFO info;
  loader->GetInfo(&info);
  Register(resourceLoaders, info.id, static_cast<vantResourceLoader*>(loader));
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
  vantNotePluginLibrary(library, name);
  vantPluginCulprit who;
  vantSetCulprit(who, -1, nullptr, name);

  // The loaders are collected first and registered only once the whole plugin
  // proved sound, so a plugin that fails halfway leaves no loader whose code is
  // about to be unloaded.
  std::vector<Pending<vantResourceLoader>> pendingResources;
  std::vector<Pending<vantEffectLoader>> pendingEffects;
  if (!HasRuntimeVersion(library, file, &who) ||
      !CollectLoaders(library, file, plugin.getNumberOfResourceLoaders, plugin.loadResourceLoader, pendingResources,
                      &who) ||
      !CollectLoaders(library, file, plugin.getNumberOfEffectLoaders, plugin.loadEffectLoader, pendingEffects, &who)) {
    FreePending(pendingResources);
    FreePending(pendingEffects);
    vantForgetPluginLibrary(library);
    vantLibraryClose(library);
    return false;
  }

  for (const auto& p : pendingResources) Register(resourceLoaders, p.id, p.loader);
  for (const auto& p : pendingEffects) Register(effectLoaders, p.id, p.loader);
  plugins.Add(plugin);
  return true;
}
