// A plugin written against the plugin SDK 0.1 (sdk-0.1/), built once against
// those frozen headers and once against today's, and played by today's player.
//
// It draws five bands, each coloured by values it can only have read right when
// the host and the plugin agree on the boundary: fields of the resources, the
// renderer and the render target read in place, table entries of the loaders,
// the effect, its container, the demo, the device and the render targets, and
// the records the inline templates build for libvant (dictionaries, format and
// scan arguments). tests/boundary/FrozenPluginTest.cpp knows the colours.
#include <epoxy/gl.h>

#include <string>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "platform/gfx/vantGLHelpers.h"
#include "platform/gfx/vantGfxDevice.h"
#include "plugin/vantDraw.h"
#include "plugin/vantPlugin.h"
#include "resources/RenderTarget.h"
#include "resources/Texture.h"
#include "resources/vantRenderTarget2D.h"

namespace {

// A colour read from a text file of the archive: "red green blue".
class Swatch : public vantResource {
public:
  explicit Swatch(const char* file) : vantResource(kelString(kelUTF8ToUTF16(file).c_str())) {}
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, u"frozen.swatch"); }
  int red = 0, green = 0, blue = 0;
};

class SwatchLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override {
    info->id = vantFUID(u"frozen.swatch");
    // Filled here with the template's inline code, freed by the host's.
    info->fileTypes.Set(kelString(u"*.swatch"), kelString(u"Swatch"));
    info->commands.Set(1, kelString(u"&Reload"));
  }
  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* /*renderer*/) override {
    kelZABLibrary* archive = demo->GetArchive();
    const int size = archive->GetEntrySize(name);
    if (size <= 0) {
      ReportError(*demo->GetErrorLog(), "[frozen] No swatch '%s'", name);
      return nullptr;
    }
    std::string text(size + 1, '\0');
    archive->ReadEntry(name, &text[0]);
    Swatch* swatch = new Swatch(name);
    if (ScanBytes(text.c_str(), "%d %d %d", &swatch->red, &swatch->green, &swatch->blue) != 3) {
      ReportError(*demo->GetErrorLog(), u"[frozen] Swatch '%s' is not three numbers", kelUTF8ToUTF16(name));
      delete swatch;
      return nullptr;
    }
    return swatch;
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override { return nullptr; }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override { return nullptr; }
  bool DestroyResource(vantResource* /*resource*/, vantRenderer* /*renderer*/) override { return true; }
  void WriteDescription(vantResource* /*resource*/, kelXMLNode /*element*/) override {}
  void ExecuteCommand(vantResource* /*resource*/, vantRenderer* /*renderer*/, int /*command*/) override {}
};

const char* const kPictureShader = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform sampler2D image;
void main() { color = vec4(texture(image, uv).rgb, 1.0); }
)";

int Byte(float value) { return value <= 0 ? 0 : value >= 1 ? 255 : static_cast<int>(value * 255.0f + 0.5f); }

std::u16string TypeName(vantResource* resource) {
  char16_t buffer[vantResource::kTypeNameUnits + 1] = {};
  return resource ? resource->GetTypeName(buffer) : u"";
}

class Bands : public vantEffect {
public:
  explicit Bands(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddParameterInput(u"level", 0.0f, &level);
    container->AddResourceInput(u"swatch", vantFUID(u"frozen.swatch"));
    container->AddResourceInput(u"image", vantFUID(u"texture"));
  }
  int Initialize() override {
    std::string log;
    program = vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER, kPictureShader, &log);
    if (!program) ReportError(g_ErrorLog, "[frozen] Unable to compile shader: " + log);
    return program ? 0 : 1;
  }
  bool FinalizeResources(IvantEffectInputManager* container) override {
    if (TypeName(container->GetInputResource(u"swatch")) != u"frozen.swatch") return false;
    swatch = static_cast<Swatch*>(container->GetInputResource(u"swatch"));
    image = container->GetInputResource(u"image");
    return vantIsTexture(image);
  }
  void SetDestination(vantResource* target) override { destination = target; }
  int Render() override {
    int width = 0, height = 0;
    if (!vantBindDestination(destination, &width, &height)) return 1;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int band = viewport[2] / 5;

    // 2: the picture, sampled.
    vantBindTexture(renderer, 0, image);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    vantDrawFullScreenTriangle();
    glUseProgram(0);

    // The other four: flat colours over the picture.
    GLint scissor[4];
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    auto fill = [&](int index, int red, int green, int blue) {
      glScissor(viewport[0] + index * band, viewport[1], band, viewport[3]);
      glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    };
    // 0: the swatch's fields, read from the archive through the demo.
    fill(0, swatch->red, swatch->green, swatch->blue);
    // 1: the picture's fields, and the animated parameter.
    const Texture* picture = static_cast<const Texture*>(image);
    fill(1, picture->width, picture->height, Byte(level));
    // 3: the renderer's fields and what its device says of the viewport.
    const vantGfxViewport drawn = renderer->GetDevice()->GetViewport();
    fill(3, renderer->GetWidth() == width ? drawn.width : 0, renderer->GetHeight() == height ? drawn.height : 0,
         renderer->GetContentWidth() / 10);
    // 4: the destination's render target, through its table and its fields.
    const RenderTarget* target = static_cast<const RenderTarget*>(destination);
    vantRenderTarget2D* surface = static_cast<vantRenderTarget2D*>(target->renderTarget);
    fill(4, surface->GetKind() * 60, surface->GetWidth() == width ? surface->GetHeight() : 0,
         target->clearOnFrameStart ? 0 : target->sourceWidth);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (!scissorOn) glDisable(GL_SCISSOR_TEST);
    return 0;
  }
  void Release() override {
    if (program) glDeleteProgram(program);
    program = 0;
  }

  vantRenderer* renderer;
  float level = 0.0f;
  Swatch* swatch = nullptr;
  vantResource* image = nullptr;
  vantResource* destination = nullptr;
  GLuint program = 0;
};

class BandsLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(u"frozen.bands");
    info->alwaysRender = 1;
  }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Bands(renderer); }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new SwatchLoader; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new BandsLoader; }
