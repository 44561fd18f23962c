// Effect loaders whose effects log every call of the host, one per behaviour
// the engine tests need, and the resource loader "box", which logs what it is
// asked to make. The log is read through the export RecordedCalls.
#include "app/vantRenderer.h"
#include "platform/gfx/vantGfxDevice.h"
#include "tests/plugins/RecordingEffects.h"

namespace {

// Turns calls of the host into RecordedCall entries in one shared vector, so their order holds
// across all effects and the box loader. The table kKinds drives the effects: LoadEffectLoader
// picks a row by index, the loader keeps a reference to that row and passes it to each effect, and
// the effect takes its results from it. RecordedCalls gives out the vector itself, not a copy, so
// a reader can also empty it between steps.
std::vector<RecordedCall> g_calls;

// Leaves clipped at its default of false; Render sets it afterwards on the entry just added.
void Log(const void* effect, const char* op, const void* object = nullptr, float value = 0.0f) {
  g_calls.push_back(RecordedCall{effect, op, object, value});
}

// How the effects of one loader behave.
struct Kind {
  const char16_t* id;
  bool alwaysRender;
  bool declares;  // parameter "p" (default 2.5) and resource input "in"
  bool grows;     // one more parameter on every DeclareInputs call
  // Declared through SetOutputType on every DeclareInputs call, also by kinds that declare no
  // inputs.
  const char16_t* outputType;
  int initializeResult;
  bool finalizeResult;
  bool makesEffect;  // false: CreateEffect fails
};

// A row's position is the index that LoadEffectLoader takes. The loaders and effects hold
// references to the rows, which works because the table lives as long as the plugin stays loaded.
const Kind kKinds[] = {
    {u"rec", false, true, false, u"texture", 0, true, true},
    {u"rec.always", true, true, false, u"texture", 0, true, true},
    {u"rec.plain", false, false, false, u"texture", 0, true, true},
    {u"rec.box", false, true, false, u"box", 0, true, true},
    {u"rec.lost", false, true, false, u"lost", 0, true, true},
    {u"rec.grow", false, false, true, u"texture", 0, true, true},
    {u"rec.initfail", false, true, false, u"texture", 1, true, true},
    {u"rec.init2", false, true, false, u"texture", 2, true, true},
    {u"rec.finalfail", false, true, false, u"texture", 0, false, true},
    {u"rec.null", false, true, false, u"texture", 0, true, false},
};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

class RecordingEffect : public vantEffect {
public:
  RecordingEffect(const Kind& kind, vantRenderer* renderer) : kind(kind), renderer(renderer) {}
  // The pointer in this entry only identifies the effect; it must not be followed once the entry
  // is written.
  ~RecordingEffect() override { Log(this, "delete"); }

  void DeclareInputs(IvantEffectInputManager* container) override {
    Log(this, "declare", container);
    // Counted before the loop below, so with grows set the first call adds g0, the second g0 and
    // g1, and so on up to kGrowSlots parameters.
    ++declarations;
    if (kind.declares) {
      container->AddParameterInput(u"p", 2.5f, &p);
      container->AddResourceInput(u"in", vantFUID(u"texture"));
    }
    if (kind.grows) {
      for (int i = 0; i < declarations && i < kGrowSlots; ++i) {
        const std::u16string name = u"g" + kelUTF8ToUTF16(std::to_string(i).c_str());
        container->AddParameterInput(name.c_str(), 0.0f, &grown[i]);
      }
    }
    container->SetOutputType(vantFUID(kind.outputType));
  }
  int Initialize() override {
    Log(this, "initialize");
    return kind.initializeResult;
  }
  void Release() override { Log(this, "release"); }
  bool FinalizeResources(IvantEffectInputManager* container) override {
    Log(this, "finalize", container->GetInputResource(u"in"));
    return kind.finalizeResult;
  }
  int Render() override {
    // p starts at 0, not at the declared 2.5, so a logged 2.5 was written through the pointer
    // given out in DeclareInputs.
    Log(this, "render", destination, p);
    // back() is the render entry logged just above, so nothing may be logged in between. Without a
    // renderer or device the flag is false.
    g_calls.back().clipped = renderer && renderer->GetDevice() && renderer->GetDevice()->GetSweepClip();
    return 41;
  }
  void SetDestination(vantResource* resource) override {
    destination = resource;
    Log(this, "destination", resource);
  }

private:
  static constexpr int kGrowSlots = 128;
  const Kind& kind;
  int declarations = 0;
  float p = 0.0f;
  // A fixed array, because DeclareInputs gives out the addresses of its elements and they must not
  // move.
  float grown[kGrowSlots] = {};
  vantResource* destination = nullptr;
  vantRenderer* renderer;
};

class RecordingEffectLoader : public vantEffectLoader {
public:
  explicit RecordingEffectLoader(const Kind& kind) : kind(kind) {}
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(kind.id);
    info->alwaysRender = kind.alwaysRender ? 1 : 0;
  }
  vantEffect* CreateEffect(vantRenderer* renderer) override {
    return kind.makesEffect ? new RecordingEffect(kind, renderer) : nullptr;
  }

private:
  const Kind& kind;
};

// Makes BoxResources: from a description (null when it has fail="true"), by
// default, or from any file name.
class BoxLoader : public TestLoader {
public:
  BoxLoader() : TestLoader(u"box") {}
  // Ignores the name and logs nothing, unlike the two Create methods.
  vantResource* LoadFromFile(const char*, IvantResourceManager*, vantRenderer*) override {
    return new BoxResource(-1);
  }
  vantResource* CreateFromDescription(kelXMLNode element, vantRenderer* /*renderer*/) override {
    int id = -1;
    element.GetAttributeInt(u"id", id);
    // Checked before the box is made, so a refused element leaves neither an object nor a log
    // entry.
    if (element.GetAttribute(u"fail") == kelString(u"true")) return nullptr;
    BoxResource* box = new BoxResource(id);
    Log(nullptr, "box.create", box, static_cast<float>(id));
    return box;
  }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override {
    BoxResource* box = new BoxResource(-1);
    Log(nullptr, "box.default", box);
    return box;
  }
  // Only logs the request; the box is not deleted here.
  bool DestroyResource(vantResource* resource, vantRenderer* /*renderer*/) override {
    Log(nullptr, "box.destroy", resource);
    return true;
  }
};

}  // namespace

VANT_PLUGIN_EXPORT std::vector<RecordedCall>* RecordedCalls() { return &g_calls; }

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new BoxLoader; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return kKindCount; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) {
  // Indexes outside 0 to 9, the ten rows of kKinds, give null.
  return index >= 0 && index < kKindCount ? new RecordingEffectLoader(kKinds[index]) : nullptr;
}
