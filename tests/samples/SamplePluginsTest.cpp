// The sample plugins as the player meets them: loaded with dlopen, asked for
// their loaders, made to declare the inputs the sample description uses, and
// drawn with on the OpenGL device (Mesa's software renderer under Xvfb).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "platform/gfx/vantGfxDevice.h"
#include "plugin/vantPlugin.h"
#include "resources/RenderTarget.h"
#include "resources/vantRenderTarget2D.h"
#include "tests/support/TestManager.h"

namespace {

// The id lists are in index order: the export test compares entry i with the id of the loader that
// the plugin returns for index i, so reordering loaders in a plugin means reordering them here.
struct PluginCase {
  const char* file;
  std::vector<std::u16string> resourceLoaders;
  std::vector<std::u16string> effectLoaders;
};

// Drives the shared LoadedPlugins, the export test and the check of the description, where a
// plugin element must read "plugins/" plus one of these file names.
const PluginCase kPlugins[] = {
    {"sample_plasma.so", {}, {u"sample.plasma"}},
    {"sample_image.so", {}, {u"sample.image"}},
    {"sample_blur.so", {}, {u"sample.blur"}},
    {"sample_blend.so", {}, {u"sample.blend"}},
    {"sample_glsl.so", {u"sample.glsl"}, {u"sample.shader"}},
    {"example_fade.so", {u"note"}, {u"fade"}},  // the plugin of sdk/README.md
};

std::string Narrow(const char16_t* text) { return kelUTF16ToUTF8(text); }
std::string Narrow(const std::u16string& text) { return kelUTF16ToUTF8(text.c_str()); }

std::u16string TypeName(vantResource* resource) {
  // One unit longer than the longest type name and zeroed, so the text ends in a null even when
  // GetTypeName fills all kTypeNameUnits.
  char16_t buffer[vantResource::kTypeNameUnits + 1] = {};
  resource->GetTypeName(buffer);
  return buffer;
}

// What an effect declares on its container, and the resources bound for it.
class RecordingContainer : public IvantEffectInputManager {
public:
  void AddResourceInput(const char16_t* name, vantFUID type) override { inputs[name] = type; }
  // Stores the default straight into the effect's own variable and keeps its address, so a later
  // Set reaches the effect without another call. The address is good only while the effect lives.
  void AddParameterInput(const char16_t* name, float defaultValue, float* target) override {
    *target = defaultValue;
    parameters[name] = target;
  }
  // An input the test left out of `bound` comes back as null, which is how the tests present an
  // unconnected input to an effect.
  vantResource* GetInputResource(const char16_t* name) override {
    auto found = bound.find(name);
    return found == bound.end() ? nullptr : found->second;
  }
  void SetOutputType(vantFUID type) override { outputType = type; }

  // Writes a value into a declared parameter, as the host does before a frame.
  void Set(const char16_t* name, float value) {
    auto found = parameters.find(name);
    // A fatal assertion returns from Set alone: the end iterator is not dereferenced, but the
    // calling test goes on with the failure recorded.
    ASSERT_NE(found, parameters.end()) << "no parameter '" << Narrow(name) << "'";
    *found->second = value;
  }

