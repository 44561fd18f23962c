// The GLSL plugin: a resource loader that reads fragment shaders from the
// archive, and an effect that draws with one of them.
//
// Resource loader "sample.glsl": <resource loaderfuid="sample.glsl" file="x.glsl"/>
// makes a resource of type "sample.glsl" holding the file's text: a complete
// GLSL 3.30 core fragment shader that receives `in vec2 uv` (0 to 1 across the
// destination, (0, 0) bottom left) and writes `out vec4 color`.
//
// Effect "sample.shader": draws the shader bound to its input `shader`. It
// sets these uniforms when the shader declares them:
//   vec2 resolution                        the destination's size in pixels
//   float time, beat, param0 .. param3     the effect's parameters of those names
//   texture0, texture1                     the inputs of those names, on texture
//                                          units 0 and 1 (declare sampler2D,
//                                          sampler3D or samplerCube to match)
// Pictures, from files and from render targets alike, have their top at v = 1.
#include <string>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "plugin/vantPlugin.h"
#include "resources/vantResource.h"
#include "samples/plugins/SampleDraw.h"

namespace {

const char16_t* const kSourceType = u"sample.glsl";
// Shader sources beyond this size are refused as damaged.
const int kMaxSourceBytes = 1 << 20;

class GlslSource : public vantResource {
public:
  GlslSource(const char* file, std::string text) : vantResource(kelString(kelUTF8ToUTF16(file).c_str())), source(std::move(text)) {}
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, kSourceType); }

  std::string source;
};

class GlslLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override {
    info->id = vantFUID(kSourceType);
    info->fileTypes.Set(kelString(u"*.glsl;*.frag"), kelString(u"GLSL fragment shader"));
  }

  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer*) override {
    kelZABLibrary* archive = demo->GetArchive();
    const std::u16string wide = kelUTF8ToUTF16(name ? name : "");
    const int size = archive && name ? archive->GetEntrySize(name) : -1;
    if (size <= 0) {
      ReportError(*demo->GetErrorLog(), u"[sample.glsl] No shader source: '%s'", wide.c_str());
      return nullptr;
    }
    if (size > kMaxSourceBytes) {
      ReportError(*demo->GetErrorLog(), u"[sample.glsl] Shader source too large: '%s'", wide.c_str());
      return nullptr;
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (!archive->ReadEntry(name, &text[0])) {
      ReportError(*demo->GetErrorLog(), u"[sample.glsl] Unable to read shader source: '%s'", wide.c_str());
      return nullptr;
    }
    if (text.find('\0') != std::string::npos) {
      ReportError(*demo->GetErrorLog(), u"[sample.glsl] Shader source is not text: '%s'", wide.c_str());
      return nullptr;
    }
    return new GlslSource(name, std::move(text));
  }

  vantResource* CreateFromDescription(kelXMLNode, vantRenderer*) override {
    ReportError(g_ErrorLog, u"[sample.glsl] Shader sources are read from files only");
    return nullptr;
  }
  vantResource* CreateDefault(vantRenderer*) override {
    ReportError(g_ErrorLog, u"[sample.glsl] Shader sources are read from files only");
    return nullptr;
  }
  bool DestroyResource(vantResource*, vantRenderer*) override { return true; }
  void WriteDescription(vantResource*, kelXMLNode) override {}
  void ExecuteCommand(vantResource*, vantRenderer*, int) override {}
};

// The shader text of a "sample.glsl" resource, or null for any other resource.
const std::string* SourceOf(vantResource* resource) {
  if (!resource) return nullptr;
  char16_t type[vantResource::kTypeNameUnits + 1] = {};
  resource->GetTypeName(type);
  type[vantResource::kTypeNameUnits] = 0;
  if (std::u16string(type) != kSourceType) return nullptr;
  GlslSource* source = dynamic_cast<GlslSource*>(resource);
  return source ? &source->source : nullptr;
}

class Shader : public vantEffect {
public:
  explicit Shader(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* manager) override {
    container = manager;
    manager->AddResourceInput(u"shader", vantFUID(kSourceType));
    manager->AddResourceInput(u"texture0", vantFUID(u"texture"));
    manager->AddResourceInput(u"texture1", vantFUID(u"texture"));
    manager->AddParameterInput(u"time", 0.0f, &values[0]);
    manager->AddParameterInput(u"beat", 0.0f, &values[1]);
    manager->AddParameterInput(u"param0", 0.0f, &values[2]);
    manager->AddParameterInput(u"param1", 0.0f, &values[3]);
    manager->AddParameterInput(u"param2", 0.0f, &values[4]);
    manager->AddParameterInput(u"param3", 0.0f, &values[5]);
    manager->SetOutputType(vantFUID(u"texture"));
  }

  // The inputs are bound by now: compiles the shader of the `shader` input.
  int Initialize() override {
    const std::string* source = container ? SourceOf(container->GetInputResource(u"shader")) : nullptr;
    if (!source) {
      ReportError(g_ErrorLog, u"[sample.shader] The input 'shader' needs a 'sample.glsl' resource");
      return 1;
    }
    program = SampleBuildProgram(u"sample.shader", source->c_str());
    return program ? 0 : 1;
  }

  bool FinalizeResources(IvantEffectInputManager* manager) override {
    textures[0] = manager->GetInputResource(u"texture0");
    textures[1] = manager->GetInputResource(u"texture1");
    for (vantResource*& texture : textures)
      if (!vantIsTexture(texture)) texture = nullptr;
    return true;
  }

  void Release() override { SampleDeleteProgram(&program); }

  void SetDestination(vantResource* target) override { destination = target; }

  int Render() override {
    SamplePass pass;
    if (!pass.Begin(destination, program)) return 1;
    pass.SetResolution(program);
    SampleUniformInt(program, "texture0", 0);
    SampleUniformInt(program, "texture1", 1);
    vantBindTexture(renderer, 0, textures[0]);
    vantBindTexture(renderer, 1, textures[1]);
    static const char* const kNames[6] = {"time", "beat", "param0", "param1", "param2", "param3"};
    for (int i = 0; i < 6; ++i) SampleUniform(program, kNames[i], values[i]);
    pass.Draw();
    pass.End();
    return 0;
  }

private:
  vantRenderer* renderer;
  IvantEffectInputManager* container = nullptr;
  float values[6] = {0, 0, 0, 0, 0, 0};
  uint32_t program = 0;
  vantResource* textures[2] = {nullptr, nullptr};
  vantResource* destination = nullptr;
};

class ShaderLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override { info->id = vantFUID(u"sample.shader"); }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Shader(renderer); }
};

}  // namespace

VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int index) { return index == 0 ? new GlslLoader : nullptr; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int index) { return index == 0 ? new ShaderLoader : nullptr; }
