// sample.image: draws a texture input (an image from the archive) over an
// optional background input.
// Inputs:
//   image       the picture; its alpha channel is honoured
//   background  drawn first (black when nothing is bound)
// Parameters:
//   alpha       opacity of the picture (0 to 1)
//   scale       height of the picture as a share of the destination's height
//   angle       rotation in turns (1 is a full turn)
//   x, y        offset of the centre from the middle, in shares of the height
#include "app/vantErrorLog.h"
#include "plugin/vantPlugin.h"
#include "resources/Texture.h"
#include "samples/plugins/SampleDraw.h"

namespace {

// Places a picture over a background by working backwards: for each destination pixel the shader
// undoes the offset, rotation, scale and picture aspect to find the point to sample, and points
// outside the picture stay transparent. FinalizeResources settles which textures are used, and
// Render sends them with the animated members and both sizes. The sizes keep the picture
// undistorted whatever the shape of the destination.
const char* const kFragment = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform vec2 resolution;
uniform vec2 imageSize;
uniform sampler2D image;
uniform sampler2D background;
uniform int hasBackground;
uniform float alpha, scale, angle, x, y;

void main() {
  vec3 base = hasBackground == 1 ? texture(background, uv).rgb : vec3(0.0);
  float aspect = resolution.x / max(resolution.y, 1.0);
  vec2 p = (uv - 0.5) * vec2(aspect, 1.0) - vec2(x, y);
  float a = -angle * 6.28318;
  p = mat2(cos(a), sin(a), -sin(a), cos(a)) * p;
  vec2 q = p / max(scale, 0.0001);
  q.x /= imageSize.x / max(imageSize.y, 1.0);
  vec2 st = q + 0.5;
  vec4 picture = vec4(0.0);
  if (st.x >= 0.0 && st.x <= 1.0 && st.y >= 0.0 && st.y <= 1.0)
    picture = texture(image, st);
  color = vec4(mix(base, picture.rgb, clamp(picture.a * alpha, 0.0, 1.0)), 1.0);
}
)";

class Image : public vantEffect {
public:
  explicit Image(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddResourceInput(u"image", vantFUID(u"texture"));
    container->AddResourceInput(u"background", vantFUID(u"texture"));
    container->AddParameterInput(u"alpha", 1.0f, &alpha);
    // On a 2000x1000 destination a square picture at 0.5 is 500 pixels high and wide: at uv.x
    // 0.625 the centred x is 0.125 * 2 = 0.25, divided by 0.5 and shifted by 0.5 it is 1, the
    // right edge. The shader raises values below 0.0001 to that, so 0 does not divide by zero.
    container->AddParameterInput(u"scale", 0.5f, &scale);
    container->AddParameterInput(u"angle", 0.0f, &angle);
    container->AddParameterInput(u"x", 0.0f, &x);
    container->AddParameterInput(u"y", 0.0f, &y);
    container->SetOutputType(vantFUID(u"texture"));
  }

  int Initialize() override {
    program = SampleBuildProgram(u"sample.image", kFragment);
    return program ? 0 : 1;
  }

  bool FinalizeResources(IvantEffectInputManager* container) override {
    image = container->GetInputResource(u"image");
    background = container->GetInputResource(u"background");
    // Unlike the background, the picture is required. The refused pointer stays in the member, so
    // Render must not follow a false return.
    if (!vantIsTexture(image)) {
      ReportError(g_ErrorLog, u"[sample.image] The input 'image' needs a texture");
      return false;
    }
    // An unsuitable background counts as none and is drawn black.
    if (background && !vantIsTexture(background)) background = nullptr;
    return true;
  }

  void Release() override { SampleDeleteProgram(&program); }

  void SetDestination(vantResource* target) override { destination = target; }

  int Render() override {
    SamplePass pass;
    if (!pass.Begin(destination, program)) return 1;
    // The cast is unchecked and relies on FinalizeResources having accepted the input as a
    // texture.
    Texture* picture = static_cast<Texture*>(image);
    // Needs the viewport size that Begin has just stored.
    pass.SetResolution(program);
    SampleUniformInt(program, "image", 0);
    SampleUniformInt(program, "background", 1);
    SampleUniformInt(program, "hasBackground", background ? 1 : 0);
    vantBindTexture(renderer, 0, image);
    vantBindTexture(renderer, 1, background);
    // Multiplied by the picture's own alpha and clamped: 0.5 in the picture and 0.5 here give a
    // quarter picture over three quarters background.
    SampleUniform(program, "alpha", alpha);
    SampleUniform(program, "scale", scale);
    // The shader turns the sampling point by the negated angle, so the picture itself turns
    // counter-clockwise; 0.25 brings its right side to the top.
    SampleUniform(program, "angle", angle);
    SampleUniform(program, "x", x);
    SampleUniform(program, "y", y);
    // Only the ratio matters: 200x100 and 400x200 pictures are drawn equally large, twice as wide
    // as high.
    SampleUniform2(program, "imageSize", static_cast<float>(picture->sourceWidth),
                   static_cast<float>(picture->sourceHeight));
    pass.Draw();
    pass.End();
    return 0;
  }

private:
  vantRenderer* renderer;
  float alpha = 1.0f, scale = 0.5f, angle = 0.0f, x = 0.0f, y = 0.0f;
  uint32_t program = 0;
  vantResource* image = nullptr;
  vantResource* background = nullptr;
  vantResource* destination = nullptr;
};

class ImageLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(u"sample.image"); }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Image(renderer); }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 0; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int) { return nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) { return index == 0 ? new ImageLoader : nullptr; }