  std::map<std::u16string, vantFUID> inputs;
  std::map<std::u16string, float*> parameters;
  // Filled by the test before FinalizeResources or Initialize runs; the container does not own
  // these resources, so they must outlive the effect's use of them.
  std::map<std::u16string, vantResource*> bound;
  vantFUID outputType;
};

// Every sample plugin, opened once for the whole program, with its loaders by id.
struct LoadedPlugins {
  // Runs inside the first call of Plugins(), so a library that fails to open is noted in
  // `problems` and skipped rather than asserted on; tests compare `problems` with "" before
  // relying on the loaders.
  LoadedPlugins() {
    for (const PluginCase& plugin : kPlugins) {
      const std::string path = std::string(SAMPLE_PLUGIN_DIR) + "/" + plugin.file;
      // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
      // keeps the plugins apart, since they all export functions of the same names; dlsym on the
      // handle then finds each one's own.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        problems += path + ": " + dlerror() + "\n";
        continue;
      }
      // Kept before the exports are checked, so the destructor closes the library even when the
      // `continue` below skips its loaders.
      handles.push_back(handle);
      auto resourceCount = reinterpret_cast<vantGetNumberOfResourceLoadersFunc>(dlsym(handle, "GetNumberOfResourceLoaders"));
      auto loadResource = reinterpret_cast<vantLoadResourceLoaderFunc>(dlsym(handle, "LoadResourceLoader"));
      auto effectCount = reinterpret_cast<vantGetNumberOfEffectLoadersFunc>(dlsym(handle, "GetNumberOfEffectLoaders"));
      auto loadEffect = reinterpret_cast<vantLoadEffectLoaderFunc>(dlsym(handle, "LoadEffectLoader"));
      if (!resourceCount || !loadResource || !effectCount || !loadEffect) continue;  // the load test says why
      for (int i = 0; i < resourceCount(); ++i) {
        vantResourceLoader* loader = loadResource(i);
        if (!loader) continue;
        VANT_RESOURCELOADERINFO info;
        loader->GetInfo(&info);
        resourceLoaders[info.id.GetText()] = loader;
      }
      for (int i = 0; i < effectCount(); ++i) {
        vantEffectLoader* loader = loadEffect(i);
        if (!loader) continue;
        VANT_EFFECTLOADERINFO info;
        loader->GetInfo(&info);
        effectLoaders[info.id.GetText()] = loader;
      }
    }
  }
  ~LoadedPlugins() {
    // The host frees loaders with the global operator delete, without destructors.
    for (auto& entry : resourceLoaders) ::operator delete(entry.second);
    for (auto& entry : effectLoaders) ::operator delete(entry.second);
    // Closed last, because the code and virtual tables of loaders and effects live in these
    // libraries. An effect from Create must therefore be gone before this object is destroyed.
    for (void* handle : handles) dlclose(handle);
  }

  // A new effect from the loader registered under `id`, or null.
  vantEffect* Create(const std::u16string& id, vantRenderer* renderer) {
    // Uses find, not operator[], so that asking for an unknown id does not add a null entry to the
    // map. The caller owns the effect returned and hands it to an EffectPtr.
    auto found = effectLoaders.find(id);
    return found == effectLoaders.end() ? nullptr : found->second->CreateEffect(renderer);
  }

  std::string problems;
  std::vector<void*> handles;
  std::map<std::u16string, vantResourceLoader*> resourceLoaders;
  std::map<std::u16string, vantEffectLoader*> effectLoaders;
};

LoadedPlugins& Plugins() {
  // Built on the first call and destroyed at program exit, after the tests have ended, so loaders
  // found here stay valid throughout every test.
  static LoadedPlugins plugins;
  return plugins;
}

// Releases and deletes an effect the way the demo does at its end.
struct EffectDeleter {
  // Release comes first, while the object is still whole. unique_ptr skips its deleter for a null
  // pointer, so an EffectPtr made from a failed Create needs no check here.
  void operator()(vantEffect* effect) const {
    effect->Release();
    delete effect;
  }
};
using EffectPtr = std::unique_ptr<vantEffect, EffectDeleter>;

