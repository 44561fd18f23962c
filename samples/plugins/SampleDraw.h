// Drawing helpers shared by the sample effects: building shader programs and a
// plain full-screen pass (no depth test, no blending) into the destination that
// is restored afterwards. Binding the destination and the input textures is the
// SDK's (plugin/vantDraw.h).
#pragma once

#include <cstdint>

#include "plugin/vantDraw.h"

class vantRenderer;
class vantResource;

// Builds a program from VANT_FULLSCREEN_VERTEX_SHADER and `fragmentSource`.
// Returns 0 and reports "[<effect>] Unable to compile shader: <log>" into the
// error log when it fails.
uint32_t SampleBuildProgram(const char16_t* effect, const char* fragmentSource);

// Deletes a program made by SampleBuildProgram (0 is ignored) and zeroes it.
void SampleDeleteProgram(uint32_t* program);

// Sets a float or an integer (sampler) uniform of the program in use; names
// the program does not have are ignored.
void SampleUniform(uint32_t program, const char* name, float value);
void SampleUniformInt(uint32_t program, const char* name, int value);
void SampleUniform2(uint32_t program, const char* name, float x, float y);

// One full-screen pass into a destination resource (a render-target resource:
// the screen, a dynamic or an effect output). Begin binds the target with its
// viewport, turns depth testing and blending off and uses `program`; it returns
// false and does nothing when the destination cannot be drawn into. End puts
// back what Begin changed.
class SamplePass {
public:
  bool Begin(vantResource* destination, uint32_t program);
  // Sets the uniform `resolution` of the bound program to the viewport's size.
  void SetResolution(uint32_t program) const;
  // Draws the full-screen triangle.
  void Draw() const;
  void End();

  int viewportWidth = 0;
  int viewportHeight = 0;

private:
  bool active = false;
  bool depthTest = false;
  bool blend = false;
  int32_t oldProgram = 0;
};
