// Resource loading: the enumeration of the declared resources, the initial
// loading with its part of the loading bar, and GetResource for loaders.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "engine/vantWarnings.h"
#include "foundation/kelUTF8.h"
#include "resources/TexLoader.h"
#include "resources/vantResource.h"

namespace {

// Requests for resources made while other resources load (a loader calling
// GetResource) nest at most this deep; far more than any file that refers to
// another needs, and far less than the stack holds.
constexpr size_t kMostNestedLoads = 32;

// How many records past the one loading are looked at for pictures to decode
// ahead: enough to find the next few among other resources, few enough that
// the look costs nothing beside a load.
constexpr int kDecodeAheadReach = 32;

}  // namespace

void vantDemo::DecodeAhead(int from) {
  // The built-in texture loader decodes the pictures of the next records on
  // worker threads while this thread uploads the current one. A record whose
  // loader id a plugin took over is that plugin's to read. Each call looks
  // from `from` again rather than keeping a cursor, since loaders may add
  // records as they run; a name queued or found unreadable before is passed
  // over by the loader, which remembers the names it tried.
  const int end = std::min(resourceData.GetCount(), from + kDecodeAheadReach);
  for (int j = from; j < end; ++j) {
    const VANT_RESOURCEDATA& record = resourceData.ValueAt(j);
    if (record.resource) continue;
    TexLoader* loader = dynamic_cast<TexLoader*>(resourceLoaders.ValueOr(record.loaderfuid, nullptr));
    if (!loader) continue;
    if (!loader->CanDecodeAhead()) return;
    char name[KEL_NAME_BUFFER];
    kelWideToUTF8(record.file.GetText(), name, sizeof(name));
    loader->DecodeAhead(name, this);
  }
}

vantResource* vantDemo::LoadThrough(vantResourceLoader* loader, const kelString& file, const vantFUID& id,
                                    vantRenderer* renderer) {
  if (!loader) return nullptr;
  // A resource that asks for itself while it loads, directly or through others,
  // would recurse until the stack runs out: that request fails.
  for (size_t i = 0; i < loading.size(); ++i) {
    if (loading[i].first != file || loading[i].second != id) continue;
    std::u16string cycle;
    for (size_t j = i; j < loading.size(); ++j) cycle += u"'" + std::u16string(loading[j].first.GetText()) + u"' -> ";
    cycle += u"'" + std::u16string(file.GetText()) + u"'";
    ReportError(g_ErrorLog, u"[demo] Resource asks for itself while it loads: %s", cycle.c_str());
    return nullptr;
  }
  if (loading.size() >= kMostNestedLoads) {
    ReportError(g_ErrorLog, u"[demo] Resource requests nested more than %d deep at: '%s'",
                static_cast<int>(kMostNestedLoads), file);
    return nullptr;
  }
  char name[KEL_NAME_BUFFER];
  kelWideToUTF8(file.GetText(), name, sizeof(name));
  loading.emplace_back(file, id);
  vantPluginCulprit who;
  vantSetCulprit(who, -1, name, PluginOf(loader));
  vantResource* resource = vantCallPlugin<vantResource*>({"LoadFromFile", &who}, nullptr,
                                                         [&] { return loader->LoadFromFile(name, this, renderer); });
  loading.pop_back();
  return resource;
}

bool vantDemo::EnumerateResources(kelXMLNode demo) {
  const int count = demo.CountChildren(u"resource");
  for (int i = 0; i < count; ++i) {
    const kelXMLNode element = demo.GetChild(u"resource", i);
    const vantErrorLogElement about(element.GetLine());
    char16_t id[64] = {};
    element.CopyAttribute(u"loaderfuid", id, 64);
    int index = 0;
    element.GetAttributeInt(u"index", index);
    char16_t file[KEL_NAME_BUFFER] = {};
    element.CopyAttribute(u"file", file, KEL_NAME_BUFFER);

    VANT_RESOURCEDATA record;
    record.loaderfuid = vantFUID(id);
    if (!resourceLoaders.Contains(record.loaderfuid)) {
      ReportError(g_ErrorLog, u"[demo] No resource loader is registered as '%s'; %s", record.loaderfuid.GetText(),
                  vantRegisteredHint(kelString(record.loaderfuid.GetText()), vantRegisteredIds(resourceLoaders)));
      ReportError(g_ErrorLog, u"[demo] Resource-loader for plugin missing: '%s'", record.loaderfuid.GetText());
      return false;
    }
    record.file = kelString(file);
    const kelXMLNode metadata = element.GetChild(u"metadata");
    if (!metadata.IsEmpty()) record.metadata = metadata.GetText();
    resourceData.Set(index, record);
  }
  return true;
}

