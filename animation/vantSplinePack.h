// vantSplinePack: the evaluation form of spline parameters. The clips and points
// of one or many splines lie in two flat arrays, one spline after another, with
// the times already in the float form the comparisons use, so that evaluating a
// spline touches one record, one clip and one or two points, wherever it lies.
//
// A spline's clips that lie in order without overlaps are found by bisection
// (the covering clip is then the only one), and so are the points of a clip
// whose times ascend; both are checked once, when the clip is packed. Other
// clips and points keep the plain scan, which gives the first match in file
// order. Each spline also remembers the clip and segment it found last, which
// is where the next frame's time usually lies.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/kelArray.h"

// Curve shapes of the segment that begins at a point.
enum {
  VANT_INTERPOLATION_HOLD = 0,
  VANT_INTERPOLATION_LINEAR = 1,
  VANT_INTERPOLATION_FAST = 2,
  VANT_INTERPOLATION_SLOW = 3,
  VANT_INTERPOLATION_SMOOTH = 4,
};

struct VANT_SPLINECLIP;

// A point; its key (start + time, wrapped to 32 bits, as a float: what times
// are compared with) lies at the same position in the pack's keys, so that a
// bisection reads a dense array of floats.
struct VANT_PACKEDPOINT {
  float base;  // float(time) + float(start): what the segment's fraction is measured from
  float value;
  int32_t interpolation;
};

struct VANT_PACKEDCLIP {
  float lo;           // float(start)
  float hi;           // float(start + length), wrapped to 32 bits
  int32_t firstPoint;  // in the pack's keys and points
  int32_t pointCount;
  int32_t ascending;   // the points' keys never decrease
  int32_t unused;
};

// The segment a spline found last, copied out of its clip: while the time stays
// inside it (and its clip), the value comes from this copy alone.
struct VANT_PACKEDSEGMENT {
  float key0 = 1.0f, key1 = 0.0f;  // key0 < time <= key1 holds for no time until a segment is found
  float base0 = 0.0f, base1 = 0.0f;
  float value0 = 0.0f, value1 = 0.0f;
  int32_t interpolation = 0;  // kConstant: value0 throughout (before the first key, after the last)
  static constexpr int32_t kConstant = -1;
};

// One spline in a pack: its clips, whether they allow bisection, and the last
// clip and segment found (positions within the spline's clips and the clip's
// points), with copies of that clip and segment, so that a time in the same
// segment as the last one reads nothing else, and a time in the same clip
// reads no clip record.
struct VANT_PACKEDSPLINE {
  VANT_PACKEDSEGMENT segment;
  VANT_PACKEDCLIP current = {1.0f, 0.0f, 0, 0, 1, 0};  // covers no time until a clip is found
  int32_t firstClip = 0;
  int32_t clipCount = 0;
  int32_t ordered = 1;
  int32_t lastSegment = 0;
};

// What a frame reads of a spline while its time stays in the segment found
// last: that segment and its clip as one half-open range of times, and what the
// value is made of; and where the segment lies in its clip, so that the time
// moving on to the next segment of the same clip needs the pack's keys and
// points alone. `step` and `span` are the differences the full evaluation
// takes of the segment's values and bases, taken once, so a value made here is
// the very float the spline gives. 40 bytes: a frame at 4080 effects reads
// 16,320 of them, and at that size what it reads no longer fits the processor's
// second-level cache (a whole planned spline is 68 bytes).
struct VANT_SEGMENTCACHE {
  float lower = INFINITY;  // lower <= time < upper: empty until filled
  float upper = -INFINITY;
  float base = 0.0f, span = 0.0f;
  float value = 0.0f, step = 0.0f;
  float clipHi = 0.0f;        // where the segment's clip ends
  int32_t interpolation = 0;  // VANT_PACKEDSEGMENT::kConstant: `value` throughout
  int32_t point = 0;          // in the pack's keys and points: the segment's first point
  int32_t pointsAfter = 0;    // points of the clip after that one (below 2: nothing to step on to)

  bool Holds(float time) const { return lower <= time && time < upper; }
  inline float ValueAt(float time) const;
  // From the segment and clip `spline` remembers (empty when it keeps none).
  inline void Fill(const VANT_PACKEDSPLINE& spline);
};

