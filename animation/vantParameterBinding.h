// vantParameterBinding: owns the parameter object behind one declared effect
// parameter, and the type name it was made from.
#pragma once

#include "animation/vantParameter.h"
#include "foundation/kelString.h"

class vantParameterSimpleSpline;

class vantParameterBinding {
public:
  // Type "static" holding a vantParameterStatic with `defaultValue`.
  explicit vantParameterBinding(float defaultValue);
  ~vantParameterBinding();
  vantParameterBinding(const vantParameterBinding&) = delete;
  vantParameterBinding& operator=(const vantParameterBinding&) = delete;

  // Replaces the parameter object by a new one of the named kind: "static"
  // (value 0), "simplespline" (no clips); any other name leaves none.
  void SetType(const kelString& type);

  // The current parameter object; null after SetType with an unknown name.
  vantParameter* GetParameter() const { return parameter; }
  const kelString& GetType() const { return type; }
  // The parameter object when it is a spline, or null.
  vantParameterSimpleSpline* GetSpline() const { return spline; }

  // The parameter's operations; without a parameter object ReadXML does
  // nothing, the value is 0, it is never active and its end time is 0.
  void ReadXML(kelXMLNode element);
  float GetValue(float time) const;
  // GetValue and IsActive at once.
  float Evaluate(float time, bool* active) const;
  bool IsActive(float time) const;
  int GetEndTime() const;

private:
  vantParameter* parameter;  // owned
  kelString type;
  vantParameterSimpleSpline* spline = nullptr;  // `parameter` when it is a spline
};
