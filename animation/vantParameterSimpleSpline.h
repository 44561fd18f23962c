// vantParameterSimpleSpline: a parameter animated by clips of control points.
//
// Each clip covers [start, start + length) ms of demo time; its points are
// relative to the clip's start and are joined by one of five curve shapes.
// Outside every clip the value is 0.
#pragma once

#include "animation/vantParameter.h"
#include "foundation/kelArray.h"

// Curve shapes of the segment that begins at a point.
enum {
  VANT_INTERPOLATION_HOLD = 0,
  VANT_INTERPOLATION_LINEAR = 1,
  VANT_INTERPOLATION_FAST = 2,
  VANT_INTERPOLATION_SLOW = 3,
  VANT_INTERPOLATION_SMOOTH = 4,
};

struct VANT_SPLINEPOINT {
  int time;           // ms, relative to the clip's start
  float value;
  int interpolation;  // VANT_INTERPOLATION_*; any other code holds
};

struct VANT_SPLINECLIP {
  kelArray<VANT_SPLINEPOINT> points;  // in file order; times expected ascending
  int length = 1000;                  // ms
  int start = 0;                      // demo time in ms
};

// Shapes `f`, the fraction of a segment passed (0 < f <= 1), by the curve with
// `code`: the fraction of the step between the segment's two values.
float vantShapeSegment(int code, float f);

class vantParameterSimpleSpline : public vantParameter {
public:
  vantParameterSimpleSpline();
  ~vantParameterSimpleSpline() override;
  vantParameterSimpleSpline(const vantParameterSimpleSpline&) = delete;
  vantParameterSimpleSpline& operator=(const vantParameterSimpleSpline&) = delete;

  // Appends one clip per `clip` child (after any clips already held), then
  // reads `rangemin` and `rangemax`.
  void ReadXML(kelXMLNode element) override;
  // Appends type="simplespline", the clips with their points, and the range.
  bool WriteXML(kelXMLNode element) override;
  // True when some clip covers `time`.
  bool IsActive(float time) override;
  bool IsAnimated() override { return true; }
  // The value of the first clip that covers `time`, or 0.
  float GetValue(float time) override;
  // GetValue and IsActive at once: the value, and whether a clip covers `time`.
  float Evaluate(float time, bool* active);
  // The largest clip end (start + length, compared unsigned); 0 without clips.
  int GetEndTime() override;

  // Takes ownership of `clip` and appends it.
  void AddClip(VANT_SPLINECLIP* clip) { clips.Add(clip); orderedState = -1; }
  int GetClipCount() const { return clips.GetCount(); }
  const VANT_SPLINECLIP* GetClip(int i) const { return clips[i]; }
  // The value range the editor shows; evaluation never clamps to it.
  float GetRangeMin() const { return rangemin; }
  float GetRangeMax() const { return rangemax; }

private:
  // First clip with start <= time < start + length, or null.
  const VANT_SPLINECLIP* FindClip(float time) const;

  kelArray<VANT_SPLINECLIP*> clips;  // owned
  float rangemin;
  float rangemax;
  // Search aids, rebuilt when the clips change: whether the clips lie in order
  // without overlaps (then the covering clip is unique), and the last one found.
  mutable int orderedState = -1;  // -1 unknown, 0 no, 1 yes
  mutable int lastClip = 0;
};
