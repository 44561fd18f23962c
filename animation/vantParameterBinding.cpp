/*
 * Forwards value, activity and end-time queries to one owned parameter object that is swapped by
 * type name. SetType builds the object, ReadXML then fills it and the queries read it. A second
 * pointer to the same object, set for splines alone, lets Evaluate do one curve lookup instead of
 * two.
 */
#include "animation/vantParameterBinding.h"

#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantParameterStatic.h"

vantParameterBinding::vantParameterBinding(float defaultValue)
    : parameter(new vantParameterStatic(defaultValue)), type(u"static") {}

vantParameterBinding::~vantParameterBinding() { delete parameter; }

void vantParameterBinding::SetType(const kelString& name) {
  type = name;
  delete parameter;
  // Both pointers are cleared because `spline` names the object just deleted, and an unknown name
  // assigns neither.
  parameter = nullptr;
  spline = nullptr;
  if (name == kelString(u"static"))
    parameter = new vantParameterStatic(0.0f);
  else if (name == kelString(u"simplespline"))
    parameter = spline = new vantParameterSimpleSpline();
}

void vantParameterBinding::ReadXML(kelXMLNode element) {
  if (parameter) parameter->ReadXML(element);
}

float vantParameterBinding::GetValue(float time) const { return parameter ? parameter->GetValue(time) : 0.0f; }

bool vantParameterBinding::IsActive(float time) const { return parameter && parameter->IsActive(time); }

int vantParameterBinding::GetEndTime() const { return parameter ? parameter->GetEndTime() : 0; }

float vantParameterBinding::Evaluate(float time, bool* active) const {
  if (!parameter) {
    *active = false;
    return 0.0f;
  }
  if (spline) return spline->Evaluate(time, active);
  *active = parameter->IsActive(time);
  return parameter->GetValue(time);
}
