// vantParameter: a float input of an effect, evaluated at a demo time in ms.
//
// The order of the virtual operations is part of the binary layout that plugin
// code may see; keep it as it is.
#pragma once

#include "foundation/kelXMLNode.h"

class vantParameter {
public:
  virtual ~vantParameter() {}

  // Fills the parameter from its `parameter` element of the demo description.
  virtual void ReadXML(kelXMLNode element) = 0;
  // Appends `type` and the parameter's data to `element`; always true.
  virtual bool WriteXML(kelXMLNode element) = 0;
  // True when the value is animated at `time` (the effect must render then).
  virtual bool IsActive(float time) = 0;
  // True for kinds whose value can change over time.
  virtual bool IsAnimated() = 0;
  // The value at `time` in ms. Allocates nothing.
  virtual float GetValue(float time) = 0;
  // The last ms at which the value is animated; 0 for constant kinds.
  virtual int GetEndTime() = 0;
};
