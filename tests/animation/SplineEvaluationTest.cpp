// Evaluation of spline parameters: curve shapes, clip bounds, segment choice,
// end times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "animation/vantParameterSimpleSpline.h"

namespace {

VANT_SPLINECLIP* MakeClip(int start, int length, std::initializer_list<VANT_SPLINEPOINT> points) {
  VANT_SPLINECLIP* clip = new VANT_SPLINECLIP;
  clip->start = start;
  clip->length = length;
  for (const VANT_SPLINEPOINT& point : points) clip->points.Add(point);
  return clip;
}

struct CurveCase {
  int code;
  float shape[4];  // the fraction of the step at 1/4, 1/2, 3/4 and the end of a segment
};

// A segment from value 2 to value 6 over [1000, 2000) with each curve shape.
TEST(SplineEvaluation, FiveCurvesAcrossASegment) {
  const CurveCase cases[] = {
      {VANT_INTERPOLATION_HOLD, {0.0f, 0.0f, 0.0f, 0.0f}},
      {VANT_INTERPOLATION_LINEAR, {0.25f, 0.5f, 0.75f, 1.0f}},
      {VANT_INTERPOLATION_FAST, {0.5f, 0.70710677f, 0.8660254f, 1.0f}},
      {VANT_INTERPOLATION_SLOW, {0.0625f, 0.25f, 0.5625f, 1.0f}},
      {VANT_INTERPOLATION_SMOOTH, {0.14643842f, 0.49997684f, 0.85352886f, 1.0f}},
      {7, {0.0f, 0.0f, 0.0f, 0.0f}},   // unknown codes hold
      {-1, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  const float times[4] = {1250.0f, 1500.0f, 1750.0f, 2000.0f};
  for (const CurveCase& c : cases) {
    vantParameterSimpleSpline spline;
    spline.AddClip(MakeClip(1000, 2000, {{0, 2.0f, c.code}, {1000, 6.0f, VANT_INTERPOLATION_HOLD}}));
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << times[k]);
      EXPECT_FLOAT_EQ(c.shape[k], vantShapeSegment(c.code, (times[k] - 1000.0f) / 1000.0f));
      EXPECT_FLOAT_EQ(4.0f * c.shape[k] + 2.0f, spline.GetValue(times[k]));
    }
  }
  // The smooth curve reaches the whole step exactly, although its constant is not pi.
  EXPECT_EQ(1.0f, vantShapeSegment(VANT_INTERPOLATION_SMOOTH, 1.0f));
}

// The smooth curve's cosine is a series of our own, which must give the float
// std::cos gives for every angle (a run over all floats from 0 to 3.1416 found
// none that differs; this takes a sample, and the angles nearest pi/2, where
// the cosine is smallest).
TEST(SplineEvaluation, CosineOfAFloatIsStdCos) {
  auto check = [](float angle) {
    const float expected = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float got = vantCosOfFloat(angle);
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(got)) << angle;
    else
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << std::hexfloat << angle << ": " << got << " against " << expected;
  };
  const float top = 3.1416f;
  uint32_t topBits;
  std::memcpy(&topBits, &top, sizeof topBits);
  for (uint32_t bits = 0; bits <= topBits; bits += 1021) {
    float angle;
    std::memcpy(&angle, &bits, sizeof angle);
    check(angle);
  }
  float nearHalfPi = 1.5707964f;
  for (int i = 0; i < 200; ++i) nearHalfPi = std::nextafter(nearHalfPi, 0.0f);
  for (int i = 0; i < 400; ++i, nearHalfPi = std::nextafter(nearHalfPi, 2.0f)) check(nearHalfPi);
  // Outside the series' range, std::cos itself.
  for (float angle : {-0.5f, -3.0f, 3.2f, 100.0f, 1e30f, INFINITY, -INFINITY, NAN}) check(angle);
}

// The branch-free curve and the one with a branch a curve give the same float.
TEST(SplineEvaluation, BothFormsOfTheCurvesAgree) {
  for (int code : {-1, 0, 1, 2, 3, 4, 5, 7, 100}) {
    for (float f : {1e-7f, 0.001f, 0.1f, 0.25f, 0.3333f, 0.5f, 0.75f, 0.999f, 1.0f, 1.0001f, -0.25f}) {
      const float a = vantShapeSegment(code, f), b = vantShapeSegmentInOrder(code, f);
      if (std::isnan(a) && std::isnan(b)) continue;  // the fast curve before its segment
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "code " << code << " at " << f << ": " << a << " against " << b;
    }
  }
}

