/*
 * Gives the sample effects their shared OpenGL steps: building a program, setting uniforms and
 * drawing one full-screen pass. A pass runs Begin, then the uniforms, Draw and End; Begin saves
 * the depth-test, blend and program state that End puts back. The active flag links them, so after
 * a failed Begin both Draw and End do nothing.
 */
#include "samples/plugins/SampleDraw.h"

#include <epoxy/gl.h>

#include <string>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"
#include "platform/gfx/vantGLHelpers.h"
#include "plugin/vantDraw.h"

namespace {

// The log of a failed compile on one line, so each report stays one line of the log.
std::u16string OneLine(const std::string& log) {
  std::string text;
  for (char c : log) {
    // Dropping the carriage return makes "a\r\nb" come out as "a b", with one space.
    if (c == '\r') continue;
    text += c == '\n' ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) text = "no compiler output";
  return kelUTF8ToUTF16(text.c_str());
}

}  // namespace

uint32_t SampleBuildProgram(const char16_t* effect, const char* fragmentSource) {
  std::string log;
  const uint32_t program = vantCompileProgram(VANT_FULLSCREEN_VERTEX_SHADER, fragmentSource, &log);
  if (!program) {
    const std::u16string line = OneLine(log);
    ReportError(g_ErrorLog, u"[%s] Unable to compile shader: %s", effect, line.c_str());
  }
  return program;
}

void SampleDeleteProgram(uint32_t* program) {
  if (program && *program) {
    glDeleteProgram(*program);
    *program = 0;
  }
}

void SampleUniform(uint32_t program, const char* name, float value) {
  // The location is -1 when the linked program has no active uniform of that name, and the value
  // is then skipped. glUniform calls write to the program in use, so this one must already be
  // current, as it is after Begin.
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniform1f(location, value);
}

void SampleUniformInt(uint32_t program, const char* name, int value) {
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniform1i(location, value);
}

void SampleUniform2(uint32_t program, const char* name, float x, float y) {
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) glUniform2f(location, x, y);
}

bool SamplePass::Begin(vantResource* destination, uint32_t program) {
  active = false;
  if (!program || !vantBindDestination(destination, &viewportWidth, &viewportHeight)) return false;
  depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
  blend = glIsEnabled(GL_BLEND) == GL_TRUE;
  glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glUseProgram(program);
  active = true;
  return true;
}

void SamplePass::SetResolution(uint32_t program) const {
  const GLint location = glGetUniformLocation(program, "resolution");
  if (location >= 0) glUniform2f(location, static_cast<float>(viewportWidth), static_cast<float>(viewportHeight));
}

void SamplePass::Draw() const {
  if (active) vantDrawFullScreenTriangle();
}

void SamplePass::End() {
  if (!active) return;
  glUseProgram(static_cast<GLuint>(oldProgram));
  // Begin switched both tests off, so only those that were on before need enabling again.
  if (depthTest) glEnable(GL_DEPTH_TEST);
  if (blend) glEnable(GL_BLEND);
  active = false;
}
