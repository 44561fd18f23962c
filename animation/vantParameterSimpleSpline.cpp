#include "animation/vantParameterSimpleSpline.h"

#include <cmath>
#include <cstdint>

#include "foundation/kelText.h"

namespace {

// Deliberately 3.1415, not pi: the smooth curve is defined with this constant
// (0.49997684 of the step at the middle of a segment, still exactly 1 at its end).
constexpr double SMOOTH_ANGLE = 3.1415;

// Names of the curve codes 0 to 4 in the description.
const char16_t* const INTERPOLATION_NAMES[] = {u"hold", u"linear", u"fast", u"slow", u"smooth"};

// a + b in 32-bit two's complement arithmetic, wrapping instead of overflowing.
int WrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool Covers(const VANT_SPLINECLIP* clip, float time) {
  return static_cast<float>(clip->start) <= time &&
         time < static_cast<float>(WrappingAdd(clip->start, clip->length));
}

// Code of an interpolation name; anything but the four curve names holds.
int InterpolationCode(const char16_t* name) {
  for (int code = VANT_INTERPOLATION_LINEAR; code <= VANT_INTERPOLATION_SMOOTH; ++code) {
    const char16_t* a = name;
    const char16_t* b = INTERPOLATION_NAMES[code];
    while (*a && *a == *b) ++a, ++b;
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

  VANT_SPLINEPOINT point = {0, 0.0f, VANT_INTERPOLATION_HOLD};
  char16_t interpolation[260] = u"hold";
  const int count = element.CountChildren(u"point");
  for (int i = 0; i < count; ++i) {
    kelXMLNode child = element.GetChild(u"point", i);
    point.interpolation = VANT_INTERPOLATION_HOLD;
    child.GetAttributeInt(u"time", point.time);
    child.GetAttributeFloat(u"value", point.value);
    child.CopyAttribute(u"interpolation", interpolation, 260);
    point.interpolation = InterpolationCode(interpolation);
    clip->points.Add(point);
  }
}

}  // namespace

float vantShapeSegment(int code, float f) {
  switch (code) {
    case VANT_INTERPOLATION_LINEAR:
      return f;
    case VANT_INTERPOLATION_FAST:
      return static_cast<float>(std::sqrt(static_cast<double>(f)));  // pow(f, 0.5) for f >= 0
    case VANT_INTERPOLATION_SLOW:
      return static_cast<float>(static_cast<double>(f) * static_cast<double>(f));  // pow(f, 2.0), exact
    case VANT_INTERPOLATION_SMOOTH: {
      const float angle = static_cast<float>(static_cast<double>(f) * SMOOTH_ANGLE);
      const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
      return (1.0f - c) * 0.5f;
    }
    default:
      return 0.0f;
  }
}

vantParameterSimpleSpline::vantParameterSimpleSpline() : rangemin(0.0f), rangemax(1.0f) {}

vantParameterSimpleSpline::~vantParameterSimpleSpline() {
  for (int i = 0; i < clips.GetCount(); ++i) delete clips[i];
}

const VANT_SPLINECLIP* vantParameterSimpleSpline::FindClip(float time) const {
  const int n = clips.GetCount();
  if (orderedState < 0) {
    orderedState = 1;
    for (int i = 0; i < n && orderedState; ++i) {
      const float lo = static_cast<float>(clips[i]->start);
      const float hi = static_cast<float>(WrappingAdd(clips[i]->start, clips[i]->length));
      if (lo > hi) orderedState = 0;
      if (i + 1 < n && hi > static_cast<float>(clips[i + 1]->start)) orderedState = 0;
    }
    lastClip = 0;
  }
  if (orderedState == 1 && n > 0) {
    // Sorted and disjoint: the clip that covers `time` is the only one.
    if (lastClip < n && Covers(clips[lastClip], time)) return clips[lastClip];
    int lo = 0, hi = n - 1;
    while (lo < hi) {  // the last clip whose start is at or before `time`
      const int mid = (lo + hi + 1) / 2;
      if (static_cast<float>(clips[mid]->start) <= time)
        lo = mid;
      else
        hi = mid - 1;
    }
    if (!Covers(clips[lo], time)) return nullptr;
    lastClip = lo;
    return clips[lo];
  }
  for (int i = 0; i < n; ++i)
    if (Covers(clips[i], time)) return clips[i];
  return nullptr;
}

bool vantParameterSimpleSpline::IsActive(float time) { return FindClip(time) != nullptr; }

float vantParameterSimpleSpline::GetValue(float time) {
  bool active;
  return Evaluate(time, &active);
}

float vantParameterSimpleSpline::Evaluate(float time, bool* active) {
  const VANT_SPLINECLIP* clip = FindClip(time);
  *active = clip != nullptr;
  if (!clip) return 0.0f;
  const int n = clip->points.GetCount();
  if (n == 0) return 0.0f;  // a clip without points has nothing to give
  const VANT_SPLINEPOINT* p = clip->points.GetItems();
  const int start = clip->start;

  if (time <= static_cast<float>(WrappingAdd(start, p[0].time))) return p[0].value;
  for (int j = 0; j + 1 < n; ++j) {
    if (static_cast<float>(WrappingAdd(start, p[j].time)) < time &&
        time <= static_cast<float>(WrappingAdd(start, p[j + 1].time))) {
      const float t0 = static_cast<float>(p[j].time) + static_cast<float>(start);
      const float t1 = static_cast<float>(p[j + 1].time) + static_cast<float>(start);
      const float f = vantShapeSegment(p[j].interpolation, (time - t0) / (t1 - t0));
      return (p[j + 1].value - p[j].value) * f + p[j].value;
    }
  }
  return p[n - 1].value;
}

int vantParameterSimpleSpline::GetEndTime() {
  uint32_t end = 0;
  for (int i = 0; i < clips.GetCount(); ++i) {
    const uint32_t clipEnd = static_cast<uint32_t>(WrappingAdd(clips[i]->start, clips[i]->length));
    if (clipEnd > end) end = clipEnd;
  }
  return static_cast<int>(end);
}

void vantParameterSimpleSpline::ReadXML(kelXMLNode element) {
  const int count = element.CountChildren(u"clip");
  for (int i = 0; i < count; ++i) {
    VANT_SPLINECLIP* clip = new VANT_SPLINECLIP;
    ReadClip(element.GetChild(u"clip", i), clip);
    clips.Add(clip);
    orderedState = -1;
  }
  element.GetAttributeFloat(u"rangemin", rangemin);
  element.GetAttributeFloat(u"rangemax", rangemax);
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
