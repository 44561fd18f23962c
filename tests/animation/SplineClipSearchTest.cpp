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

// Long clips find their segment through a bucket index of their keys: evenly
// spaced keys, keys bunched into one bucket, keys far from time zero (where
// neighbouring times become one float) and keys all alike must all give what
// the plain scan gives, at whole and fractional times, in order and at random.
TEST(SplineClipSearch, KeyIndexAgreesWithAPlainScan) {
  struct Layout {
    const char* name;
    int start;
    std::vector<int> times;
  };
  std::vector<int> even, bunched, far, alike(40, 500), uneven;
  for (int k = 0; k < 300; ++k) even.push_back(k * 20);
  for (int k = 0; k < 200; ++k)
    bunched.push_back(k < 190 ? 1000 + k : 1000 + k * 900);  // 190 keys in 190 ms, then sparse
  for (int k = 0; k < 100; ++k) far.push_back(k * 3);
  for (int k = 0, t = 0; k < 150; ++k) uneven.push_back(t += (k * 7919) % 97);  // gaps of 0 to 96 ms
  const std::vector<Layout> layouts = {
      {"even", 0, even},        {"bunched", -2000, bunched}, {"far from zero", 40000000, far},
      {"keys alike", 0, alike}, {"uneven", 100, uneven},
  };
  uint32_t state = 12345;
  auto nextRandom = [&state]() { return state = state * 1664525u + 1013904223u; };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    vantParameterSimpleSpline spline;
    auto* clip = new VANT_SPLINECLIP;
    clip->start = layout.start;
    clip->length = 2000000;
    for (size_t k = 0; k < layout.times.size(); ++k)
      clip->points.Add(VANT_SPLINEPOINT{layout.times[k], static_cast<float>(k % 13) - 4.0f, static_cast<int>(k % 5)});
    spline.AddClip(clip);
    const float first = static_cast<float>(layout.start + layout.times.front());
    const float span = static_cast<float>(layout.times.back() - layout.times.front()) + 50.0f;
    std::vector<float> at;
    for (int i = -20; i < 3000; ++i) at.push_back(first + span * static_cast<float>(i) / 2900.0f);  // in order
    for (int i = 0; i < 3000; ++i)  // at random, whole and fractional
      at.push_back(first - 10.0f + span * static_cast<float>(nextRandom() % 100000) / 100000.0f);
    for (int t : layout.times) {  // on each key and either side of it
      const float key = static_cast<float>(layout.start + t);
      for (float d : {-0.5f, 0.0f, 0.5f}) at.push_back(key + d);
    }
    for (float t : at) {
      bool active = false;
      const float value = spline.Evaluate(t, &active);
      ASSERT_EQ(active, t >= static_cast<float>(layout.start)) << "t=" << t;
      if (!active) continue;
      EXPECT_EQ(value, ReferencePoints(*spline.GetClip(0), t)) << "t=" << t;
    }
  }
}

// A short and a long clip in turn: each remembers a position in its own
// points, which must not lead the other astray.
TEST(SplineClipSearch, ShortAndLongClipsInTurn) {
  vantParameterSimpleSpline spline;
  const int sizes[] = {5, 200, 3, 64, 1};
  for (int c = 0; c < 5; ++c) {
    auto* clip = new VANT_SPLINECLIP;
    clip->start = c * 10000;
    clip->length = 10000;
    for (int k = 0; k < sizes[c]; ++k)
      clip->points.Add(VANT_SPLINEPOINT{k * 9000 / sizes[c], static_cast<float>(c * 100 + k), (c + k) % 5});
    spline.AddClip(clip);
  }
  uint32_t state = 99;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    // Now forward by a frame, now a jump to another clip.
    const float t = (i % 7 == 0) ? static_cast<float>(state % 50000) : static_cast<float>((i * 17) % 50000) + 0.25f;
    const int c = static_cast<int>(t) / 10000;
    bool active = false;
    const float value = spline.Evaluate(t, &active);
    ASSERT_TRUE(active) << "t=" << t;
    ASSERT_EQ(value, ReferencePoints(*spline.GetClip(c), t)) << "t=" << t;
  }
}

}  // namespace
