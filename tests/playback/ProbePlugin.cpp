// The plugin of the player's process tests.
//
// Effect loader "probe" (rendered in every frame): fills its viewport with one
// flat colour whose red channel is round(255 * t / span), green 0x80 and blue
// 0x40, where t and span are its parameters, and writes "probe: render <t>" to
// standard error, so that a test sees each frame's time in the log and in the
// picture.
//
// Resource loader "slowbar": keeps the loading screen up, moving its bar and so
// pumping the window's events, until the quit flag is set (by Escape) or a minute
// has passed. It writes "slowbar: loading" when it starts and "slowbar: quit seen"
// when the flag stops it.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/vantRenderer.h"
#include "foundation/kelXMLNode.h"
#include "plugin/vantPlugin.h"
#include "resources/vantResource.h"

namespace {

class Probe : public vantEffect {
public:
  explicit Probe(vantRenderer* renderer) : renderer(renderer) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddParameterInput(u"t", 0.0f, &t);
    container->AddParameterInput(u"span", 1000.0f, &span);
    container->SetOutputType(vantFUID(u"texture"));
  }
  int Render() override {
    double share = span > 0.0f ? t / span : 0.0;
    if (share < 0.0) share = 0.0;
    if (share > 1.0) share = 1.0;
    const uint32_t red = static_cast<uint32_t>(std::lround(255.0 * share));
    renderer->DrawRect(0.0f, 0.0f, 1.0f, 1.0f, 0xFF000000u | (red << 16) | 0x8040u);
    std::fprintf(stderr, "probe: render %.0f\n", static_cast<double>(t));
    std::fflush(stderr);
    return 0;
  }
  void SetDestination(vantResource* /*destination*/) override {}

private:
  vantRenderer* renderer;
  float t = 0.0f;
  float span = 1000.0f;
};

class ProbeLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(u"probe");
    info->alwaysRender = 1;
  }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Probe(renderer); }
};

class Bar : public vantResource {
public:
  Bar() : vantResource(kelString(u"bar")) {}
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, u"slowbar"); }
};

class SlowBarLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override { info->id = vantFUID(u"slowbar"); }
  vantResource* LoadFromFile(const char* /*name*/, IvantResourceManager* demo, vantRenderer* renderer) override {
    std::fprintf(stderr, "slowbar: loading\n");
    std::fflush(stderr);
    for (int i = 0; i < 6000; ++i) {
      demo->SetLoadingProgress(renderer, static_cast<float>(i % 100) / 100.0f);
      if (renderer->GetQuit()) {
        std::fprintf(stderr, "slowbar: quit seen\n");
        std::fflush(stderr);
        break;
      }
      usleep(10000);
    }
    return new Bar;
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override { return nullptr; }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override { return nullptr; }
  bool DestroyResource(vantResource* /*resource*/, vantRenderer* /*renderer*/) override { return true; }
  void WriteDescription(vantResource* /*resource*/, kelXMLNode /*element*/) override {}
  void ExecuteCommand(vantResource* /*resource*/, vantRenderer* /*renderer*/, int /*command*/) override {}
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new SlowBarLoader; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new ProbeLoader; }
