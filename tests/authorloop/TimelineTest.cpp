// The timeline's rows read from a loaded demo: without splineOrder a group per
// effect with a row per spline parameter (static parameters give none); with
// it the description's lanes, groups as collapsed as it says, static and
// missing parameters as rows of their own. The editing keys walk the shown
// rows and change the demo's spline at once.
#include "player/vantEditSession.h"

#include "animation/vantParameterSimpleSpline.h"
#include "player/vantOverlay.h"
#include "player/vantTransport.h"
#include "tests/engine/GraphTestSupport.h"

namespace {

std::string Body(const std::string& extra) {
  const std::string twoClips =
      "<parameter name='p' type='simplespline'>"
      "<clip start='0' length='250'><point time='0' value='1'/></clip>"
      "<clip start='4000' length='1500'><point time='0' value='1'/></clip></parameter>";
  const std::string still = "<parameter name='p' type='static'><static value='3'/></parameter>";
  return EffectXML(1, "Fade", "rec", SplineP(100, 900)) + EffectXML(2, "Still", "rec", still) +
         EffectXML(3, "Two", "rec", twoClips) + "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) +
         NodeXML(2, "effect", 2) + NodeXML(3, "effect", 3) + LinkXML(10, 1, 0) + LinkXML(11, 2, 0, "x") +
         LinkXML(12, 3, 0, "y") + extra;
}

std::vector<std::string> Describe(const vantEditSession& session) {
  std::vector<std::string> rows;
  const char* kinds[] = {"group", "spline", "static", "missing"};
  for (size_t r = 0; r < session.Rows().size(); ++r) {
    const vantTimelineRow& row = session.Rows()[r];
    rows.push_back(std::string(kinds[row.kind]) + " " + row.label + " d" + std::to_string(row.depth) + " h" +
                   std::to_string(row.height) + (row.collapsed ? " collapsed" : "") +
                   (session.RowShown(static_cast<int>(r)) ? "" : " hidden"));
  }
  return rows;
}

TEST_F(GraphTest, TimelineRowsAreAGroupPerEffectWithoutALayout) {
  ASSERT_TRUE(LoadGraph(Body(""))) << ::testing::PrintToString(ErrorLines());
  vantEditSession session;
  session.Begin(*demo, "/nonexistent/demo.zab");
  EXPECT_EQ(Describe(session),
            (std::vector<std::string>{"group Fade d0 h0", "spline p d1 h0", "group Two d0 h0", "spline p d1 h0"}));
  EXPECT_EQ(session.SelectedRow(), 1);
  const vantEditTrack& two = session.Editor().Track(session.Rows()[3].track);
  ASSERT_EQ(two.clips.size(), 2u);
  EXPECT_EQ(two.clips[1].start, 4000);
  EXPECT_EQ(two.clips[1].length, 1500);
  EXPECT_FALSE(session.IsFolder());
}

TEST_F(GraphTest, TimelineRowsFollowTheSplineOrderLanes) {
  const std::string layout =
      "<splineOrder><group name='G' collapsed='true' height='20'>"
      "<effect index='1' parameter='p' height='40'/><effect index='2' parameter='p' height='30'/></group>"
      "<effect index='3' parameter='p' height='50'/><effect index='9' parameter='q' height='40'/></splineOrder>";
  ASSERT_TRUE(LoadGraph(Body(layout))) << ::testing::PrintToString(ErrorLines());
  vantEditSession session;
  session.Begin(*demo, "/nonexistent/demo.zab");
  EXPECT_EQ(Describe(session), (std::vector<std::string>{"group G d0 h20 collapsed", "spline Fade.p d1 h40 hidden",
                                                         "static Still.p d1 h30 hidden", "spline Two.p d0 h50",
                                                         "missing effect 9.q d0 h40"}));
  EXPECT_EQ(session.Rows()[2].value, 3.0f);
  // The first shown spline row is selected; Up and Down walk the shown rows.
  EXPECT_EQ(session.SelectedRow(), 3);
  vantTransport transport(10000, vantBarGrid());
  session.OnKey({vantKey::Up, false}, 0, transport);
  EXPECT_EQ(session.SelectedRow(), 3) << "a collapsed group's rows are skipped";
  session.ToggleGroup(0);
  session.OnKey({vantKey::Up, false}, 0, transport);
  EXPECT_EQ(session.SelectedRow(), 2);
  session.OnKey({vantKey::Up, false}, 0, transport);
  EXPECT_EQ(session.SelectedRow(), 1);
  session.OnKey({vantKey::Down, false}, 0, transport);
  session.OnKey({vantKey::Down, false}, 0, transport);
  session.OnKey({vantKey::Down, false}, 0, transport);
  EXPECT_EQ(session.SelectedRow(), 4);

  // On Fade.p: `]` seeks to its next key and selects it, Ctrl+Shift+Up adds
  // 10 % of the keys' span (1 to 2), and the demo's own spline gives the new
  // value; Ctrl+Z and Ctrl+Shift+Z take it back and again.
  session.SelectRow(1);
  const vantEditSession::Answer next = session.OnKey({vantKey::BracketRight, false}, 500, transport);
  EXPECT_TRUE(next.seek);
  EXPECT_EQ(next.time, 1000u);
  session.OnKey({vantKey::Up, true, true}, 1000, transport);  // Shift: 10 %
  vantParameterSimpleSpline* spline = session.Editor().Track(session.Rows()[1].track).spline;
  // Halfway up the clip's one segment (its key at 1000 ms ends the clip).
  EXPECT_FLOAT_EQ(spline->GetValue(550.0f), 1.55f);
  session.OnKey({vantKey::Z, false, true}, 1000, transport);
  EXPECT_FLOAT_EQ(spline->GetValue(550.0f), 1.5f);
  session.OnKey({vantKey::Z, true, true}, 1000, transport);
  EXPECT_FLOAT_EQ(spline->GetValue(550.0f), 1.55f);
  // Ctrl+Right: the key to the next frame of the 60 a second grid (frame 7 at 116 ms).
  const int fade = session.Rows()[1].track;
  session.Editor().Select({{fade, 0, 0}});
  session.OnKey({vantKey::Right, false, true}, 0, transport);
  EXPECT_EQ(session.Editor().KeyTime({fade, 0, 0}), 116);
  EXPECT_EQ(session.NameUnsaved("closing"),
            "vant-player: closing: unsaved edits of Fade.p (a .zab archive is read only: `zab extract` it and play "
            "the folder to save)");
  std::string message;
  EXPECT_EQ(session.Save(&message), vantEditSession::SaveResult::ReadOnly);
  EXPECT_NE(message.find("zab extract"), std::string::npos);
}

TEST(OverlayText, TimesAsMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(vantFormatTime(0), "00:00.000");
  EXPECT_EQ(vantFormatTime(61005), "01:01.005");
  EXPECT_EQ(vantFormatTime(3600000), "60:00.000");
  EXPECT_EQ(vantFormatTime(4294967295u), "71582:47.295");
}

}  // namespace