bool vantDemo::LoadResources(kelXMLNode demo, vantRenderer* renderer) {
  // The line of each record's element, for the errors about it (automatic
  // records have none).
  std::unordered_map<int, int> lines;
  for (kelXMLNode e = demo.GetFirstChild(u"resource"); !e.IsEmpty(); e = e.GetNextSibling(u"resource")) {
    int index = 0;
    e.GetAttributeInt(u"index", index);
    lines[index] = e.GetLine();
  }
  bandWidth = 0.0f;
  ShowLoadingScreen(renderer, 0.0f);

  // Loaders may add automatic records while they run (GetResource), so the walk
  // goes by position, re-reads the count at every step and never keeps a
  // reference to a record across a loader call.
  for (int i = 0; i < resourceData.GetCount(); ++i) {
    if (resourceData.ValueAt(i).resource) continue;
    const int n = resourceData.GetCount();
    const kelString file = resourceData.ValueAt(i).file;
    const vantFUID id = resourceData.ValueAt(i).loaderfuid;
    vantResourceLoader* loader = resourceLoaders.ValueOr(id, nullptr);

    bandStart = static_cast<float>(i) / static_cast<float>(n) * 0.8f;
    bandWidth = 1.0f / static_cast<float>(n) * 0.8f;
    ShowLoadingScreen(renderer, bandStart);
    if (renderer->GetQuit()) {
      // Escape or the window closed: the run ends, nothing more is loaded.
      if (decodeAhead) decodeAhead->Drop();
      return false;
    }

    const auto line = lines.find(resourceData.KeyAt(i));
    const vantErrorLogElement about(line != lines.end() ? line->second : 0);
    DecodeAhead(i);
    vantResource* resource = LoadThrough(loader, file, id, renderer);
    if (!resource) {
      if (decodeAhead) decodeAhead->Drop();
      bandWidth = 0.0f;
      ShowLoadingScreen(renderer, 0.8f);
      ReportError(g_ErrorLog, u"[demo] Initial resource loading for plugin failed: '%s'", file);
      return false;
    }
    {
      char name[KEL_NAME_BUFFER];
      kelWideToUTF8(file.GetText(), name, sizeof(name));
      vantPluginCulprit who;
      vantSetCulprit(who, -1, name, PluginOf(resource));
      // the result is not looked at
      vantCallPlugin({"Initialize", &who}, false, [&] { return resource->Initialize(this, renderer); });
    }

    VANT_RESOURCEDATA& record = resourceData.ValueAt(i);
    record.resource = resource;
    if (record.metadata.GetLength() > 0) resource->metadata = record.metadata;
    record.metadata = kelString();
  }

  if (decodeAhead) decodeAhead->Drop();
  bandWidth = 0.0f;
  ShowLoadingScreen(renderer, 0.8f);
  bandStart = 0.0f;
  bandWidth = 0.8f;
  return true;
}

vantResource* vantDemo::GetResource(const char16_t* name, vantFUID loaderId, vantRenderer* renderer) {
  kelString normalized(name);
  kelZABLibrary::NormalizeName(normalized);

  for (int i = 0; i < resourceData.GetCount(); ++i) {
    const VANT_RESOURCEDATA& record = resourceData.ValueAt(i);
    if (record.file != normalized || record.loaderfuid != loaderId) continue;
    if (record.resource) return record.resource;

    // Secondary loading of a declared (or earlier failed automatic) record.
    const kelString file = record.file;
    vantResourceLoader* loader = resourceLoaders.ValueOr(record.loaderfuid, nullptr);
    vantResource* resource = LoadThrough(loader, file, loaderId, renderer);
    if (!resource) {
      ReportError(g_ErrorLog, u"[demo] Secondary resource loading for plugin failed: '%s'", file);
      return nullptr;
    }
    resourceData.ValueAt(i).resource = resource;
    return resource;
  }

  // Automatic loading of a name no record has.
  vantResourceLoader* loader = resourceLoaders.ValueOr(loaderId, nullptr);
  if (!loader) return nullptr;
  vantResource* resource = LoadThrough(loader, normalized, loaderId, renderer);

  VANT_RESOURCEDATA record;
  record.resource = resource;
  record.file = normalized;
  record.loaderfuid = loaderId;
  resourceData.Set(NextResourceIndex(), record);
  if (!resource) ReportError(g_ErrorLog, u"[demo] Automatic resource loading for plugin failed: '%s'", normalized);
  return resource;
}

int vantDemo::NextResourceIndex() const {
  if (resourceData.GetCount() == 0) return 0;
  int largest = resourceData.KeyAt(0);
  for (int i = 1; i < resourceData.GetCount(); ++i)
    if (resourceData.KeyAt(i) > largest) largest = resourceData.KeyAt(i);
  // Wraps instead of overflowing when the largest index is INT_MAX.
  return static_cast<int>(static_cast<unsigned>(largest) + 1u);
}
