// Small OpenGL helpers for the player and for plugins, which draw with
// OpenGL 3.3 core on the current context. Free of GL headers: names are plain
// 32-bit values.
#pragma once

#include <cstdint>
#include <string>

// Vertex shader that goes with vantDrawFullScreenTriangle: it needs no vertex
// data and hands the fragment shader `in vec2 uv`, 0 to 1 across the viewport
// with (0, 0) at the bottom left.
extern const char* const VANT_FULLSCREEN_VERTEX_SHADER;

// Compiles a vertex and a fragment shader and links them into a program. Returns
// the program name, or 0 with the compiler's or linker's messages in *log (when
// log is not null).
uint32_t vantCompileProgram(const char* vertexSource, const char* fragmentSource, std::string* log);

// Draws one triangle that covers the viewport, with the program, textures and
// states the caller has set (use VANT_FULLSCREEN_VERTEX_SHADER as its vertex
// shader). Keeps the caller's vertex-array binding.
void vantDrawFullScreenTriangle();
