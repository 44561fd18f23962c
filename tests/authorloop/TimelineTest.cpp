// The overlay's timeline read from a loaded demo: one lane per spline parameter
// with clips, labelled with its effect, its clips as the description places
// them; static parameters and effects without clips give none.
#include "player/vantOverlay.h"
#include "tests/engine/GraphTestSupport.h"

namespace {

TEST_F(GraphTest, TimelineLanesAreTheSplineClipsOfEachEffect) {
  const std::string twoClips =
      "<parameter name='p' type='simplespline'>"
      "<clip start='0' length='250'><point time='0' value='1'/></clip>"
      "<clip start='4000' length='1500'><point time='0' value='1'/></clip></parameter>";
  const std::string still = "<parameter name='p' type='static'><static value='3'/></parameter>";
  const std::string body =
      EffectXML(1, "Fade", "rec", SplineP(100, 900)) + EffectXML(2, "Still", "rec", still) +
      EffectXML(3, "Two", "rec", twoClips) + "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) +
      NodeXML(2, "effect", 2) + NodeXML(3, "effect", 3) + LinkXML(10, 1, 0) + LinkXML(11, 2, 0, "x") +
      LinkXML(12, 3, 0, "y");
  ASSERT_TRUE(LoadGraph(body)) << ::testing::PrintToString(ErrorLines());
  const std::vector<vantTimelineLane> lanes = vantTimelineOf(*demo);
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes[0].label, "Fade.p");
  EXPECT_EQ(lanes[0].clips, (std::vector<std::pair<int64_t, int64_t>>{{100, 1000}}));
  EXPECT_EQ(lanes[1].label, "Two.p");
  EXPECT_EQ(lanes[1].clips, (std::vector<std::pair<int64_t, int64_t>>{{0, 250}, {4000, 5500}}));
}

TEST(OverlayText, TimesAsMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(vantFormatTime(0), "00:00.000");
  EXPECT_EQ(vantFormatTime(61005), "01:01.005");
  EXPECT_EQ(vantFormatTime(3600000), "60:00.000");
  EXPECT_EQ(vantFormatTime(4294967295u), "71582:47.295");
}

}  // namespace