TEST(SamplePlugins, EveryPluginLoadsWithItsFiveExportsAndLoaders) {
  for (const PluginCase& plugin : kPlugins) {
    SCOPED_TRACE(plugin.file);
    const std::string path = std::string(SAMPLE_PLUGIN_DIR) + "/" + plugin.file;
    // A handle of the test's own. dlopen counts references, so the dlclose at the end of the loop
    // does not unload a library that Plugins() also holds open.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto version = reinterpret_cast<vantGetRuntimeVersionFunc>(dlsym(handle, "GetRuntimeVersion"));
    auto resourceCount = reinterpret_cast<vantGetNumberOfResourceLoadersFunc>(dlsym(handle, "GetNumberOfResourceLoaders"));
    auto loadResource = reinterpret_cast<vantLoadResourceLoaderFunc>(dlsym(handle, "LoadResourceLoader"));
    auto effectCount = reinterpret_cast<vantGetNumberOfEffectLoadersFunc>(dlsym(handle, "GetNumberOfEffectLoaders"));
    auto loadEffect = reinterpret_cast<vantLoadEffectLoaderFunc>(dlsym(handle, "LoadEffectLoader"));
    ASSERT_TRUE(version && resourceCount && loadResource && effectCount && loadEffect);
    EXPECT_EQ(version(), 1);

    // Fatal, because the loop below indexes the expected ids with the plugin's own count; the
    // effect loaders get the same guard.
    ASSERT_EQ(resourceCount(), static_cast<int>(plugin.resourceLoaders.size()));
    for (int i = 0; i < resourceCount(); ++i) {
      vantResourceLoader* loader = loadResource(i);
      ASSERT_NE(loader, nullptr);
      VANT_RESOURCELOADERINFO info;
      loader->GetInfo(&info);
      EXPECT_EQ(Narrow(info.id.GetText()), Narrow(plugin.resourceLoaders[i]));
      ::operator delete(loader);
    }
    ASSERT_EQ(effectCount(), static_cast<int>(plugin.effectLoaders.size()));
    for (int i = 0; i < effectCount(); ++i) {
      vantEffectLoader* loader = loadEffect(i);
      ASSERT_NE(loader, nullptr);
      VANT_EFFECTLOADERINFO info;
      loader->GetInfo(&info);
      EXPECT_EQ(Narrow(info.id.GetText()), Narrow(plugin.effectLoaders[i]));
      // An effect that was never initialised (it feeds nothing) is drawn by
      // no one, but must survive Render, Release and deletion.
      EffectPtr effect(loader->CreateEffect(nullptr));
      ASSERT_NE(effect, nullptr);
      effect->SetDestination(nullptr);
      // Render reports 1 when it draws nothing and 0 after drawing. The effect is released at the
      // end of this iteration, after its loader has been freed, so an effect must not keep using
      // its loader.
      EXPECT_EQ(effect->Render(), 1);
      ::operator delete(loader);
    }
    // By now the effects of the loop above have gone out of scope and the loaders are freed, so
    // nothing from this test still needs the library's code.
    dlclose(handle);
  }
}

// Every parameter and input the description names exists on its effect: the
// player silently ignores parameter elements and bindings under other names.
TEST(SamplePlugins, TheDescriptionNamesOnlyDeclaredParametersAndInputs) {
  LoadedPlugins& plugins = Plugins();
  ASSERT_EQ(plugins.problems, "");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(SAMPLE_DESCRIPTION)) << SAMPLE_DESCRIPTION;
  const pugi::xml_node demo = document.child("demo");

  for (pugi::xml_node plugin : demo.children("plugin")) {
    const std::string file = plugin.attribute("file").value();
    bool known = false;
    for (const PluginCase& sample : kPlugins) known = known || file == std::string("plugins/") + sample.file;
    EXPECT_TRUE(known) << file;
  }
  for (pugi::xml_node resource : demo.children("resource")) {
    const std::u16string loader = kelUTF8ToUTF16(resource.attribute("loaderfuid").value());
    // "texture" is accepted by name because none of the plugins in kPlugins supplies a loader for
    // it.
    EXPECT_TRUE(loader == u"texture" || plugins.resourceLoaders.count(loader)) << Narrow(loader);
  }

  // Keyed by effect index and kept past the loop, since connections are checked after all effects
  // have been declared. The effects are destroyed by then, so the stored parameter addresses are
  // stale and just the input names may be read.
  std::map<int, RecordingContainer> declared;
  for (pugi::xml_node element : demo.children("effect")) {
    const std::u16string id = kelUTF8ToUTF16(element.attribute("effectfuid").value());
    SCOPED_TRACE(element.attribute("name").value());
    // Created without a renderer: this test goes no further than DeclareInputs, which must work
    // before any device exists.
    EffectPtr effect(plugins.Create(id, nullptr));
    ASSERT_NE(effect, nullptr) << "no effect loader '" << Narrow(id) << "'";
    RecordingContainer& container = declared[element.attribute("index").as_int()];
    effect->DeclareInputs(&container);
    for (pugi::xml_node parameter : element.children("parameter")) {
      const std::u16string name = kelUTF8ToUTF16(parameter.attribute("name").value());
      EXPECT_EQ(container.parameters.count(name), 1u) << "parameter '" << Narrow(name) << "'";
    }
    // Outputs are made by the loader the effect names; the description's
    // `output` elements are render-target descriptions for the texture loader.
    if (element.child("output")) {
      EXPECT_EQ(Narrow(container.outputType.GetText()), "texture");
    }
  }

  // Connections name nodes, not effects, so this takes the step between. If node 7 has effectid 2,
  // a connection with target 7 is checked against the inputs in declared[2].
  std::map<int, int> effectOfNode;
  for (pugi::xml_node node : demo.children("node"))
    if (std::string(node.attribute("type").value()) == "effect")
      effectOfNode[node.attribute("index").as_int()] = node.attribute("effectid").as_int();
  for (pugi::xml_node connection : demo.children("nodeconnection")) {
    auto target = effectOfNode.find(connection.attribute("target").as_int());
    // The target is a node of another type, which has no declared inputs to compare with.
    if (target == effectOfNode.end()) continue;
    // Checked before the lookup below, where operator[] would quietly create an empty container
    // for an unknown effect and blame the input name instead.
    ASSERT_EQ(declared.count(target->second), 1u) << "effect " << target->second;
    const std::u16string input = kelUTF8ToUTF16(connection.attribute("targetinput").value());
    EXPECT_EQ(declared[target->second].inputs.count(input), 1u)
        << "connection " << connection.attribute("index").value() << " to input '" << Narrow(input) << "'";
  }
}

