#include "animation/vantSplinePack.h"

#include "animation/vantParameterSimpleSpline.h"

namespace {

// a + b in 32-bit two's complement arithmetic, wrapping instead of overflowing.
int WrappingAdd(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

}  // namespace

void vantSplinePack::Begin(VANT_PACKEDSPLINE* spline) const {
  *spline = VANT_PACKEDSPLINE();
  spline->firstClip = static_cast<int32_t>(clips.size());
}

void vantSplinePack::AppendClip(VANT_PACKEDSPLINE* spline, const VANT_SPLINECLIP& clip) {
  VANT_PACKEDCLIP packed;
  packed.lo = static_cast<float>(clip.start);
  packed.hi = static_cast<float>(WrappingAdd(clip.start, clip.length));
  packed.firstPoint = static_cast<int32_t>(points.size());
  packed.pointCount = clip.points.GetCount();
  packed.ascending = 1;
  packed.unused = 0;
  for (int i = 0; i < clip.points.GetCount(); ++i) {
    const VANT_SPLINEPOINT& point = clip.points[i];
    const float key = static_cast<float>(WrappingAdd(clip.start, point.time));
    if (i > 0 && !(keys.back() <= key)) packed.ascending = 0;
    keys.push_back(key);
    points.push_back({static_cast<float>(point.time) + static_cast<float>(clip.start), point.value, point.interpolation});
  }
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

VANT_PACKEDSPLINE vantSplinePack::Append(const kelArray<VANT_SPLINECLIP*>& splineClips) {
  VANT_PACKEDSPLINE spline;
  Begin(&spline);
  for (int i = 0; i < splineClips.GetCount(); ++i) AppendClip(&spline, *splineClips[i]);
  return spline;
}
