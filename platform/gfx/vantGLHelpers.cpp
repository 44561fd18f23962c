/*
 * Builds GLSL programs from source text and draws a triangle that covers the viewport. The two
 * compile steps append their messages to one caller-supplied log, and a failure at either step or
 * at the link deletes what was made and gives 0. The draw takes its corners from gl_VertexID, so
 * it needs no vertex buffer, but the caller must have a program in use.
 */
#include "platform/gfx/vantGLHelpers.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <vector>

// Vertex IDs 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners land at (-1,-1), (3,-1)
// and (-1,3). Clipping leaves the viewport, with uv running 0 to 1 from its bottom-left corner.
const char* const VANT_FULLSCREEN_VERTEX_SHADER =
    "#version 330 core\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  uv = p;\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

namespace {

GLuint CompileShader(GLenum kind, const char* source, std::string* log) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  if (log) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(length > 0 ? length : 1, 0);
    glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    *log += text.data();
  }
  glDeleteShader(shader);
  return 0;
}

}  // namespace

uint32_t vantCompileProgram(const char* vertexSource, const char* fragmentSource, std::string* log) {
  if (log) log->clear();
  if (!vertexSource || !fragmentSource) return 0;
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource, log);
  if (!vertex) return 0;
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
  if (!fragment) {
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // An attached shader is only marked for deletion here; it goes when the program does.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  if (log) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(length > 0 ? length : 1, 0);
    glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    *log += text.data();
  }
  glDeleteProgram(program);
  return 0;
}

void vantDrawFullScreenTriangle() {
  // A core context draws only with a vertex array bound; one empty array is
  // kept for each context that draws here. Vertex-array objects are not shared
  // between contexts, so the array is remade when the current context changes.
  static SDL_GLContext arrayContext = nullptr;
  static GLuint emptyArray = 0;
  SDL_GLContext current = SDL_GL_GetCurrentContext();
  if (!current) return;
  // The second test also catches the first call, where the name is still 0.
  if (current != arrayContext || !glIsVertexArray(emptyArray)) {
    glGenVertexArrays(1, &emptyArray);
    arrayContext = current;
  }
  GLint oldArray = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldArray);
  glBindVertexArray(emptyArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(oldArray);
}
