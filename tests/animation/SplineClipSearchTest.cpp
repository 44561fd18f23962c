// Clips in order without overlaps are found by bisection, others by a scan from
// the first, and so are the points of a clip whose times ascend: both must give
// what a plain scan for the first covering clip and segment gives.
#include <gtest/gtest.h>

#include <cstdint>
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

// The value of a clip at `t` by a plain scan of its points, as the definition reads.
float ReferencePoints(const VANT_SPLINECLIP& clip, float t) {
  auto at = [&](int i) {
    return static_cast<float>(static_cast<int>(static_cast<uint32_t>(clip.start) + static_cast<uint32_t>(clip.points[i].time)));
  };
  const int n = clip.points.GetCount();
  if (t <= at(0)) return clip.points[0].value;
  for (int j = 0; j + 1 < n; ++j) {
    if (at(j) < t && t <= at(j + 1)) {
      const float t0 = static_cast<float>(clip.points[j].time) + static_cast<float>(clip.start);
      const float t1 = static_cast<float>(clip.points[j + 1].time) + static_cast<float>(clip.start);
      const float f = vantShapeSegment(clip.points[j].interpolation, (t - t0) / (t1 - t0));
      return (clip.points[j + 1].value - clip.points[j].value) * f + clip.points[j].value;
    }
  }
  return clip.points[n - 1].value;
}

TEST(SplineClipSearch, PointSearchAgreesWithAPlainScan) {
  struct Layout {
    const char* name;
    int start;
    std::vector<int> times;
  };
  // Up to 32 points the segment is found by counting keys, past that by bisection.
  std::vector<int> many;
  for (int k = 0; k < 90; ++k) many.push_back(k * 11 - (k % 4 == 0 ? 11 : 0));  // ascending, some times repeated
  const std::vector<Layout> layouts = {
      {"ascending", 100, {0, 10, 20, 50, 90, 200, 210, 400, 401, 999}},
      {"many ascending", 30, many},
      {"repeated times", 0, {0, 0, 100, 100, 100, 300, 300, 600}},
      {"one point", 50, {300}},
      {"out of order", 0, {0, 400, 200, 600, 500, 900}},
      {"descending", 0, {900, 600, 300, 0}},
      {"before time zero", -500, {0, 100, 450, 500, 501, 800}},
  };
  std::vector<float> times;
  for (int t = -20; t <= 1120; t += 7) times.push_back(static_cast<float>(t));
  for (int t = 1120; t >= -20; t -= 13) times.push_back(static_cast<float>(t));
  for (int t : {0, 10, 20, 100, 300, 500, 50, 999, 1099, 1100, 210, 211, 0}) times.push_back(static_cast<float>(t));
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    vantParameterSimpleSpline spline;
    auto* clip = new VANT_SPLINECLIP;
    clip->start = layout.start;
    clip->length = 1000000;
    for (size_t k = 0; k < layout.times.size(); ++k)
      clip->points.Add(VANT_SPLINEPOINT{layout.times[k], static_cast<float>(k * k) * 0.5f - 3.0f, static_cast<int>(k % 5)});
    spline.AddClip(clip);
    std::vector<float> at = times;
    // Times around the clip's own start, where it lies far from the others.
    for (int d = -5; d <= 1200; d += 11) at.push_back(static_cast<float>(layout.start) + static_cast<float>(d));
    int covered = 0;
    for (float t : at) {
      bool active = false;
      const float value = spline.Evaluate(t, &active);
      if (!active) continue;
      ++covered;
      EXPECT_EQ(value, ReferencePoints(*spline.GetClip(0), t)) << "t=" << t;
    }
    EXPECT_GT(covered, 100);
  }
}

}  // namespace
