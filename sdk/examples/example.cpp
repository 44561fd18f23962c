// The plugin of sdk/README.md: a resource loader for text notes and a "fade"
// effect that draws its image input into the destination at an animated alpha.
// The guide's code blocks are cut from this file (tests/plugin_guide checks
// that they still are), and the tests build it and draw with it.
// guide: includes
#include <epoxy/gl.h>  // OpenGL 3.3 core, through the loader the player uses

#include <string>

#include "app/vantErrorLog.h"            // ReportError, g_ErrorLog
#include "foundation/kelUTF8.h"          // kelUTF8ToUTF16, kelUTF16ToUTF8
#include "foundation/kelXMLNode.h"       // the description's elements
#include "foundation/kelZABLibrary.h"    // reading archive files
#include "platform/gfx/vantGLHelpers.h"  // vantCompileProgram, vantDrawFullScreenTriangle
#include "plugin/vantDraw.h"             // vantBindDestination, vantBindTexture
#include "plugin/vantPlugin.h"           // every plugin interface and VANT_PLUGIN_EXPORT
#include "resources/vantResource.h"      // the resource base class
// end

namespace {

// guide: note
class Note : public vantResource {
public:
  explicit Note(const char* file) : vantResource(kelString(kelUTF8ToUTF16(file).c_str())) {}
  char16_t* GetTypeName(char16_t* buffer) override { return CopyTypeName(buffer, u"note"); }
  std::string text;
};

class NoteLoader : public vantResourceLoader {
public:
  void GetInfo(VANT_RESOURCELOADERINFO* info) override { info->id = vantFUID(u"note"); }
  vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* /*renderer*/) override {
    kelZABLibrary* archive = demo->GetArchive();
    const int size = archive->GetEntrySize(name);  // -1: no such file
    if (size < 0) {
      ReportError(*demo->GetErrorLog(), "[note] No such note: '%s'", name);  // UTF-8 or UTF-16 text
      return nullptr;                                                        // the player adds its own line
    }
    Note* note = new Note(name);
    note->text.resize(size + 1);
    archive->ReadEntry(name, &note->text[0]);
    note->text.resize(size);
    return note;
  }
  vantResource* CreateFromDescription(kelXMLNode /*element*/, vantRenderer* /*renderer*/) override { return nullptr; }
  vantResource* CreateDefault(vantRenderer* /*renderer*/) override { return nullptr; }
  bool DestroyResource(vantResource* /*resource*/, vantRenderer* /*renderer*/) override { return true; }
  void WriteDescription(vantResource* /*resource*/, kelXMLNode /*element*/) override {}
  void ExecuteCommand(vantResource* /*resource*/, vantRenderer* /*renderer*/, int /*command*/) override {}
};
// end

// guide: fade
const char* const kFadeShader = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform sampler2D image;
uniform float alpha;
void main() { color = vec4(texture(image, uv).rgb * alpha, 1.0); }
)";

class Fade : public vantEffect {
public:
  explicit Fade(vantRenderer* owner) : renderer(owner) {}

  void DeclareInputs(IvantEffectInputManager* container) override {
    container->AddParameterInput(u"alpha", 1.0f, &alpha);  // animated float, default 1
    container->AddResourceInput(u"image", vantFUID(u"texture"));
    container->SetOutputType(vantFUID(u"texture"));  // output made by that loader
  }
  int Initialize() override {  // 1 means failure
    std::string log;
    program = vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER, kFadeShader, &log);
    if (!program) ReportError(g_ErrorLog, "[fade] Unable to compile shader: " + log);
    return program ? 0 : 1;
  }
  bool FinalizeResources(IvantEffectInputManager* container) override {
    image = container->GetInputResource(u"image");  // null when nothing is bound
    return vantIsTexture(image);
  }
  void SetDestination(vantResource* target) override { destination = target; }
  int Render() override {
    if (!vantBindDestination(destination)) return 1;  // binds it and sets its viewport
    vantBindTexture(renderer, 0, image);              // texture unit 0
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glUniform1f(glGetUniformLocation(program, "alpha"), alpha);
    vantDrawFullScreenTriangle();
    glUseProgram(0);
    return 0;
  }
  void Release() override {  // free GL objects here
    if (program) glDeleteProgram(program);
    program = 0;
  }

  vantRenderer* renderer;
  float alpha = 1.0f;
  vantResource* image = nullptr;
  vantResource* destination = nullptr;
  GLuint program = 0;
};

class FadeLoader : public vantEffectLoader {
public:
  void GetInfo(VANT_EFFECTLOADERINFO* info) override {
    info->id = vantFUID(u"fade");
    info->alwaysRender = 0;  // 1: render in every frame, not only when something changed
  }
  vantEffect* CreateEffect(vantRenderer* renderer) override { return new Fade(renderer); }
};
// end

}  // namespace

// guide: exports
VANT_PLUGIN_EXPORT int GetRuntimeVersion() { return VANT_RUNTIME_VERSION; }  // must be 1
VANT_PLUGIN_EXPORT int GetNumberOfResourceLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantResourceLoader* LoadResourceLoader(int /*index*/) { return new NoteLoader; }
VANT_PLUGIN_EXPORT int GetNumberOfEffectLoaders() { return 1; }
VANT_PLUGIN_EXPORT vantEffectLoader* LoadEffectLoader(int /*index*/) { return new FadeLoader; }
// end
