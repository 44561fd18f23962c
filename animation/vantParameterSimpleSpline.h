// vantParameterSimpleSpline: a parameter animated by clips of control points.
//
// Each clip covers [start, start + length) ms of demo time; its points are
// relative to the clip's start and are joined by one of five curve shapes.
// Outside every clip the value is 0.
#pragma once

#include <cstdint>

#include "animation/vantParameter.h"
#include "animation/vantSplinePack.h"
#include "foundation/kelArray.h"

// a + b in 32-bit two's complement arithmetic, wrapping instead of overflowing:
// a clip's start plus its length or a point's time, as the description gives
// them (any int), without undefined behaviour.
inline int vantWrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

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
  float Evaluate(float time, bool* active) { return pack.EvaluateStepping(packed, time, active); }
  // The largest clip end (start + length, compared unsigned); 0 without clips.
  int GetEndTime() override;

  // Takes ownership of `clip` and appends it; the clip is not to be changed after.
  void AddClip(VANT_SPLINECLIP* clip);
  // Deletes every clip and takes ownership of `replacement` in its place, packed
  // anew: how an editor changes a spline while the demo plays. Whoever packed
  // the old clips elsewhere (a frame plan) must pack them again.
  void ReplaceClips(const kelArray<VANT_SPLINECLIP*>& replacement);
  int GetClipCount() const { return clips.GetCount(); }
  const VANT_SPLINECLIP* GetClip(int i) const { return clips[i]; }
  const kelArray<VANT_SPLINECLIP*>& GetClips() const { return clips; }
  // The value range the editor shows; evaluation never clamps to it.
  float GetRangeMin() const { return rangemin; }
  float GetRangeMax() const { return rangemax; }
  // Whether the description gave `rangemin` or `rangemax`.
  bool RangeGiven() const { return rangeGiven; }

private:
  kelArray<VANT_SPLINECLIP*> clips;  // owned
  float rangemin;
  float rangemax;
  bool rangeGiven = false;
  // The clips and points in their evaluation form, packed as they are added.
  vantSplinePack pack;
  VANT_PACKEDSPLINE packed;
};
