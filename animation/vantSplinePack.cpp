#include "animation/vantSplinePack.h"

#include "animation/vantParameterSimpleSpline.h"

void vantSplinePack::Begin(VANT_PACKEDSPLINE* spline) const {
  *spline = VANT_PACKEDSPLINE();
  spline->firstClip = static_cast<int32_t>(clips.size());
}

void vantSplinePack::AppendClip(VANT_PACKEDSPLINE* spline, const VANT_SPLINECLIP& clip) {
  VANT_PACKEDCLIP packed;
  packed.lo = static_cast<float>(clip.start);
  packed.hi = static_cast<float>(vantWrappingAdd(clip.start, clip.length));
  packed.firstPoint = static_cast<int32_t>(points.size());
  packed.pointCount = clip.points.GetCount();
  packed.ascending = 1;
  packed.keyIndex = -1;
  for (int i = 0; i < clip.points.GetCount(); ++i) {
    const VANT_SPLINEPOINT& point = clip.points[i];
    const float key = static_cast<float>(vantWrappingAdd(clip.start, point.time));
    if (i > 0 && !(keys.back() <= key)) packed.ascending = 0;
    keys.push_back(key);
    points.push_back({static_cast<float>(point.time) + static_cast<float>(clip.start), point.value, point.interpolation});
  }
  IndexKeys(&packed);
  // What the spline found before no longer holds once a clip is added.
  spline->current = VANT_PACKEDSPLINE().current;
  spline->segment = VANT_PACKEDSEGMENT();
  spline->lastSegment = 0;
  // Bisection over clips needs each to end at or after its start and before
  // the next one starts.
  if (packed.lo > packed.hi) spline->ordered = 0;
  if (spline->clipCount > 0 && clips.back().hi > packed.lo) spline->ordered = 0;
  clips.push_back(packed);
  ++spline->clipCount;
}

void vantSplinePack::IndexKeys(VANT_PACKEDCLIP* clip) {
  const int n = clip->pointCount;
  if (!clip->ascending || n <= kCountedPoints) return;
  const float* key = keys.data() + clip->firstPoint;
  const float range = key[n - 1] - key[0];
  // A bucket a key. Keys all alike, or so far apart that the range is not a
  // number (an overflow to infinity), leave the clip to the bisection.
  const float scale = static_cast<float>(static_cast<double>(n) / static_cast<double>(range));
  if (!(range > 0.0f) || !(scale > 0.0f) || !(scale < INFINITY)) return;
  VANT_KEYINDEX index;
  index.origin = key[0];
  index.scale = scale;
  index.lastBucket = static_cast<float>(n - 1);
  index.firstBucket = static_cast<int32_t>(buckets.size());
  // buckets[b]: the first key whose bucket is b or later (n: none); one pass,
  // the buckets of ascending keys never decreasing.
  int k = 0;
  for (int b = 0; b < n; ++b) {
    while (k < n && vantKeyBucket(index, key[k]) < b) ++k;
    buckets.push_back(k);
  }
  buckets.push_back(n);
  clip->keyIndex = static_cast<int32_t>(keyIndexes.size());
  keyIndexes.push_back(index);
}

float vantSplinePack::Search(VANT_PACKEDSPLINE& spline, float time, bool* active) const {
  const VANT_PACKEDCLIP* clip = FindClip(spline, time);
  *active = clip != nullptr;
  if (!clip || clip->pointCount == 0) return 0.0f;
  return ValueIn<true>(spline, *clip, time);
}

VANT_PACKEDSPLINE vantSplinePack::Append(const kelArray<VANT_SPLINECLIP*>& splineClips) {
  VANT_PACKEDSPLINE spline;
  Begin(&spline);
  for (int i = 0; i < splineClips.GetCount(); ++i) AppendClip(&spline, *splineClips[i]);
  return spline;
}