TEST(SamplePlugins, TheShaderLoaderReadsTextAndRefusesTheRest) {
  LoadedPlugins& plugins = Plugins();
  // Fatal, because operator[] on the next line would insert and return a null loader for an
  // unknown id.
  ASSERT_EQ(plugins.resourceLoaders.count(u"sample.glsl"), 1u);
  vantResourceLoader* loader = plugins.resourceLoaders[u"sample.glsl"];
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(SAMPLE_ARCHIVE)) << SAMPLE_ARCHIVE;

  struct Case {
    const char* file;
    bool loads;
    const char* report;  // the line in the log when it does not load
  };
  const Case cases[] = {
      {"shaders/tunnel.glsl", true, ""},
      {"shaders/missing.glsl", false, "[sample.glsl] No shader source: 'shaders/missing.glsl'\r\n"},
      {"images/logo.png", false, "[sample.glsl] Shader source is not text: 'images/logo.png'\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new log for each case, so that the whole text can be compared: a successful load must
    // write nothing, a refused one exactly its single line.
    kelString log;
    TestManager manager(&archive, &log);
    // Loading needs no renderer, as the loader just reads the text; a shader that does not compile
    // is reported later, by the effect's Initialize.
    std::unique_ptr<vantResource> resource(loader->LoadFromFile(c.file, &manager, nullptr));
    EXPECT_EQ(Narrow(log.GetText()), c.report);
    if (!c.loads) {
      EXPECT_EQ(resource, nullptr);
      continue;
    }
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(Narrow(TypeName(resource.get())), "sample.glsl");
    EXPECT_EQ(Narrow(resource->name.GetText()), c.file);
  }
}

// The guide's note loader reads any archive file as text and reports a missing
// one in the loader's own UTF-8 words.
TEST(SamplePlugins, TheGuidesNoteLoaderReadsFilesAndReportsMissingOnes) {
  ASSERT_EQ(Plugins().problems, "");
  auto found = Plugins().resourceLoaders.find(u"note");
  ASSERT_NE(found, Plugins().resourceLoaders.end());
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(SAMPLE_ARCHIVE));
  kelString log;
  TestManager manager(&archive, &log);
  std::unique_ptr<vantResource> note(found->second->LoadFromFile("vant.xml", &manager, nullptr));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(Narrow(TypeName(note.get())), "note");
  EXPECT_EQ(Narrow(note->name.GetText()), "vant.xml");
  // The bytes C3 A9 are the UTF-8 form of one accented letter. The log holds UTF-16, so finding
  // the same bytes in the report below shows that the path survived the conversion both ways.
  EXPECT_EQ(found->second->LoadFromFile("caf\xC3\xA9.txt", &manager, nullptr), nullptr);
  EXPECT_EQ(Narrow(log.GetText()), "[note] No such note: 'caf\xC3\xA9.txt'\r\n");
}

// ---- Drawing on the OpenGL device ----

struct RGB {
  int r, g, b;
};

