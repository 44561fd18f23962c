// Clips in order without overlaps are found by bisection, others by a scan from
// the first: both must give what a plain scan for the first covering clip gives.
#include <gtest/gtest.h>

#include <vector>

#include "animation/vantParameterSimpleSpline.h"

namespace {

struct ClipSpec {
  int start, length;
  float value;
};

void AddClips(vantParameterSimpleSpline& spline, const std::vector<ClipSpec>& specs) {
  for (const ClipSpec& s : specs) {
    auto* clip = new VANT_SPLINECLIP;
    clip->start = s.start;
    clip->length = s.length;
    clip->points.Add(VANT_SPLINEPOINT{0, s.value, 0});  // one held point: the clip's value
    spline.AddClip(clip);
  }
}

// The first clip covering `t` in clip order, as the definition reads.
bool Reference(const std::vector<ClipSpec>& specs, float t, float* value) {
  for (const ClipSpec& s : specs) {
    if (static_cast<float>(s.start) <= t && t < static_cast<float>(s.start + s.length)) {
      *value = s.value;
      return true;
    }
  }
  *value = 0.0f;
  return false;
}

TEST(SplineClipSearch, AgreesWithAPlainScanForEveryLayout) {
  const std::vector<std::vector<ClipSpec>> layouts = {
      {{0, 100, 1}, {100, 100, 2}, {250, 50, 3}, {400, 0, 4}, {400, 10, 5}, {1000, 500, 6}},  // ordered
      {{500, 100, 1}, {0, 100, 2}, {200, 100, 3}},                                          // out of order
      {{0, 300, 1}, {100, 100, 2}, {250, 100, 3}},                                          // overlapping
  };
  // Times forwards, backwards and jumping, so the remembered clip is both right and stale.
  std::vector<float> times;
  for (int t = -50; t <= 1600; t += 25) times.push_back(static_cast<float>(t));
  for (int t = 1600; t >= -50; t -= 35) times.push_back(static_cast<float>(t));
  for (float t : {99.9f, 100.0f, 399.0f, 400.0f, 409.99f, 410.0f, 1499.0f, 1500.0f, 0.0f, 250.0f})
    times.push_back(t);
  for (const auto& specs : layouts) {
    vantParameterSimpleSpline spline;
    AddClips(spline, specs);
    for (float t : times) {
      float expected;
      const bool covered = Reference(specs, t, &expected);
      bool active = !covered;
      EXPECT_EQ(spline.Evaluate(t, &active), expected) << "t=" << t;
      EXPECT_EQ(active, covered) << "t=" << t;
      EXPECT_EQ(spline.IsActive(t), covered) << "t=" << t;
    }
  }
}

}  // namespace
