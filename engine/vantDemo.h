// vantDemo: one loaded demo. It owns the archive, the parsed description, the
// music player, the loader registries and every store the load stages fill, and
// it is the IvantResourceManager that resource loaders are handed.
//
// The entry creates one, calls ReadProperties, then Load, then drives Precache
// and RenderFrame, and deletes it. Destruction releases what plugin code made
// before it unloads the plugin libraries.
#pragma once

#include <cstdint>
#include <utility>
#include <memory>
#include <vector>

#include "animation/vantRhythm.h"
#include "app/vantMusicPlayer.h"
#include "engine/vantNode.h"
#include "engine/vantPluginRecord.h"
#include "engine/vantResourceData.h"
#include "foundation/kelArray.h"
#include "foundation/kelDictionary.h"
#include "foundation/kelString.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "platform/system/vantCrashReport.h"
#include "plugin/IvantResourceManager.h"
#include "plugin/vantEffectLoader.h"
#include "plugin/vantFUID.h"
#include "plugin/vantResourceLoader.h"

struct VANT_SPLINELANE;
struct vantNodeIndex;
class vantEffect;
class vantEffectContainer;
struct VANT_PARAMETERPLAN;
struct VANT_TEXDECODEAHEAD;
class RenderTarget;
class vantRenderer;
class vantResource;

// The precache times for a demo of `length` ms: length, length - 1000, ... down
// to the last one that is not negative. A length beyond the signed 32-bit range
// gives none.
std::vector<int32_t> vantPrecacheTimes(uint32_t length);

// Whether the demo's length (GetLength64) is one the player plays, at most
// vantDemo::kMostLength; when not, the refusal is reported ("[demo] The demo is
// N ms long ..."). Starting, reloading and --check all ask this.
class vantDemo;
bool vantDemoLengthFits(vantDemo& demo);

class vantDemo final : public IvantResourceManager {
public:
  // Closed archive, empty stores and document, properties at their defaults
  // (no name, no music, offset 0, 1280 x 720).
  vantDemo();
  // Releases loaders, resources, effects and spline lanes, then unloads every
  // plugin library, then frees the rest.
  ~vantDemo();

  vantDemo(const vantDemo&) = delete;
  vantDemo& operator=(const vantDemo&) = delete;

  // ---- IvantResourceManager, in slot order ----
  kelString* GetErrorLog() override;
  kelZABLibrary* GetArchive() override;
  // The resource of archive file `name` made by loader `loaderId`: a loaded
  // record's resource, a declared record loaded now, or a new automatic record.
  vantResource* GetResource(const char16_t* name, vantFUID loaderId, vantRenderer* renderer) override;
  // Shows the loading bar at band start + band width * p.
  void SetLoadingProgress(vantRenderer* renderer, float p) override;
  int ReturnOne() override;
  // Extracts one plugin library from the archive, loads it, checks its runtime
  // version and registers its loaders. A plugin that fails leaves nothing behind.
  bool LoadPlugin(kelString file, kelString debug) override;
  // The initial resource loading: loads every record without a resource (loading
  // bar 0 to 0.8). The element is not used.
  bool LoadResources(kelXMLNode demo, vantRenderer* renderer) override;
  // Draws the loading screen with its bar at `progress` (0 to 1) and presents it.
  void ShowLoadingScreen(vantRenderer* renderer, float progress) override;
  // Draws and presents the frame at `time` ms.
  void RenderFrame(float time, vantRenderer* renderer) override;
  // Draws the frame at `time` ms without presenting it.
  void Precache(float time, vantRenderer* renderer) override;
  // Renders the effect under `effect` and returns its result.
  int RenderEffect(int effect, vantRenderer* renderer) override;

