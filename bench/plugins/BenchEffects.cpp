// The effect plugin of the synthetic benchmark demos. Effect loader "benchfx"
// makes effects that declare four animated parameters and the texture inputs
// the demos connect ("in", and "in1" to "in7" for a group's fan-in), draw into
// a texture, and do nothing in Render but read their parameters: what a frame
// costs around them is the host's own work.
#include "plugin/vantPlugin.h"

namespace {

class BenchEffect : public vantEffect {
public:
  void DeclareInputs(IvantEffectInputManager* container) override {
    static const char16_t* const names[] = {u"p0", u"p1", u"p2", u"p3"};
    for (int i = 0; i < 4; ++i) container->AddParameterInput(names[i], 0.0f, &parameters[i]);
    static const char16_t* const inputs[] = {u"in", u"in1", u"in2", u"in3", u"in4", u"in5", u"in6", u"in7"};
    for (const char16_t* input : inputs) container->AddResourceInput(input, vantFUID(u"texture"));
    container->SetOutputType(vantFUID(u"texture"));
  }
  int Render() override {
    sum = parameters[0] + parameters[1] + parameters[2] + parameters[3];
    return destination ? 0 : 1;
  }
  void SetDestination(vantResource* resource) override { destination = resource; }

private:
  float parameters[4] = {0, 0, 0, 0};
  volatile float sum = 0;
  vantResource* destination = nullptr;
};

class BenchEffectLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(u"benchfx");
    info->alwaysRender = 0;
  }
  vantEffect* CreateEffect(vantRenderer* /*renderer*/) override { return new BenchEffect; }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new BenchEffectLoader; }