// All tests here share one renderer, window and device, which are costly to set up. What differs
// per test, the targets and the error log, is reset in SetUp and TearDown.
class SampleDrawing : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need a display (run them with xvfb-run)";
    // Assigned before the steps that may fail. An assertion here ends just this function, so the
    // suite can be left with no renderer or with one lacking a device; SetUp checks for both and
    // so keeps the test bodies from running.
    renderer = new vantRenderer;
    ASSERT_TRUE(renderer->InitializeDisplay());
    VANT_SETUP setup;
    setup.width = 64;
    setup.height = 64;
    setup.contentWidth = 64;
    setup.contentHeight = 64;
    setup.windowMode = 0;
    setup.vsync = false;
    ASSERT_TRUE(renderer->OpenWindow(setup));
    ASSERT_TRUE(renderer->CreateDevice(setup)) << Narrow(g_ErrorLog.GetText());
  }
  static void TearDownTestSuite() {
    delete renderer;
    renderer = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(renderer->GetDevice(), nullptr);
    ASSERT_EQ(Plugins().problems, "");
    // Tests compare the whole log with an expected text, so reports from an earlier test must not
    // remain in it.
    g_ErrorLog = kelString();
  }
  void TearDown() override {
    // Runs after the test body has returned, so effects held in its local variables are already
    // released when their inputs and outputs are deleted.
    for (RenderTarget* target : targets) delete target;
    targets.clear();
  }

  // A render-target resource of `size` x `size`, cleared to `argb`.
  RenderTarget* Target(const char16_t* name, int size, uint32_t argb) {
    vantRenderTarget2D* target = renderer->GetRenderTarget(kelString(name), size, size, VANT_FMT_A8R8G8B8, 0);
    EXPECT_NE(target, nullptr);
    if (!target) return nullptr;
    // Clear acts on the bound target, so Bind must come first. The colour is alpha, red, green,
    // blue from the top byte down: 0xFFC82800 clears to (200, 40, 0).
    target->Bind();
    renderer->GetDevice()->Clear(VANT_CLEAR_TARGET, argb, 1.0f, 0);
    // The fixture owns the wrapper; the tests get a borrowed pointer that is valid until TearDown.
    targets.push_back(new RenderTarget(target));
    return targets.back();
  }

  // The colour at (x, y), counted from the top-left corner.
  RGB Pixel(RenderTarget* target, int x, int y) {
    vantRenderTarget2D* surface = static_cast<vantRenderTarget2D*>(target->renderTarget);
    std::vector<uint8_t> rgba(static_cast<size_t>(surface->width) * surface->height * 4);
    EXPECT_TRUE(renderer->GetDevice()->ReadPixels(surface->colorSurface, rgba.data()));
    // Four bytes a pixel, rows from the top. On a target 16 wide, (8, 8) starts at byte (8 * 16 +
    // 8) * 4 = 544. The fourth byte, alpha, is not compared.
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * surface->width + x) * 4];
    return RGB{p[0], p[1], p[2]};
  }

  // Makes, declares and initialises an effect, with `bound` as its inputs.
  EffectPtr Make(const char16_t* id, RecordingContainer& container) {
    // Resources must be in `container.bound` before this call, because Initialize and
    // FinalizeResources may ask for them. Parameter values must be set after it, because
    // DeclareInputs writes the defaults over the effect's variables.
    EffectPtr effect(Plugins().Create(id, renderer));
    EXPECT_NE(effect, nullptr);
    // EXPECT_NE does not return, so the null is passed back here and the calling test stops on its
    // own ASSERT_NE.
    if (!effect) return effect;
    effect->DeclareInputs(&container);
    EXPECT_EQ(effect->Initialize(), 0) << Narrow(g_ErrorLog.GetText());
    EXPECT_TRUE(effect->FinalizeResources(&container)) << Narrow(g_ErrorLog.GetText());
    return effect;
  }

  static void ExpectColour(RGB got, RGB want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
  }

  static vantRenderer* renderer;
  std::vector<RenderTarget*> targets;
};

vantRenderer* SampleDrawing::renderer = nullptr;

