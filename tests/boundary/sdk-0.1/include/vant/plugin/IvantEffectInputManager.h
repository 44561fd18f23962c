// IvantEffectInputManager: what an effect sees of its host-side container.
//
// The order of the virtual operations is part of the plugin boundary.
#pragma once

#include "plugin/vantFUID.h"

class vantResource;

class IvantEffectInputManager {
public:
  // Declares a resource input named `name` (surrounding white space removed)
  // expecting a resource of loader type `type`.
  virtual void AddResourceInput(const char16_t* name, vantFUID type) = 0;
  // Declares an animated float parameter: writes `defaultValue` to `*target` at
  // once, and the parameter's current value before every frame from then on.
  virtual void AddParameterInput(const char16_t* name, float defaultValue, float* target) = 0;
  // The resource bound to the input `name` (exact name), or null.
  virtual vantResource* GetInputResource(const char16_t* name) = 0;
  // Names the resource loader that makes the effect's output resource.
  virtual void SetOutputType(vantFUID type) = 0;
  virtual ~IvantEffectInputManager() {}
};