  // The precache sweep: Precache at every time of vantPrecacheTimes(GetLength()),
  // in that order and nothing else in between but the sweep's screen: the
  // loading screen with its bar at the sweep's progress, shown before the
  // first call and after any call that ends at least kSweepScreenInterval ms
  // (by `clock`, the tick counter when null) after the screen was last shown.
  // A sweep draws the whole demo once a second of its length and can take
  // seconds on a slow device; without the screen the window would stay black.
  //
  // The sweep is there to make every shader, texture and target ready, and
  // most of its pictures are never seen: a draw whose picture a later draw of
  // the sweep replaces runs under the device's sweep clip (a few pixels). What
  // the sweep leaves in the render targets, the pictures the first frames
  // show, is drawn whole: for every target kept from frame to frame the draws
  // of the last sweep call that draws into it, and, going back, the draws each
  // of those reads through its inputs. Which effects draw when is known ahead
  // (their parameters' clips, alwaysRender, the graph); an effect that blends
  // into its own output over earlier frames without reading it as an input
  // keeps the sweep's earlier frames only inside the clip.
  //
  // When the caller knows the time of the first frame after the sweep lies in
  // [firstFrameFrom, firstFrameTo] (ms, -1: not known), and no clip begins or
  // ends there, that frame counts as one call more: a picture it draws again
  // before it is read is not drawn whole by the sweep either.
  static constexpr uint32_t kSweepScreenInterval = 100;
  void PrecacheSweep(vantRenderer* renderer, uint32_t (*clock)() = nullptr, int32_t firstFrameFrom = -1,
                     int32_t firstFrameTo = -1);
  // The sweep's screen with the sweep at `progress` (0 to 1), on the back
  // buffer: the loading screen, its bar at the sweep's progress.
  void ShowSweepScreen(vantRenderer* renderer, float progress);
  // Whether the sweep clips the draws nobody will see (on by default).
  void SetSweepClipping(bool on) { sweepClipping = on; }

  // ---- Description and load pipeline ----

  // Opens the archive at `archivePath` and parses its "vant.xml" into the document.
  bool LoadDescription(const char16_t* archivePath);
  // LoadDescription, then the properties of the description's `demo` element.
  bool ReadProperties(const char16_t* archivePath);
  // Reads the first `properties` child of `demo` into the demo; always true.
  bool ParseProperties(kelXMLNode demo);
  // The whole load pipeline; stops at the first failing stage with its message.
  bool Load(const char16_t* archivePath, vantRenderer* renderer);

  // ---- Load stages ----

  // (Re)loads the demo's music file as the music player's one track.
  bool LoadMusic();
  // Registers the built-in texture loader, then loads every `plugin` element.
  bool LoadPlugins(kelXMLNode demo);
  // Registers the built-in texture loader under the id it reports.
  void RegisterBuiltInLoader();
  // Reads every `resource` element into the resource-data store; false when one
  // names an unregistered loader.
  bool EnumerateResources(kelXMLNode demo);
  // The smallest index above every index in the resource-data store.
  int NextResourceIndex() const;
  // Makes every `effect` element's effect through its effect loader and files
  // it, wrapped in a container, under the element's index (0 to 4095).
  bool LoadEffects(kelXMLNode demo, vantRenderer* renderer);
  bool LoadSplineLanes(kelXMLNode demo);
  // Makes every `dynamic` element's resource through the loader its `type`
  // names, after appending the attribute id = 5000 + its position.
  bool LoadDynamics(kelXMLNode demo, vantRenderer* renderer);
  // Reads every `node` and `nodeconnection` element into the stores; always true.
  bool LoadNodes(kelXMLNode demo);
  // Checks the graph, numbers the effect outputs, then declares, binds and
  // initialises every effect that feeds something (loading bar 0.8 to 1).
  bool InitializeNodeGraph(kelXMLNode demo, vantRenderer* renderer);

  // The demo's length in ms: the music's length or the latest end of any
  // effect parameter, whichever is larger.
  uint32_t GetLength();
  // The same in 64 bits: every clip's end as start + length without wrapping
  // (a clip from 2147483000 ms for 1000 ms ends past the 32-bit range, not at 0).
  uint64_t GetLength64();
  // A spline was changed in place (the timeline's editing): the next frame
  // makes its plan again, so that it evaluates the new clips, not its copies.
  void ParametersEdited() { walkPlanned = false; }
  // The longest demo the player plays: a day, far beyond any demo. The precache
  // sweep alone renders one frame per second of length.
  static constexpr uint32_t kMostLength = 24u * 3600u * 1000u;

  // The largest description (vant.xml) the demo parses, in bytes; 256 MiB by
  // default, far above any real demo (whose descriptions are kilobytes) and
  // twice the largest synthetic one the benchmarks load (4080 effects, 122 MiB).
  static void SetDescriptionLimit(uint64_t bytes) { descriptionLimit = bytes; }
  static uint64_t GetDescriptionLimit() { return descriptionLimit; }

  // Node and effect indices must lie below this (the per-frame flag tables).
  static constexpr int kGraphSlots = 4096;
  static constexpr bool InGraphSlots(int index) { return index >= 0 && index < kGraphSlots; }

