// sample.blur: one pass of a separable Gaussian blur that also serves as a
// glow: it reads one input, keeps what is brighter than a threshold, blurs it
// along one direction and writes the result. Two passes (horizontal, then
// vertical) make a full blur; run them at a reduced output size for a wide,
// cheap glow.
// Input:
//   source      the picture to blur
// Parameters:
//   directionx, directiony  the blur direction (1, 0 horizontal; 0, 1 vertical)
//   radius      distance between taps in destination pixels (9 taps)
//   threshold   brightness kept below which nothing glows (0 keeps everything)
//   gain        multiplier of the result
#include "app/vantErrorLog.h"
#include "plugin/vantPlugin.h"
#include "samples/plugins/SampleDraw.h"

namespace {

const char* const kFragment = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform vec2 resolution;
uniform sampler2D source;
uniform float directionx, directiony, radius, threshold, gain;

void main() {
  vec2 step = vec2(directionx, directiony) * radius / max(resolution, vec2(1.0));
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int i = -4; i <= 4; ++i) {
    float w = exp(-float(i * i) / 8.0);
    vec3 c = texture(source, clamp(uv + step * float(i), 0.0, 1.0)).rgb;
    sum += max(c - vec3(threshold), vec3(0.0)) * w;
    total += w;
  }
  color = vec4(sum / total * gain, 1.0);
}
)";

class Blur : public vantEffect {
public:
  explicit Blur(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddResourceInput(u"source", vantFUID(u"texture"));
    container->AddParameterInput(u"directionx", 1.0f, &directionX);
    container->AddParameterInput(u"directiony", 0.0f, &directionY);
    container->AddParameterInput(u"radius", 2.0f, &radius);
    container->AddParameterInput(u"threshold", 0.0f, &threshold);
    container->AddParameterInput(u"gain", 1.0f, &gain);
    container->SetOutputType(vantFUID(u"texture"));
  }

  int Initialize() override {
    program = SampleBuildProgram(u"sample.blur", kFragment);
    return program ? 0 : 1;
  }

  bool FinalizeResources(IvantEffectInputManager* container) override {
    source = container->GetInputResource(u"source");
    if (!vantIsTexture(source)) {
      ReportError(g_ErrorLog, u"[sample.blur] The input 'source' needs a texture");
      return false;
    }
    return true;
  }

  void Release() override { SampleDeleteProgram(&program); }

  void SetDestination(vantResource* target) override { destination = target; }

  int Render() override {
    SamplePass pass;
    if (!pass.Begin(destination, program)) return 1;
    pass.SetResolution(program);
    SampleUniformInt(program, "source", 0);
    vantBindTexture(renderer, 0, source);
    SampleUniform(program, "directionx", directionX);
    SampleUniform(program, "directiony", directionY);
    SampleUniform(program, "radius", radius);
    SampleUniform(program, "threshold", threshold);
    SampleUniform(program, "gain", gain);
    pass.Draw();
    pass.End();
    return 0;
  }

private:
  vantRenderer* renderer;
  float directionX = 1.0f, directionY = 0.0f, radius = 2.0f, threshold = 0.0f, gain = 1.0f;
  uint32_t program = 0;
  vantResource* source = nullptr;
  vantResource* destination = nullptr;
};

class BlurLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(u"sample.blur"); }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Blur(renderer); }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int) { return nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) { return index == 0 ? new BlurLoader : nullptr; }