TEST_F(SampleDrawing, BlendCombinesItsInputsByModeAndAmount) {
  // a = (200, 40, 0), b = (0, 40, 200), amount 0.25.
  struct Case {
    float mode;
    float brightness;
    RGB want;
  };
  // Worked for amount 0.25. Crossfade red is 200 * 0.75 = 150. Added green is 40 + 40 * 0.25 = 50.
  // Screen green is 40 + 40 - 40 * 40 / 255, about 73.7, and a quarter of the way there from 40 is
  // about 48. Product green is about 6.3, and a quarter of the way there is about 31.6, inside the
  // tolerance of 2.
  const Case cases[] = {
      {0, 1.0f, {150, 40, 50}},   // crossfade
      {1, 1.0f, {200, 50, 50}},   // a + b * amount
      {2, 1.0f, {200, 48, 50}},   // a towards screen(a, b)
      {3, 1.0f, {150, 31, 0}},    // a towards a * b
      {0, 0.5f, {75, 20, 25}},    // brightness scales the result
  };
  RenderTarget* a = Target(u"blend a", 16, 0xFFC82800);
  RenderTarget* b = Target(u"blend b", 16, 0xFF0028C8);
  RenderTarget* out = Target(u"blend out", 16, 0xFF000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", brightness " << c.brightness);
    // A new container and effect for each case, so no value set for an earlier mode carries over.
    RecordingContainer container;
    container.bound[u"a"] = a;
    container.bound[u"b"] = b;
    EffectPtr blend = Make(u"sample.blend", container);
    ASSERT_NE(blend, nullptr);
    container.Set(u"amount", 0.25f);
    container.Set(u"mode", c.mode);
    container.Set(u"brightness", c.brightness);
    blend->SetDestination(out);
    EXPECT_EQ(blend->Render(), 0);
    ExpectColour(Pixel(out, 8, 8), c.want, 2);
  }
}

TEST_F(SampleDrawing, BlendTreatsAMissingInputAsBlack) {
  RenderTarget* a = Target(u"blend only a", 16, 0xFFC82800);
  // Cleared to white, so an output that was never drawn reads 255 and cannot pass for the expected
  // colour.
  RenderTarget* out = Target(u"blend only out", 16, 0xFFFFFFFF);
  RecordingContainer container;
  container.bound[u"a"] = a;
  EffectPtr blend = Make(u"sample.blend", container);
  ASSERT_NE(blend, nullptr);
  container.Set(u"amount", 0.5f);
  blend->SetDestination(out);
  EXPECT_EQ(blend->Render(), 0);
  // Mode and brightness stay at their defaults. With b black, half of (200, 40, 0) remains.
  ExpectColour(Pixel(out, 3, 3), {100, 20, 0}, 2);
}

// The guide's fade draws its image into the destination, scaled by its alpha.
TEST_F(SampleDrawing, TheGuidesFadeDrawsItsImageAtItsAlpha) {
  RenderTarget* image = Target(u"fade image", 16, 0xFFC86432);  // (200, 100, 50)
  RenderTarget* out = Target(u"fade out", 16, 0xFFFFFFFF);
  for (float alpha : {1.0f, 0.5f}) {
    SCOPED_TRACE(testing::Message() << "alpha " << alpha);
    RecordingContainer container;
    container.bound[u"image"] = image;
    EffectPtr fade = Make(u"fade", container);
    ASSERT_NE(fade, nullptr);
    container.Set(u"alpha", alpha);
    fade->SetDestination(out);
    EXPECT_EQ(fade->Render(), 0);
    // The second pass finds the first one's picture in the destination. Blending at 0.5 over it
    // would leave (200, 100, 50), so (100, 50, 25) shows that the scaled image replaces what was
    // there.
    ExpectColour(Pixel(out, 8, 8), {static_cast<int>(200 * alpha), static_cast<int>(100 * alpha),
                                    static_cast<int>(50 * alpha)}, 2);
  }
  EXPECT_EQ(Narrow(g_ErrorLog.GetText()), "");
}

