// sample.blend: combines two inputs by an animated amount.
// Inputs:
//   a, b        the two pictures (black where nothing is bound)
// Parameters:
//   amount      how much of b (0 only a, 1 fully b)
//   mode        0 crossfade, 1 add b, 2 screen, 3 multiply (rounded to the nearest)
//   brightness  multiplier of the result (fade to black at 0)
#include "plugin/vantPlugin.h"
#include "samples/plugins/SampleDraw.h"

namespace {

// Each draw mixes two optional textures in one full-screen pass. The loader handed out at the end
// creates the effect, which registers its inputs and the addresses of its float members, compiles
// this shader in Initialize and picks up the textures in FinalizeResources. Render passes the
// current members and textures to the shader, so the program and the destination must be set
// before it.
const char* const kFragment = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform sampler2D a;
uniform sampler2D b;
uniform int hasA, hasB;
uniform float amount, mode, brightness;

void main() {
  vec3 ca = hasA == 1 ? texture(a, uv).rgb : vec3(0.0);
  vec3 cb = hasB == 1 ? texture(b, uv).rgb : vec3(0.0);
  int m = int(floor(mode + 0.5));
  vec3 c;
  if (m == 1) c = ca + cb * amount;
  else if (m == 2) c = mix(ca, 1.0 - (1.0 - clamp(ca, 0.0, 1.0)) * (1.0 - clamp(cb, 0.0, 1.0)), amount);
  else if (m == 3) c = mix(ca, ca * cb, amount);
  else c = mix(ca, cb, amount);
  color = vec4(c * brightness, 1.0);
}
)";

class Blend : public vantEffect {
public:
  explicit Blend(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddResourceInput(u"a", vantFUID(u"texture"));
    container->AddResourceInput(u"b", vantFUID(u"texture"));
    container->AddParameterInput(u"amount", 0.5f, &amount);
    // A float that the shader turns into a whole number with floor(mode + 0.5): 1.4 gives 1 and
    // 1.5 gives 2. Any result other than 1, 2 or 3 crossfades.
    container->AddParameterInput(u"mode", 0.0f, &mode);
    container->AddParameterInput(u"brightness", 1.0f, &brightness);
    container->SetOutputType(vantFUID(u"texture"));
  }

  int Initialize() override {
    program = SampleBuildProgram(u"sample.blend", kFragment);
    return program ? 0 : 1;
  }

  bool FinalizeResources(IvantEffectInputManager* container) override {
    inputA = container->GetInputResource(u"a");
    inputB = container->GetInputResource(u"b");
    // A missing or unsuitable input is no error: it becomes null, Render sets its has flag to 0
    // and the shader uses black instead of sampling.
    if (!vantIsTexture(inputA)) inputA = nullptr;
    if (!vantIsTexture(inputB)) inputB = nullptr;
    return true;
  }

  void Release() override { SampleDeleteProgram(&program); }

  void SetDestination(vantResource* target) override { destination = target; }

  int Render() override {
    SamplePass pass;
    // A failed Begin has changed nothing, so End is not needed. The uniforms must come after
    // Begin, because they go to the program in use.
    if (!pass.Begin(destination, program)) return 1;
    SampleUniformInt(program, "a", 0);
    SampleUniformInt(program, "b", 1);
    SampleUniformInt(program, "hasA", inputA ? 1 : 0);
    SampleUniformInt(program, "hasB", inputB ? 1 : 0);
    vantBindTexture(renderer, 0, inputA);
    vantBindTexture(renderer, 1, inputB);
    // With a and b both 0.5 and amount 0.5, crossfade gives 0.5, add 0.75, screen 0.625 and
    // multiply 0.375, before brightness.
    SampleUniform(program, "amount", amount);
    SampleUniform(program, "mode", mode);
    SampleUniform(program, "brightness", brightness);
    pass.Draw();
    pass.End();
    return 0;
  }

private:
  vantRenderer* renderer;
  float amount = 0.5f, mode = 0.0f, brightness = 1.0f;
  uint32_t program = 0;
  vantResource* inputA = nullptr;
  vantResource* inputB = nullptr;
  vantResource* destination = nullptr;
};

class BlendLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(u"sample.blend"); }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Blend(renderer); }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int) { return nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
// Index 0 is the only valid one, matching the count of 1 above.
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) { return index == 0 ? new BlendLoader : nullptr; }
