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
  int32_t keyIndex;    // in the pack's key indexes; -1: none (few points, or keys out of order)
};

// Where to start looking for a time among the keys of a long clip whose keys
// ascend: the clip's key range cut into equal buckets, and for each bucket the
// first key that lies in it or after it. A time's bucket is a subtraction, a
// multiplication and a conversion, the same function of a float for the keys
// when the index is made and for a time when it is used, and that function
// never decreases; so every key before the bucket's first one is below the
// time, every key from the next bucket's first one on is above it, and the
// segment lies between, among the keys of one bucket (one or two where keys
// lie evenly). One bucket a key: 4 bytes a key, made in one pass.
struct VANT_KEYINDEX {
  float origin;         // the clip's first key
  float scale;          // buckets per unit of time
  float lastBucket;     // the bucket count less one, as a float, for the clamp
  int32_t firstBucket;  // in the pack's buckets: lastBucket + 2 entries, the last the point count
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

// The bucket of `time` in `index` (0 for a NaN): the one function both the
// index's making and its use apply.
inline int vantKeyBucket(const VANT_KEYINDEX& index, float time) {
  float at = (time - index.origin) * index.scale;
  at = at > 0.0f ? at : 0.0f;
  at = at < index.lastBucket ? at : index.lastBucket;
  return static_cast<int>(at);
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
  std::vector<VANT_KEYINDEX> keyIndexes;
  std::vector<int32_t> buckets;  // per bucket the clip's first key at or after it, from the clip's first point

private:
  // Clips of at most this many points find their segment by counting keys.
  static constexpr int kCountedPoints = 32;
  // Clips of more points than this (beyond the first-level cache) fetch ahead
  // while they bisect.
  static constexpr int kPrefetchedPoints = 4096;
  // Makes the key index of the clip just appended, when it can have one.
  void IndexKeys(VANT_PACKEDCLIP* clip);
  const VANT_PACKEDCLIP* FindClip(VANT_PACKEDSPLINE& spline, float time) const;
  // EvaluateStepping's search, when the remembered segments do not hold the
  // time: out of line, so that the paths before it are inlined where a spline
  // is evaluated (with it inline, EvaluateStepping was not).
  float Search(VANT_PACKEDSPLINE& spline, float time, bool* active) const;
  // kRememberedTried: the caller has tried the remembered segments already
  // (EvaluateStepping, for a spline on its own), so the search starts at once.
  template <bool kRememberedTried>
  float ValueIn(VANT_PACKEDSPLINE& spline, const VANT_PACKEDCLIP& clip, float time) const;
};

// float(cos(double(angle))) for a float angle, the very float std::cos gives,
// at a fraction of its cost (the smooth curve took about 27 ns of an
// evaluation's 40 to 55 here in glibc's cos). For 0 <= angle <= 3.1416 it is
// sin(pi/2 - angle), pi/2 taken in two parts so that the difference keeps its
// relative precision near pi/2 (the float nearest pi/2 is 4.4e-8 from it), by
// the sine's series to its 19th power, in double (truncation 1.6e-16, rounding
// some 3e-15 relative at most). That is well inside 2^-45 of the true value,
// and so is std::cos (1 ulp); so when both ends of that band round to the
// same float, both results round to it too. A value so near the midpoint of two
// floats that the band holds it (about one angle in a million), and an angle
// outside the range, take std::cos. Checked against std::cos for every float
// from 0 to 3.1416 (tests/animation check a sample of them).
inline float vantCosOfFloat(float angle) {
  if (angle >= 0.0f && angle <= 3.1416f) {
    constexpr double kHalfPiHigh = 1.57079637050628662109375;                  // the float nearest pi/2
    constexpr double kHalfPiLow = -4.3711390001862426e-08;                     // pi/2 less that float
    const double y = (kHalfPiHigh - static_cast<double>(angle)) + kHalfPiLow;  // the first difference is exact
    // The series in y2 by pairs (Estrin's scheme): four multiplications deep
    // instead of Horner's nine, and an evaluation waits on this chain.
    const double z = y * y, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double b0 = -0.16666666666666666 + 0.008333333333333333 * z;                   // -1/3!, 1/5!
    const double b1 = -0.0001984126984126984 + 2.7557319223985893e-06 * z;               // -1/7!, 1/9!
    const double b2 = -2.505210838544172e-08 + 1.6059043836821613e-10 * z;               // -1/11!, 1/13!
    const double b3 = -7.647163731819816e-13 + 2.8114572543455206e-15 * z;               // -1/15!, 1/17!
    const double p = (b0 + b1 * z2) + (b2 + b3 * z2) * z4 + -8.22063524662433e-18 * z8;  // -1/19!
    const double c = y + y * (z * p);
    const double band = std::fabs(c) * 0x1p-45;
    const float low = static_cast<float>(c - band);
    if (low == static_cast<float>(c + band)) return low;
  }
  return static_cast<float>(std::cos(static_cast<double>(angle)));
}

// The smooth curve's fraction of the step at `f`.
inline float vantShapeSmooth(float f) {
  // Deliberately 3.1415, not pi: the smooth curve is defined with this constant
  // (0.49997684 of the step at the middle of a segment, still exactly 1 at its end).
  constexpr double kSmoothAngle = 3.1415;
  return (1.0f - vantCosOfFloat(static_cast<float>(static_cast<double>(f) * kSmoothAngle))) * 0.5f;
}

// Shapes `f`, the fraction of a segment passed (0 < f <= 1), by the curve with
// `code`: the fraction of the step between the segment's two values. For a
// segment found by a search: which curve it has follows from where the time
// fell, so a switch over the curves mispredicted about four times in five at
// random times, and each miss cost more than the three cheap curves together.
// Those are made all at once and picked from without a branch (by index: the
// compiler turns a chain of selects into branches again).
inline float vantShapeSegment(int code, float f) {
  if (code == VANT_INTERPOLATION_SMOOTH) return vantShapeSmooth(f);
  const float fast = static_cast<float>(std::sqrt(static_cast<double>(f)));                // pow(f, 0.5) for f >= 0
  const float slow = static_cast<float>(static_cast<double>(f) * static_cast<double>(f));  // pow(f, 2.0), exact
  const float shaped[4] = {0.0f, f, fast, slow};
  return shaped[static_cast<unsigned>(code) < 4u ? code : VANT_INTERPOLATION_HOLD];
}

// vantShapeSegment with a branch a curve, the same value: for the segment a
// time frame by frame stays in or steps on to, whose curves come in the file's
// order, so the branch is foreseen and a linear segment does not wait for the
// square root (10 keys at 60 Hz: 15.6 against 14.6 ns an evaluation).
inline float vantShapeSegmentInOrder(int code, float f) {
  switch (code) {
    case VANT_INTERPOLATION_LINEAR:
      return f;
    case VANT_INTERPOLATION_FAST:
      return static_cast<float>(std::sqrt(static_cast<double>(f)));
    case VANT_INTERPOLATION_SLOW:
      return static_cast<float>(static_cast<double>(f) * static_cast<double>(f));
    case VANT_INTERPOLATION_SMOOTH:
      return vantShapeSmooth(f);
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
  if (inClip && kept.ascending && kept.pointCount <= kCountedPoints) {
    // A short clip: the next segment, the same one, else its keys counted.
    // Only the position is kept (a hint, checked before use), not a copy of
    // the segment: the keys it is checked against are read anyway.
    *active = true;
    const int n = kept.pointCount;
    if (n == 0) return 0.0f;
    const float* key = keys.data() + kept.firstPoint;
    const VANT_PACKEDPOINT* p = points.data() + kept.firstPoint;
    const int last = spline.lastSegment;
    int j;
    if (last + 2 < n && key[last + 1] < time && time <= key[last + 2]) {
      j = last + 1;
      spline.lastSegment = j;
    } else if (last + 1 < n && key[last] < time && time <= key[last + 1]) {
      j = last;
    } else {
      // A jump: counting has no branch to mispredict and runs in parallel
      // (random times at 10 keys: 21 ns an evaluation against 33 through the
      // general search); the curve, unforeseeable too, is picked without one.
      int below = 0;
      for (int k = 0; k < n; ++k) below += key[k] < time;
      if (below == 0) return p[0].value;
      if (below == n) return p[n - 1].value;
      j = below - 1;
      spline.lastSegment = j;
      const float f = vantShapeSegment(p[j].interpolation, (time - p[j].base) / (p[j + 1].base - p[j].base));
      return (p[j + 1].value - p[j].value) * f + p[j].value;
    }
    const float f = vantShapeSegmentInOrder(p[j].interpolation, (time - p[j].base) / (p[j + 1].base - p[j].base));
    return (p[j + 1].value - p[j].value) * f + p[j].value;
  }
  const int next = spline.lastSegment + 1;
  if (inClip && kept.ascending && s.interpolation != VANT_PACKEDSEGMENT::kConstant && s.key1 < time &&
      next + 1 < kept.pointCount) {
    const float* key = keys.data() + kept.firstPoint;
    if (time <= key[next + 1] && key[next] < time) {
      const VANT_PACKEDPOINT* p = points.data() + kept.firstPoint + next;
      spline.lastSegment = next;
      s = {key[next], key[next + 1], p[0].base, p[1].base, p[0].value, p[1].value, p[0].interpolation};
      *active = true;
      const float f = vantShapeSegmentInOrder(s.interpolation, (time - s.base0) / (s.base1 - s.base0));
      return (s.value1 - s.value0) * f + s.value0;
    }
  }
  if (s.key0 < time && time <= s.key1 && inClip) {
    *active = true;
    if (s.interpolation == VANT_PACKEDSEGMENT::kConstant) return s.value0;
    const float f = vantShapeSegmentInOrder(s.interpolation, (time - s.base0) / (s.base1 - s.base0));
    return (s.value1 - s.value0) * f + s.value0;
  }
  return Search(spline, time, active);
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

template <bool kRememberedTried>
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
    // last key below `time`: the one remembered, the one after it, or a search.
    // (The key comparisons are joined with & so that each check is one branch.)
    // Few keys are counted at once: the last one below `time` is the count of
    // those below it, less one; counting has no branch to mispredict and runs
    // in parallel. EvaluateStepping has tried the remembered segments already.
    const int last = spline.lastSegment;
    if (!kRememberedTried && last + 1 < n && ((key[last] < time) & (time <= key[last + 1]))) {
      j = last;
    } else if (!kRememberedTried && last + 2 < n && ((key[last + 1] < time) & (time <= key[last + 2]))) {
      j = last + 1;
    } else if (n <= kCountedPoints) {
      int below = 0;
      for (int k = 0; k < n; ++k) below += key[k] < time;
      if (below < n) j = below - 1;
    } else if (clip.keyIndex >= 0) {
      // The last key below `time` lies from the key before the bucket's first
      // one (below `time`; key[0] is too) to the next bucket's first key
      // (excluded). Each step keeps it inside [at, at + len) without a branch.
      const VANT_KEYINDEX& index = keyIndexes[static_cast<size_t>(clip.keyIndex)];
      const int32_t* first = buckets.data() + index.firstBucket + vantKeyBucket(index, time);
      const int begin = first[0] > 0 ? first[0] - 1 : 0;
      const float* at = key + begin;
      for (int len = first[1] - begin; len > 1;) {
        const int half = len / 2;
        at = at[half] < time ? at + half : at;
        len -= half;
      }
      const int found = static_cast<int>(at - key);
      if (found + 1 < n) j = found;
    } else {
      // The last key below `time` (key[0] is): each step keeps that key inside
      // [at, at + len), without a branch for the processor to mispredict.
      const float* at = key;
      for (int len = n; len > 1;) {
        const int half = len / 2;
        if (kRememberedTried && n > kPrefetchedPoints) {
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