TEST_F(SampleDrawing, BlurKeepsWhatIsAboveTheThresholdTimesTheGain) {
  // A flat picture stays flat under the blur in either direction; the
  // threshold comes off each channel and the gain multiplies the rest.
  RenderTarget* source = Target(u"blur source", 32, 0xFFC86432);  // (200, 100, 50)
  RenderTarget* out = Target(u"blur out", 16, 0xFF000000);
  for (float directionY : {0.0f, 1.0f}) {
    RecordingContainer container;
    container.bound[u"source"] = source;
    EffectPtr blur = Make(u"sample.blur", container);
    ASSERT_NE(blur, nullptr);
    // The pair is (1, 0) in the first pass and (0, 1) in the second, so the blur runs along one
    // axis at a time.
    container.Set(u"directionx", 1.0f - directionY);
    container.Set(u"directiony", directionY);
    container.Set(u"radius", 3.0f);
    container.Set(u"threshold", 0.2f);  // 51 of 255
    container.Set(u"gain", 1.5f);
    blur->SetDestination(out);
    EXPECT_EQ(blur->Render(), 0);
    // Red is (200 - 51) * 1.5 = 223.5 and green (100 - 51) * 1.5 = 73.5; blue, 50 - 51, falls
    // below zero and is held at 0. The corner is read as well as the middle because samples there
    // reach outside the source and must not change the colour.
    ExpectColour(Pixel(out, 0, 0), {223, 73, 0}, 2);
    ExpectColour(Pixel(out, 8, 8), {223, 73, 0}, 2);
  }
}

TEST_F(SampleDrawing, BlurRefusesAGraphWithoutSource) {
  RecordingContainer container;
  // Built by hand instead of through Make, which would count the refused FinalizeResources as a
  // failure.
  EffectPtr blur(Plugins().Create(u"sample.blur", renderer));
  ASSERT_NE(blur, nullptr);
  blur->DeclareInputs(&container);
  EXPECT_FALSE(blur->FinalizeResources(&container));
  EXPECT_EQ(Narrow(g_ErrorLog.GetText()), "[sample.blur] The input 'source' needs a texture\r\n");
}

TEST_F(SampleDrawing, ImageDrawsItsPictureOverTheBackground) {
  // A green square picture at half the height, centred on a red background.
  RenderTarget* picture = Target(u"image picture", 16, 0xFF00FF00);
  RenderTarget* background = Target(u"image background", 64, 0xFFFF0000);
  RenderTarget* out = Target(u"image out", 64, 0xFF000000);
  struct Case {
    float alpha;
    float x;
    RGB centre;
    RGB corner;
  };
  // On the 64-pixel output, scale 0.5 makes the picture 32 pixels wide, covering 16 to 48 around
  // the centre. An x of 0.5 moves it by 32 pixels to start at 48, so pixel 32 shows the
  // background. Alpha 0.5 mixes green and red to about 128 each.
  const Case cases[] = {
      {1.0f, 0.0f, {0, 255, 0}, {255, 0, 0}},
      {0.5f, 0.0f, {128, 128, 0}, {255, 0, 0}},
      {1.0f, 0.5f, {255, 0, 0}, {255, 0, 0}},  // moved half the height right: off the centre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", x " << c.x);
    RecordingContainer container;
    container.bound[u"image"] = picture;
    container.bound[u"background"] = background;
    EffectPtr image = Make(u"sample.image", container);
    ASSERT_NE(image, nullptr);
    container.Set(u"scale", 0.5f);
    container.Set(u"alpha", c.alpha);
    container.Set(u"x", c.x);
    image->SetDestination(out);
    EXPECT_EQ(image->Render(), 0);
    ExpectColour(Pixel(out, 32, 32), c.centre, 2);
    // Pixel (4, 4) lies outside the picture in all three cases, so it must keep the background's
    // red.
    ExpectColour(Pixel(out, 4, 4), c.corner, 2);
  }
}

TEST_F(SampleDrawing, PlasmaFollowsItsBrightness) {
  RenderTarget* out = Target(u"plasma out", 32, 0xFF000000);
  RecordingContainer container;
  EffectPtr plasma = Make(u"sample.plasma", container);
  ASSERT_NE(plasma, nullptr);
  plasma->SetDestination(out);
  container.Set(u"brightness", 0.0f);
  EXPECT_EQ(plasma->Render(), 0);
  ExpectColour(Pixel(out, 16, 16), {0, 0, 0}, 0);
  // Changed on the same effect between two renders: the parameters must be read afresh by each
  // Render, not fixed when the effect was initialised.
  container.Set(u"brightness", 1.0f);
  container.Set(u"pulse", 1.0f);
  EXPECT_EQ(plasma->Render(), 0);
  const RGB lit = Pixel(out, 16, 16);
  // A loose lower bound, because the colour of a single plasma pixel is not fixed by this test,
  // just that it is lit.
  EXPECT_GT(lit.r + lit.g + lit.b, 60);
}