TEST(SplineEvaluation, LinearThenHoldClip) {
  vantParameterSimpleSpline spline;
  spline.AddClip(MakeClip(1000, 1000, {{0, 0.0f, VANT_INTERPOLATION_LINEAR}, {500, 10.0f, VANT_INTERPOLATION_HOLD}}));
  const struct {
    float time, value;
    bool active;
  } cases[] = {
      {999.0f, 0.0f, false}, {1000.0f, 0.0f, true}, {1250.0f, 5.0f, true},  {1500.0f, 10.0f, true},
      {1900.0f, 10.0f, true}, {1999.5f, 10.0f, true}, {2000.0f, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_FLOAT_EQ(c.value, spline.GetValue(c.time));
    EXPECT_EQ(c.active, spline.IsActive(c.time));
  }
}

TEST(SplineEvaluation, GapsBetweenClipsAndExclusiveEnds) {
  vantParameterSimpleSpline spline;
  spline.AddClip(MakeClip(0, 500, {{0, 3.0f, VANT_INTERPOLATION_HOLD}}));
  spline.AddClip(MakeClip(800, 100, {{0, 7.0f, VANT_INTERPOLATION_HOLD}}));
  const struct {
    float time, value;
    bool active;
  } cases[] = {
      {-1.0f, 0.0f, false}, {499.0f, 3.0f, true}, {500.0f, 0.0f, false}, {600.0f, 0.0f, false},
      {800.0f, 7.0f, true},  {899.9f, 7.0f, true}, {900.0f, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_FLOAT_EQ(c.value, spline.GetValue(c.time));
    EXPECT_EQ(c.active, spline.IsActive(c.time));
  }
}

// At a point's own time the segment ending there applies: hold keeps the
// earlier value, every other curve has reached the point's value.
TEST(SplineEvaluation, TimeOfAPointBelongsToTheSegmentEndingThere) {
  for (int code : {VANT_INTERPOLATION_HOLD, VANT_INTERPOLATION_LINEAR, VANT_INTERPOLATION_FAST,
                   VANT_INTERPOLATION_SLOW, VANT_INTERPOLATION_SMOOTH}) {
    SCOPED_TRACE(code);
    vantParameterSimpleSpline spline;
    spline.AddClip(MakeClip(100, 1000, {{100, 1.0f, code}, {300, 5.0f, code}, {600, 9.0f, code}}));
    const bool hold = code == VANT_INTERPOLATION_HOLD;
    EXPECT_FLOAT_EQ(1.0f, spline.GetValue(100.0f));   // clip start, before the first point
    EXPECT_FLOAT_EQ(1.0f, spline.GetValue(200.0f));   // at the first point
    EXPECT_FLOAT_EQ(hold ? 1.0f : 5.0f, spline.GetValue(400.0f));
    EXPECT_FLOAT_EQ(hold ? 5.0f : 9.0f, spline.GetValue(700.0f));
    EXPECT_FLOAT_EQ(9.0f, spline.GetValue(700.5f));   // after the last point
    EXPECT_FLOAT_EQ(9.0f, spline.GetValue(1099.0f));
  }
}

TEST(SplineEvaluation, SinglePointEmptyClipAndOverlaps) {
  vantParameterSimpleSpline single;
  single.AddClip(MakeClip(0, 1000, {{400, 4.5f, VANT_INTERPOLATION_LINEAR}}));
  for (float t : {0.0f, 400.0f, 999.0f}) EXPECT_FLOAT_EQ(4.5f, single.GetValue(t)) << t;

  vantParameterSimpleSpline empty;
  empty.AddClip(MakeClip(0, 1000, {}));
  EXPECT_FLOAT_EQ(0.0f, empty.GetValue(500.0f));
  EXPECT_TRUE(empty.IsActive(500.0f));

  // The clip earlier in the list decides, even where a later one also covers the time.
  vantParameterSimpleSpline overlap;
  overlap.AddClip(MakeClip(500, 1000, {{0, 7.0f, VANT_INTERPOLATION_HOLD}}));
  overlap.AddClip(MakeClip(0, 1000, {{0, 3.0f, VANT_INTERPOLATION_HOLD}}));
  EXPECT_FLOAT_EQ(3.0f, overlap.GetValue(200.0f));
  EXPECT_FLOAT_EQ(7.0f, overlap.GetValue(700.0f));
  EXPECT_FLOAT_EQ(7.0f, overlap.GetValue(1200.0f));
}

// The end of a clip is start + length in integers, converted once: adding the
// two as floats would round 16777217 + 1 down to 16777216 and lose the time.
TEST(SplineEvaluation, ClipEndFormedInIntegers) {
  vantParameterSimpleSpline spline;
  spline.AddClip(MakeClip(16777217, 1, {{0, 2.0f, VANT_INTERPOLATION_HOLD}}));
  EXPECT_TRUE(spline.IsActive(16777216.0f));
  EXPECT_FLOAT_EQ(2.0f, spline.GetValue(16777216.0f));
  EXPECT_FALSE(spline.IsActive(16777218.0f));
}

TEST(SplineEvaluation, EndTimeIsTheLargestClipEndComparedUnsigned) {
  vantParameterSimpleSpline none;
  EXPECT_EQ(0, none.GetEndTime());

  vantParameterSimpleSpline spline;
  spline.AddClip(MakeClip(500, 300, {}));
  spline.AddClip(MakeClip(0, 900, {}));
  EXPECT_EQ(900, spline.GetEndTime());

  // A negative end is a huge unsigned number and so the largest.
  spline.AddClip(MakeClip(-500, 100, {}));
  EXPECT_EQ(-400, spline.GetEndTime());
}

}  // namespace
