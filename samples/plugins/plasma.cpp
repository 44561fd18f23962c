// sample.plasma: a procedural plasma. Every value comes from its parameters:
//   phase       drives the motion (animate it over time; its slope is the speed)
//   hue         shifts the colour palette (0 to 1 is one turn)
//   zoom        scale of the pattern (1 shows about one wave across the height)
//   warp        strength of the ripples from the centre
//   pulse       flash added on top (key it to the beat)
//   brightness  overall level (0 black, 1 normal)
#include "plugin/vantPlugin.h"
#include "samples/plugins/SampleDraw.h"

namespace {

const char* const kFragment = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform vec2 resolution;
uniform float phase, hue, zoom, warp, pulse, brightness;

vec3 palette(float t) {
  return 0.5 + 0.5 * cos(6.28318 * (t + hue + vec3(0.0, 0.12, 0.25)));
}

void main() {
  vec2 p = (uv - 0.5) * vec2(resolution.x / max(resolution.y, 1.0), 1.0) * zoom * 9.0;
  float t = phase;
  float v = sin(p.x + t);
  v += sin((p.y + t) * 0.7);
  v += sin((p.x + p.y) * 0.6 + t * 1.3);
  vec2 c = p + vec2(sin(t * 0.31) * 3.0, cos(t * 0.23) * 3.0);
  v += sin(sqrt(dot(c, c) + 1.0) - t * 2.0);
  v += warp * sin(length(p) * 1.5 - t * 3.0);
  vec3 col = palette(v * 0.2 + t * 0.03);
  col = col * (0.65 + 0.45 * pulse) + pulse * 0.08;
  color = vec4(col * brightness, 1.0);
}
)";

class Plasma : public vantEffect {
public:
  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddParameterInput(u"phase", 0.0f, &phase);
    container->AddParameterInput(u"hue", 0.0f, &hue);
    container->AddParameterInput(u"zoom", 1.0f, &zoom);
    container->AddParameterInput(u"warp", 0.5f, &warp);
    container->AddParameterInput(u"pulse", 0.0f, &pulse);
    container->AddParameterInput(u"brightness", 1.0f, &brightness);
    container->SetOutputType(vantFUID(u"texture"));
  }

  int Initialize() override {
    program = SampleBuildProgram(u"sample.plasma", kFragment);
    return program ? 0 : 1;
  }

  void Release() override { SampleDeleteProgram(&program); }

  void SetDestination(vantResource* target) override { destination = target; }

  int Render() override {
    SamplePass pass;
    if (!pass.Begin(destination, program)) return 1;
    pass.SetResolution(program);
    SampleUniform(program, "phase", phase);
    SampleUniform(program, "hue", hue);
    SampleUniform(program, "zoom", zoom);
    SampleUniform(program, "warp", warp);
    SampleUniform(program, "pulse", pulse);
    SampleUniform(program, "brightness", brightness);
    pass.Draw();
    pass.End();
    return 0;
  }

private:
  float phase = 0.0f, hue = 0.0f, zoom = 1.0f, warp = 0.5f, pulse = 0.0f, brightness = 1.0f;
  uint32_t program = 0;
  vantResource* destination = nullptr;
};

class PlasmaLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(u"sample.plasma"); }
  vantEffect* CreateEffect(vantRenderer*) override { return new Plasma; }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int) { return nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) { return index == 0 ? new PlasmaLoader : nullptr; }