TEST_F(SampleDrawing, ShaderEffectDrawsTheTunnelFromTheArchive) {
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(SAMPLE_ARCHIVE));
  kelString log;
  TestManager manager(&archive, &log);
  // Declared before the effect, so it is destroyed after it; the container holds a bare pointer to
  // this resource.
  std::unique_ptr<vantResource> source(
      Plugins().resourceLoaders[u"sample.glsl"]->LoadFromFile("shaders/tunnel.glsl", &manager, renderer));
  ASSERT_NE(source, nullptr) << Narrow(log.GetText());
  RenderTarget* walls = Target(u"tunnel walls", 16, 0xFF808080);
  RenderTarget* out = Target(u"tunnel out", 64, 0xFF000000);
  RecordingContainer container;
  container.bound[u"shader"] = source.get();
  container.bound[u"texture0"] = walls;
  EffectPtr tunnel = Make(u"sample.shader", container);
  ASSERT_NE(tunnel, nullptr);
  tunnel->SetDestination(out);
  EXPECT_EQ(tunnel->Render(), 0);
  // The walls at the edge are lit; the sky at the far end is black without a cube.
  const RGB edge = Pixel(out, 1, 32);
  EXPECT_GT(edge.r + edge.g + edge.b, 30);
  ExpectColour(Pixel(out, 32, 32), {0, 0, 0}, 4);
}

// A shader that does not compile, or no shader at all, fails Initialize with a
// report and leaves an effect that draws nothing.
TEST_F(SampleDrawing, ShaderEffectRefusesBrokenOrMissingShaders) {
  // Its name looks like a shader file but its type name says "texture", so the effect has to
  // refuse it by type and not by name.
  struct BrokenSource : vantResource {
    BrokenSource() : vantResource(kelString(u"broken.glsl")) {}
    char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, u"texture"); }
  };
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(SAMPLE_ARCHIVE));
  // An unusual colour, compared below with no tolerance, so that any drawing by a refused effect
  // would show.
  RenderTarget* out = Target(u"broken out", 16, 0xFF102030);

  // A "sample.glsl" resource with text that is no shader: made by the loader
  // from an archive entry that is text but not GLSL.
  kelString log;
  TestManager manager(&archive, &log);
  std::unique_ptr<vantResource> notGlsl(
      Plugins().resourceLoaders[u"sample.glsl"]->LoadFromFile("vant.xml", &manager, renderer));
  ASSERT_NE(notGlsl, nullptr);
  BrokenSource wrongType;

  struct Case {
    vantResource* shader;
    const char* reportStart;
  };
  const Case cases[] = {
      {notGlsl.get(), "[sample.shader] Unable to compile shader: "},
      {&wrongType, "[sample.shader] The input 'shader' needs a 'sample.glsl' resource"},
      {nullptr, "[sample.shader] The input 'shader' needs a 'sample.glsl' resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reportStart);
    // Emptied for each case, because the checks below want the report at the very start of the log
    // and exactly one line in it.
    g_ErrorLog = kelString();
    RecordingContainer container;
    if (c.shader) container.bound[u"shader"] = c.shader;
    EffectPtr effect(Plugins().Create(u"sample.shader", renderer));
    ASSERT_NE(effect, nullptr);
    effect->DeclareInputs(&container);
    // Called directly, since Make expects Initialize to return 0; here 1 is the wanted result.
    EXPECT_EQ(effect->Initialize(), 1);
    const std::string log = Narrow(g_ErrorLog.GetText());
    // rfind with position 0 can match just at the beginning, so this tests for a prefix. The rest
    // of a compile report is the driver's own wording and is left open.
    EXPECT_EQ(log.rfind(c.reportStart, 0), 0u) << log;
    // Even a compiler message of several lines must reach the log as one line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line: " << log;
    effect->SetDestination(out);
    EXPECT_EQ(effect->Render(), 1);
    ExpectColour(Pixel(out, 8, 8), {0x10, 0x20, 0x30}, 0);
  }
}

}  // namespace
