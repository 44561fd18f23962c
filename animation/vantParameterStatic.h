// vantParameterStatic: a parameter that holds one constant value.
#pragma once

#include "animation/vantParameter.h"

class vantParameterStatic : public vantParameter {
public:
  explicit vantParameterStatic(float value = 0.0f) : value(value) {}

  // Reads `value` of the first `static` child; without one the value stays.
  void ReadXML(kelXMLNode element) override;
  // Appends type="static" and a `static` child carrying `value` ("%g").
  bool WriteXML(kelXMLNode element) override;
  bool IsActive(float /*time*/) override { return false; }
  bool IsAnimated() override { return false; }
  float GetValue(float /*time*/) override { return value; }
  int GetEndTime() override { return 0; }

  float value;
};