// The float after `x` (x itself for +infinity and NaN): for a time t that is a
// number, `x < t` is `t >= vantNextFloat(x)`.
inline float vantNextFloat(float x) {
  if (!(x < INFINITY)) return x;
  if (x == 0.0f) return std::numeric_limits<float>::denorm_min();
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = x > 0.0f ? bits + 1 : bits - 1;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

class vantSplinePack {
public:
  // Starts a spline at the end of the pack.
  void Begin(VANT_PACKEDSPLINE* spline) const;
  // Appends a clip to `spline`, which must be the last spline begun.
  void AppendClip(VANT_PACKEDSPLINE* spline, const VANT_SPLINECLIP& clip);
  // Begins a spline and appends every clip.
  VANT_PACKEDSPLINE Append(const kelArray<VANT_SPLINECLIP*>& clips);

  // The value at `time` of the first clip that covers it (0 outside every
  // clip), and whether one does. Updates the spline's remembered positions only.
  inline float Evaluate(VANT_PACKEDSPLINE& spline, float time, bool* active) const;
  // Evaluate, trying first the segment after the one the spline found last:
  // for a spline evaluated frame by frame on its own. (The frame walk's plan
  // keeps a segment of its own and steps on from it with StepOn.)
  inline float EvaluateStepping(VANT_PACKEDSPLINE& spline, float time, bool* active) const;
  // Moves `cache` on to the next segment of its clip when `time` lies there;
  // false (and `cache` as it was) otherwise. The spline it came from is not
  // updated: what it remembers is a hint for its search, right or stale.
  inline bool StepOn(VANT_SEGMENTCACHE& cache, float time) const;
  // Has the processor fetch what StepOn reads.
  inline void PrefetchStep(const VANT_SEGMENTCACHE& cache) const;

  std::vector<VANT_PACKEDCLIP> clips;
  std::vector<float> keys;
  std::vector<VANT_PACKEDPOINT> points;

private:
  // Clips of at most this many points find their segment by counting keys.
  static constexpr int kCountedPoints = 32;
  // Clips of more points than this (beyond the first-level cache) fetch ahead
  // while they bisect.
  static constexpr int kPrefetchedPoints = 4096;
  const VANT_PACKEDCLIP* FindClip(VANT_PACKEDSPLINE& spline, float time) const;
  // kCountFirst: a clip of up to kCountedPoints keys counts them without
  // trying the remembered segments first (for a spline on its own, which
  // tries the next segment before it searches).
  template <bool kCountFirst>
  float ValueIn(VANT_PACKEDSPLINE& spline, const VANT_PACKEDCLIP& clip, float time) const;
};

// Shapes `f`, the fraction of a segment passed (0 < f <= 1), by the curve with
// `code`: the fraction of the step between the segment's two values.
inline float vantShapeSegment(int code, float f) {
  // Deliberately 3.1415, not pi: the smooth curve is defined with this constant
  // (0.49997684 of the step at the middle of a segment, still exactly 1 at its end).
  constexpr double kSmoothAngle = 3.1415;
  switch (code) {
    case VANT_INTERPOLATION_LINEAR:
      return f;
    case VANT_INTERPOLATION_FAST:
      return static_cast<float>(std::sqrt(static_cast<double>(f)));  // pow(f, 0.5) for f >= 0
    case VANT_INTERPOLATION_SLOW:
      return static_cast<float>(static_cast<double>(f) * static_cast<double>(f));  // pow(f, 2.0), exact
    case VANT_INTERPOLATION_SMOOTH: {
      const float angle = static_cast<float>(static_cast<double>(f) * kSmoothAngle);
      const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
      return (1.0f - c) * 0.5f;
    }
    default:
      return 0.0f;
  }
}

inline float vantSplinePack::EvaluateStepping(VANT_PACKEDSPLINE& spline, float time, bool* active) const {
  VANT_PACKEDSEGMENT& s = spline.segment;
  const VANT_PACKEDCLIP& kept = spline.current;
  const bool inClip = (kept.lo <= time) & (time < kept.hi);
  // Frame by frame a time that leaves its segment most often lies in the next
  // one of the same clip (keys 20 ms apart, frames 16.7 ms). In a clip whose
  // keys ascend, key[j] < time <= key[j + 1] holds for that segment alone, the
  // one Evaluate's search finds.
  const int next = spline.lastSegment + 1;
  if (inClip && kept.ascending && s.interpolation != VANT_PACKEDSEGMENT::kConstant && s.key1 < time &&
      next + 1 < kept.pointCount) {
    const float* key = keys.data() + kept.firstPoint;
    if (time <= key[next + 1] && key[next] < time) {
      const VANT_PACKEDPOINT* p = points.data() + kept.firstPoint + next;
      spline.lastSegment = next;
      s = {key[next], key[next + 1], p[0].base, p[1].base, p[0].value, p[1].value, p[0].interpolation};
      *active = true;
      const float f = vantShapeSegment(s.interpolation, (time - s.base0) / (s.base1 - s.base0));
      return (s.value1 - s.value0) * f + s.value0;
    }
  }
  if (s.key0 < time && time <= s.key1 && inClip) {
    *active = true;
    if (s.interpolation == VANT_PACKEDSEGMENT::kConstant) return s.value0;
    const float f = vantShapeSegment(s.interpolation, (time - s.base0) / (s.base1 - s.base0));
    return (s.value1 - s.value0) * f + s.value0;
  }
  const VANT_PACKEDCLIP* clip = FindClip(spline, time);
  *active = clip != nullptr;
  if (!clip || clip->pointCount == 0) return 0.0f;
  return ValueIn<true>(spline, *clip, time);
}

inline float vantSplinePack::Evaluate(VANT_PACKEDSPLINE& spline, float time, bool* active) const {
  const VANT_PACKEDSEGMENT& s = spline.segment;
  if (s.key0 < time && time <= s.key1 && spline.current.lo <= time && time < spline.current.hi) {
    *active = true;
    if (s.interpolation == VANT_PACKEDSEGMENT::kConstant) return s.value0;
    const float f = vantShapeSegment(s.interpolation, (time - s.base0) / (s.base1 - s.base0));
    return (s.value1 - s.value0) * f + s.value0;
  }
  const VANT_PACKEDCLIP* clip = FindClip(spline, time);
  *active = clip != nullptr;
  if (!clip || clip->pointCount == 0) return 0.0f;  // a clip without points has nothing to give
  return ValueIn<false>(spline, *clip, time);
}

inline const VANT_PACKEDCLIP* vantSplinePack::FindClip(VANT_PACKEDSPLINE& spline, float time) const {
  const int n = spline.clipCount;
  const VANT_PACKEDCLIP* c = clips.data() + spline.firstClip;
  auto covers = [time](const VANT_PACKEDCLIP& clip) { return clip.lo <= time && time < clip.hi; };
  if (spline.ordered && n > 0) {
    if (covers(spline.current)) return &spline.current;
    int lo = 0, hi = n - 1;
    while (lo < hi) {  // the last clip whose start is at or before `time`
      const int mid = (lo + hi + 1) / 2;
      if (c[mid].lo <= time)
        lo = mid;
      else
        hi = mid - 1;
    }
    if (!covers(c[lo])) return nullptr;
    spline.current = c[lo];
    spline.segment = VANT_PACKEDSEGMENT();
    return &spline.current;
  }
  for (int i = 0; i < n; ++i)
    if (covers(c[i])) return &c[i];
  return nullptr;
}

template <bool kCountFirst>
inline float vantSplinePack::ValueIn(VANT_PACKEDSPLINE& spline, const VANT_PACKEDCLIP& clip, float time) const {
  const float* key = keys.data() + clip.firstPoint;
  const VANT_PACKEDPOINT* p = points.data() + clip.firstPoint;
  const int n = clip.pointCount;
  // Only the clip the search keeps (clips in order, without overlaps) has its
  // segment kept, and only when its keys ascend.
  const bool keep = &clip == &spline.current && clip.ascending;
  if (time <= key[0]) {
    if (keep) spline.segment = {-INFINITY, key[0], 0.0f, 0.0f, p[0].value, p[0].value, VANT_PACKEDSEGMENT::kConstant};
    return p[0].value;
  }
  // The segment j with key[j] < time <= key[j + 1], the first in file order.
  int j = -1;
  if (clip.ascending) {
    // With keys that never decrease that segment is the one whose start is the
    // last key below `time`: the one remembered, the one after it, or bisection.
    // (The key comparisons are joined with & so that each check is one branch.)
    // Few keys are counted at once: the last one below `time` is the count of
    // those below it, less one; counting has no branch to mispredict and runs
    // in parallel. For a spline on its own it costs less than trying the
    // remembered segments first where those miss (random times; frame by
    // frame EvaluateStepping has taken the next segment already).
    const int last = spline.lastSegment;
    if (kCountFirst && n <= kCountedPoints) {
      int below = 0;
      for (int k = 0; k < n; ++k) below += key[k] < time;
      if (below < n) j = below - 1;
    } else if (last + 1 < n && ((key[last] < time) & (time <= key[last + 1]))) {
      j = last;
    } else if (last + 2 < n && ((key[last + 1] < time) & (time <= key[last + 2]))) {
      j = last + 1;
    } else if (n <= kCountedPoints) {
      int below = 0;
      for (int k = 0; k < n; ++k) below += key[k] < time;
      if (below < n) j = below - 1;
    } else {
      // The last key below `time` (key[0] is): each step keeps that key inside
      // [at, at + len), without a branch for the processor to mispredict.
      const float* at = key;
      for (int len = n; len > 1;) {
        const int half = len / 2;
        if (kCountFirst && n > kPrefetchedPoints) {
          // Both keys the next step may read are fetched now: a branchless
          // step waits for its key, and among 100k keys most are not cached.
          __builtin_prefetch(at + (len - half) / 2);
          __builtin_prefetch(at + half + (len - half) / 2);
        }
        at = at[half] < time ? at + half : at;
        len -= half;
      }
      const int found = static_cast<int>(at - key);
      if (found + 1 < n && key[found] < time) j = found;
    }
    if (j >= 0) {
      spline.lastSegment = j;
      if (keep)
        spline.segment = {key[j], key[j + 1], p[j].base, p[j + 1].base, p[j].value, p[j + 1].value, p[j].interpolation};
    } else if (keep) {
      // Past the last key.
      spline.segment = {key[n - 1], INFINITY, 0.0f, 0.0f, p[n - 1].value, p[n - 1].value, VANT_PACKEDSEGMENT::kConstant};
    }
  } else {
    for (int k = 0; k + 1 < n; ++k)
      if (key[k] < time && time <= key[k + 1]) {
        j = k;
        break;
      }
  }
  if (j < 0) return p[n - 1].value;
  const float f = vantShapeSegment(p[j].interpolation, (time - p[j].base) / (p[j + 1].base - p[j].base));
  return (p[j + 1].value - p[j].value) * f + p[j].value;
}

inline float VANT_SEGMENTCACHE::ValueAt(float time) const {
  if (interpolation == VANT_PACKEDSEGMENT::kConstant) return value;
  return step * vantShapeSegment(interpolation, (time - base) / span) + value;
}

inline void VANT_SEGMENTCACHE::Fill(const VANT_PACKEDSPLINE& spline) {
  // The spline's own test is key0 < time <= key1 and lo <= time < hi. For a
  // time that is a number, key0 < time is time >= the float after key0, and
  // time <= key1 is time < the float after key1 (hi, a float of a 32-bit
  // integer, is finite, so an infinite key1 is bounded by it). A NaN time
  // fails both forms. An empty remembered segment (key0 > key1) or clip gives
  // lower > upper.
  const VANT_PACKEDSEGMENT& s = spline.segment;
  lower = std::fmax(vantNextFloat(s.key0), spline.current.lo);
  upper = std::fmin(vantNextFloat(s.key1), spline.current.hi);
  base = s.base0;
  span = s.base1 - s.base0;
  value = s.value0;
  step = s.value1 - s.value0;
  clipHi = spline.current.hi;
  interpolation = s.interpolation;
  // Only a segment between two points is stepped on from; the spline keeps
  // such a segment's position in its clip.
  const bool between = s.interpolation != VANT_PACKEDSEGMENT::kConstant && lower <= upper;
  point = spline.current.firstPoint + spline.lastSegment;
  pointsAfter = between ? spline.current.pointCount - 1 - spline.lastSegment : 0;
}

inline bool vantSplinePack::StepOn(VANT_SEGMENTCACHE& c, float time) const {
  // The segment after c in its clip is the one the spline's search finds when
  // the time lies in it: the clip's keys ascend, so only that segment has
  // key[j] < time <= key[j + 1], and the clips do not overlap, so only this
  // clip covers the time. c.lower is at or after the clip's start, and so is
  // the new lower bound.
  if (c.pointsAfter < 2) return false;
  const int j = c.point + 1;
  const float lower = std::fmax(vantNextFloat(keys[j]), c.lower);
  const float upper = std::fmin(vantNextFloat(keys[j + 1]), c.clipHi);
  if (!(lower <= time && time < upper)) return false;
  const VANT_PACKEDPOINT& p0 = points[j];
  const VANT_PACKEDPOINT& p1 = points[j + 1];
  c.lower = lower;
  c.upper = upper;
  c.base = p0.base;
  c.span = p1.base - p0.base;
  c.value = p0.value;
  c.step = p1.value - p0.value;
  c.interpolation = p0.interpolation;
  c.point = j;
  --c.pointsAfter;
  return true;
}

inline void vantSplinePack::PrefetchStep(const VANT_SEGMENTCACHE& c) const {
  if (c.pointsAfter < 2) return;
  __builtin_prefetch(keys.data() + c.point + 1);
  __builtin_prefetch(points.data() + c.point + 1);
  __builtin_prefetch(points.data() + c.point + 2);
}
