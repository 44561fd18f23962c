/*
 * Holds an animated curve in two forms: owned clip objects, and a packed copy used for evaluation.
 * AddClip feeds both, so ReadXML and ReplaceClips go through it to keep them in step. GetValue and
 * IsActive ask the packed form alone, while GetEndTime and WriteXML walk the owned clips.
 */
#include "animation/vantParameterSimpleSpline.h"

#include <cstdint>

#include "foundation/kelText.h"

namespace {

// Names of the curve codes 0 to 4 in the description.
const char16_t* const INTERPOLATION_NAMES[] = {u"hold", u"linear", u"fast", u"slow", u"smooth"};

// Code of an interpolation name; anything but the four curve names holds.
int InterpolationCode(const char16_t* name) {
  for (int code = VANT_INTERPOLATION_LINEAR; code <= VANT_INTERPOLATION_SMOOTH; ++code) {
    const char16_t* a = name;
    const char16_t* b = INTERPOLATION_NAMES[code];
    while (*a && *a == *b) ++a, ++b;
    // The scan stops at the first difference or at the end of `a`, so equal characters here mean
    // that both strings ended: "slowly" against "slow" stops at l and the terminator, which is no
    // match.
    if (*a == *b) return code;
  }
  return VANT_INTERPOLATION_HOLD;
}

void AppendInt(kelXMLNode node, const char16_t* name, int value) {
  char16_t text[64];
  if (FormatText(text, 64, u"%d", value) < 0) text[0] = 0;
  node.AppendAttribute(name, text);
}

void AppendFloat(kelXMLNode node, const char16_t* name, float value) {
  char16_t text[64];
  if (FormatText(text, 64, u"%g", static_cast<double>(value)) < 0) text[0] = 0;
  node.AppendAttribute(name, text);
}

// Reads one `clip` element into `clip`. A point's time, value and interpolation
// text repeat those of the point before it when the point lacks them; the first
// point starts from time 0, value 0 and "hold".
void ReadClip(kelXMLNode element, VANT_SPLINECLIP* clip) {
  element.GetAttributeInt(u"start", clip->start);
  element.GetAttributeInt(u"length", clip->length);

  // Declared outside the loop so that each point starts from the one before: after a point with
  // time 0, value 1 and "slow", a point giving just time 500 is stored as 500, 1, slow.
  VANT_SPLINEPOINT point = {0, 0.0f, VANT_INTERPOLATION_HOLD};
  char16_t interpolation[260] = u"hold";
  for (kelXMLNode child = element.GetFirstChild(u"point"); !child.IsEmpty(); child = child.GetNextSibling(u"point")) {
    point.interpolation = VANT_INTERPOLATION_HOLD;
    child.GetAttributeInt(u"time", point.time);
    child.GetAttributeFloat(u"value", point.value);
    child.CopyAttribute(u"interpolation", interpolation, 260);
    point.interpolation = InterpolationCode(interpolation);
    clip->points.Add(point);
  }
}

}  // namespace

vantParameterSimpleSpline::vantParameterSimpleSpline() : rangemin(0.0f), rangemax(1.0f) {}

vantParameterSimpleSpline::~vantParameterSimpleSpline() {
  for (int i = 0; i < clips.GetCount(); ++i) delete clips[i];
}

// The clip is packed as it is at this moment, so its points must be complete before the call.
void vantParameterSimpleSpline::AddClip(VANT_SPLINECLIP* clip) {
  clips.Add(clip);
  pack.AppendClip(&packed, *clip);
}

// The old clips are deleted first, so `replacement` must hold none of them and must not be the
// array GetClips returns.
void vantParameterSimpleSpline::ReplaceClips(const kelArray<VANT_SPLINECLIP*>& replacement) {
  for (int i = 0; i < clips.GetCount(); ++i) delete clips[i];
  clips.Free();
  pack = vantSplinePack();
  pack.Begin(&packed);
  for (int i = 0; i < replacement.GetCount(); ++i) AddClip(replacement[i]);
}

bool vantParameterSimpleSpline::IsActive(float time) {
  bool active;
  pack.EvaluateStepping(packed, time, &active);
  return active;
}

float vantParameterSimpleSpline::GetValue(float time) {
  bool active;
  return pack.EvaluateStepping(packed, time, &active);
}

int vantParameterSimpleSpline::GetEndTime() {
  uint32_t end = 0;
  for (int i = 0; i < clips.GetCount(); ++i) {
    // Start 1000 and length 500 end at 1500. Start -200 and length 100 give -100, which compares
    // as 4294967196 and so beats every non-negative end; the cast on return makes it -100 again.
    const uint32_t clipEnd = static_cast<uint32_t>(vantWrappingAdd(clips[i]->start, clips[i]->length));
    if (clipEnd > end) end = clipEnd;
  }
  return static_cast<int>(end);
}

void vantParameterSimpleSpline::ReadXML(kelXMLNode element) {
  // Sibling steps, not lookups by index: the nested point loop would make
  // every clip lookup start again from the first child.
  for (kelXMLNode child = element.GetFirstChild(u"clip"); !child.IsEmpty(); child = child.GetNextSibling(u"clip")) {
    VANT_SPLINECLIP* clip = new VANT_SPLINECLIP;
    ReadClip(child, clip);
    AddClip(clip);
  }
  // `|=` makes either attribute enough and keeps the flag from an earlier read.
  rangeGiven |= element.GetAttributeFloat(u"rangemin", rangemin);
  rangeGiven |= element.GetAttributeFloat(u"rangemax", rangemax);
}

bool vantParameterSimpleSpline::WriteXML(kelXMLNode element) {
  element.AppendAttribute(u"type", u"simplespline");
  for (int i = 0; i < clips.GetCount(); ++i) {
    const VANT_SPLINECLIP* clip = clips[i];
    kelXMLNode clipNode = element.AppendChild(u"clip");
    AppendInt(clipNode, u"start", clip->start);
    AppendInt(clipNode, u"length", clip->length);
    for (int k = 0; k < clip->points.GetCount(); ++k) {
      const VANT_SPLINEPOINT& point = clip->points[k];
      kelXMLNode pointNode = clipNode.AppendChild(u"point");
      AppendInt(pointNode, u"time", point.time);
      AppendFloat(pointNode, u"value", point.value);
      if (point.interpolation >= VANT_INTERPOLATION_HOLD && point.interpolation <= VANT_INTERPOLATION_SMOOTH)
        pointNode.AppendAttribute(u"interpolation", INTERPOLATION_NAMES[point.interpolation]);
    }
  }
  AppendFloat(element, u"rangemin", rangemin);
  AppendFloat(element, u"rangemax", rangemax);
  return true;
}