  // ---- Access ----
  // A fresh copy of the demo's name.
  kelString GetName() const { return kelString(demoName.GetText(), demoName.GetLength()); }
  const kelString& GetLoadingPicture() const { return loadingPicture; }
  const kelString& GetMusicFile() const { return musicFile; }
  int GetMusicOffset() const { return musicOffset; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  vantRhythm& GetRhythm() { return rhythm; }
  vantMusicPlayer& GetMusicPlayer() { return musicPlayer; }
  pugi::xml_document* GetDocument() const { return document; }
  kelDictionary<vantFUID, vantResourceLoader*>& GetResourceLoaders() { return resourceLoaders; }
  kelDictionary<vantFUID, vantEffectLoader*>& GetEffectLoaders() { return effectLoaders; }
  kelDictionary<int, VANT_RESOURCEDATA>& GetResourceData() { return resourceData; }
  kelDictionary<int, vantEffectContainer*>& GetEffects() { return effects; }
  kelDictionary<int, VANT_NODE>& GetNodes() { return nodes; }
  kelDictionary<int, VANT_NODECONNECTION>& GetConnections() { return connections; }
  kelDictionary<int, vantResource*>& GetDynamics() { return dynamics; }
  const kelArray<VANT_PLUGIN>& GetPlugins() const { return plugins; }
  kelArray<VANT_SPLINELANE*>& GetSplineLanes() { return splineLanes; }
  vantResource* GetOutputResource() const { return outputResource; }
  // Node index -> output number, as numbered by InitializeNodeGraph.
  const kelDictionary<int, int>& GetOutputNumbers() const { return outputNumbers; }
  // Whom the calls for effect `index` are for, as crash lines name it (the
  // effect's index and name, the plugin its loader came from); null before
  // the effect is made.
  const vantPluginCulprit* GetEffectCulprit(int index) const {
    return index >= 0 && index < kGraphSlots ? effectCulprits[index].get() : nullptr;
  }
  // The plugin file whose library holds the code of `object` (a loader, an
  // effect or a resource a plugin made), by its table of virtual functions.
  static const char* PluginOf(const void* object);
  // Off: loading draws no loading screen (a reload keeps the picture playing).
  void SetLoadingScreenShown(bool shown) { loadingScreenShown = shown; }
  float GetBandStart() const { return bandStart; }
  float GetBandWidth() const { return bandWidth; }
  void SetBand(float start, float width) {
    bandStart = start;
    bandWidth = width;
  }

private:
  // Steps of InitializeNodeGraph: the checks that make the graph safe to walk,
  // the output numbering, and the declaration and binding of one effect's inputs.
  // `graph` holds the lookup tables of the node graph that CheckNodeGraph fills.
  bool CheckNodeGraph(vantNodeIndex& graph);
  bool AssignOutputNumbers(const vantNodeIndex& graph);
  bool PopulateEffectInputs(int effect, vantEffectContainer* container, vantRenderer* renderer,
                            const vantNodeIndex& graph);
  // Has the built-in texture loader read and start decoding the pictures of
  // the records from `from` on, as far as its queue allows.
  void DecodeAhead(int from);
  std::unique_ptr<VANT_TEXDECODEAHEAD> decodeAhead;  // the built-in texture loader's; none on one core
  // The loader's LoadFromFile for archive file `file` with loader id `id`; null
  // when there is no loader, it threw, or the request closes a cycle of
  // resources asking for each other or nests too deep (both reported).
  vantResource* LoadThrough(vantResourceLoader* loader, const kelString& file, const vantFUID& id,
                            vantRenderer* renderer);
  // Releases a container's effect (its Release, then its destructor) and deletes the container.
  static void DiscardEffect(vantEffectContainer* container);

  static inline uint64_t descriptionLimit = 256ull << 20;
  const vantPluginCulprit* SetEffectCulprit(int index, const kelString& name, const void* object);
  std::unique_ptr<vantPluginCulprit> effectCulprits[kGraphSlots];
  bool loadingScreenShown = true;
  // The node graph passed its checks, and which effects declared their inputs:
  // the graph's warnings can then be given also when initialising failed.
  bool graphChecked = false;
  uint8_t inputsDeclared[kGraphSlots] = {};

public:
  bool GraphChecked() const { return graphChecked; }
  bool InputsDeclared(int index) const { return index >= 0 && index < kGraphSlots && inputsDeclared[index]; }
  // The resources being loaded now, outermost first (file, loader id).
  std::vector<std::pair<kelString, vantFUID>> loading;

  kelZABLibrary archive;
  vantRhythm rhythm;
  vantMusicPlayer musicPlayer;
  kelDictionary<vantFUID, vantResourceLoader*> resourceLoaders;
  kelDictionary<vantFUID, vantEffectLoader*> effectLoaders;
  kelDictionary<int, VANT_RESOURCEDATA> resourceData;
  kelDictionary<int, vantEffectContainer*> effects;
  kelDictionary<int, VANT_NODE> nodes;
  kelDictionary<int, VANT_NODECONNECTION> connections;
  kelDictionary<int, vantResource*> dynamics;
  kelArray<VANT_PLUGIN> plugins;
  kelArray<VANT_SPLINELANE*> splineLanes;
  pugi::xml_document* document;
  kelString demoName;
  kelString loadingPicture;
  kelString musicFile;
  int32_t musicOffset;
  int32_t width;
  int32_t height;
  vantResource* outputResource;
  float bandStart;
  float bandWidth;
  uint8_t nodeRedrawn[kGraphSlots];
  // The frame walk's plan, made by the first Precache (nodes, connections,
  // effects, their outputs and the dynamics do not change after loading): per
  // connection what the frame needs of its source node, of the effect it is and
  // of the resource it draws into, the targets of every connection leaving the
  // same source, and where its parameters lie in the parameter plan. A frame so
  // reads no node record and no container: at 4080 effects those lay scattered
  // over 3 MB, beyond the processor's second-level cache, and cost a parameter
  // twice what it did at 256 effects.
  struct VANT_WALKSTEP {
    int16_t sourceIndex;   // the source node's number; every planned node's is in 0 to 4095
    int16_t sourceId;      // its effect index; -1 when it is no effect index in 0 to 4095
    uint8_t effectSource;  // the source node is an effect node
    uint8_t alwaysRender;
    uint16_t outCount;
    int32_t firstOut;        // in walkTargets
    int32_t firstParameter;  // in the parameter plan
    int32_t parameterCount;  // -1: the container's parameters are evaluated through it
    uint8_t evaluates;       // the first step from its effect, where the frame evaluates its parameters
    vantEffect* effect;      // null when the source is no effect with an effect object
    vantResource* destination;
  };
  void PlanFrameWalk();
  std::vector<VANT_WALKSTEP> walkSteps;
  std::vector<int> walkTargets;
  vantEffectContainer* effectById[kGraphSlots];
  vantEffect* effectObjectById[kGraphSlots];  // the containers' effects, planned with the walk
  bool walkPlanned = false;
  // Calls made every frame report a throw once: per effect index, and for the
  // dynamics' type names.
  bool frameThrew[kGraphSlots] = {};
  bool typeNameThrew = false;
  // The effects' parameters in walk order, planned with the walk.
  void PlanParameters();
  std::unique_ptr<VANT_PARAMETERPLAN> parameterPlan;
  // The render-target resources a frame may clear at its start, planned with the walk.
  void PlanFrameClears();
  std::vector<RenderTarget*> frameClears;
  kelDictionary<int, int> outputNumbers;
  kelDictionary<int, kelXMLNode> effectElements;
  // The precache sweep's draws, foreseen when its first call has planned the
  // walk: the sweep call and effect of each, in drawing order, and whether its
  // picture is seen after the sweep (drawn whole) or not (clipped).
  struct VANT_SWEEPDRAW {
    int32_t call;
    int16_t effect;
    uint8_t seen;
  };
  void PlanSweepDraws(vantRenderer* renderer);
  // Sets the sweep clip for the next draw of the sweep, the draw of `effect`.
  void ClipSweepDraw(int effect, vantRenderer* renderer);
  bool sweepClipping = true;
  std::vector<int32_t> sweepTimes;
  std::vector<VANT_SWEEPDRAW> sweepDraws;
  std::vector<uint8_t> sweepCallSeen;  // per sweep call: one of its draws is seen (its clears are whole)
  size_t sweepCursor = 0;
  int32_t sweepCall = -1;  // the sweep's call under way; -1 outside the sweep and once the draws left the plan
  bool sweepPlanned = false;
  int32_t sweepFirstFrom = -1;  // the first frame's time after the sweep lies in [from, to]; -1: not known
  int32_t sweepFirstTo = -1;
};
