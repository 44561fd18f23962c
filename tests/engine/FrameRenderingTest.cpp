// Frame rendering: the clears at frame start, which effects are pointed where and
// drawn in each frame, the loading bar of the node-graph stage, and the demo length.
#include <algorithm>
#include <cstring>

#include "app/vantMainLoop.h"
#include "tests/engine/GraphTestSupport.h"

namespace {

// Effects, a dynamic, a resource, a chain (A -> B -> output) and a fan-in (A
// and C -> B). A is animated in [100, 200) and clears its output every frame;
// C and B are static; D always renders, into the dynamic, which B reads through
// a connection that comes before D's.
const std::string kScene =
    "<resource loaderfuid='box' index='0' file='r.bin'/>" +
    EffectXML(1, "A", "rec", SplineP(100, 100) + TextureOutput(true)) + EffectXML(2, "B", "rec") +
    EffectXML(3, "C", "rec", TextureOutput(false)) + EffectXML(4, "D", "rec.always") + TextureDynamic(7, true) +
    "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + NodeXML(3, "effect", 3) +
    NodeXML(4, "effect", 4) + NodeXML(5, "dynamic", 7) + NodeXML(6, "resource", 0) + LinkXML(10, 6, 1) +
    LinkXML(11, 5, 2, "aux") + LinkXML(12, 1, 2) + LinkXML(13, 3, 2, "in2") + LinkXML(14, 2, 0) + LinkXML(15, 4, 5);

TEST_F(GraphTest, SceneLoadsAndRendersExactlyTheExpectedCallsFrameByFrame) {
  ASSERT_TRUE(LoadGraph(kScene));
  EXPECT_TRUE(ErrorLines().empty());

  // Initialised in order of first appearance as a source: A, C, B, D.
  EXPECT_EQ(Trace({"declare", "initialize", "finalize"}),
            "E1.declare E1.declare E1.initialize E1.finalize:res0 "
            "E3.declare E3.declare E3.initialize E3.finalize:none "
            "E2.declare E2.declare E2.initialize E2.finalize:out1 "
            "E4.declare E4.declare E4.initialize E4.finalize:none");
  EXPECT_EQ(ResourceName(Container(2)->GetInputResource(u"aux")), "dyn7");
  EXPECT_EQ(ResourceName(Container(2)->GetInputResource(u"in2")), "out3");
  // Fan-in: C, met first from the back, gets 1; A gets 2. Outputs only for effects that feed effects.
  EXPECT_EQ(Container(1)->GetOutput() != nullptr, true);
  EXPECT_EQ(Container(2)->GetOutput(), nullptr);
  EXPECT_EQ(Container(4)->GetOutput(), nullptr);
  const kelXMLNode description = kelXMLNode::GetRoot(demo->GetDocument()).GetChild(u"demo");
  EXPECT_EQ(description.GetChild(u"effect", 0).GetChild(u"output").GetAttribute(u"id"), kelString(u"2"));
  EXPECT_EQ(description.GetChild(u"effect", 2).GetChild(u"output").GetAttribute(u"id"), kelString(u"1"));
  EXPECT_EQ(description.GetChild(u"dynamic").GetAttribute(u"id"), kelString(u"5000"));

  // The node-graph stage's bar: 0.8, then after each initialised effect 0.8 +
  // 0.2 * i / 6 for its connection position i, then 1 (twice: stage, pipeline).
  const std::vector<float> bar = BarValues();
  ASSERT_GE(bar.size(), 7u);
  ExpectBar(std::vector<float>(bar.end() - 7, bar.end()),
            {0.8f, 0.8f + 0.2f * 2 / 6, 0.8f + 0.2f * 3 / 6, 0.8f + 0.2f * 4 / 6, 0.8f + 0.2f * 5 / 6, 1.0f, 1.0f});

  const std::string still =
      "E1.destination:out1 E3.destination:out3 E2.destination:screen E4.destination:dyn7 E4.render";
  const std::string animated =
      "E1.destination:out1 E1.render E3.destination:out3 E2.destination:screen E2.render E4.destination:dyn7 E4.render";
  const struct {
    float time;
    const std::string& calls;
  } frames[] = {{0, still},        {99, still},  {100, animated}, {150, animated},
                {199, animated},   {200, still}, {250, still}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.time);
    device->ClearCalls();
    Calls().clear();
    demo->RenderFrame(frame.time, renderer.get());
    EXPECT_EQ(Trace({"destination", "render"}), frame.calls);
    // The back buffer, the dynamic and A's output are cleared; C's output keeps its picture.
    EXPECT_EQ(Clears(), "back dyn7 out1");
    EXPECT_EQ(device->GetCallCount(VANT_CALL_PRESENT), 1);
  }

  // A renders with its spline's value at the frame time, B with its static default.
  Calls().clear();
  demo->RenderFrame(150.0f, renderer.get());
  std::vector<float> values;
  for (const RecordedCall& call : Calls())
    if (call.op == "render") values.push_back(call.value);
  EXPECT_EQ(values, (std::vector<float>{1.5f, 2.5f, 2.5f}));
  EXPECT_EQ(demo->RenderEffect(4, renderer.get()), 41);
}

// Each case: a graph, then (time, effects drawn in that frame).
TEST_F(GraphTest, EffectsAreRedrawnOnlyWhenAnimatedAlwaysRenderedOrFedByARedrawnNode) {
  struct Case {
    const char* what;
    std::string graph;
    std::vector<std::pair<float, std::string>> frames;
  };
  const std::string out = "<node index='0' type='output'/>";
  const std::string animated = EffectXML(1, "E1", "rec", SplineP(100, 100) + TextureOutput(false));
  const std::vector<Case> cases = {
      {"static parameters only", EffectXML(1, "E1", "rec") + out + NodeXML(1, "effect", 1) + LinkXML(0, 1, 0),
       {{0, ""}, {150, ""}, {5000, ""}}},
      {"always rendered", EffectXML(1, "E1", "rec.always") + out + NodeXML(1, "effect", 1) + LinkXML(0, 1, 0),
       {{0, "E1.render"}, {150, "E1.render"}}},
      {"E1 -> E2 comes before E2 -> output",
       animated + EffectXML(2, "E2", "rec") + out + NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) +
           LinkXML(0, 1, 2) + LinkXML(1, 2, 0),
       {{50, ""}, {150, "E1.render E2.render"}, {250, ""}}},
      // E1 is initialised after E2 here, so it has no output type yet when E2
      // needs its output: it goes without an output element.
      {"E2 -> output comes first: no redraw this frame",
       EffectXML(1, "E1", "rec", SplineP(100, 100)) + EffectXML(2, "E2", "rec") + out + NodeXML(1, "effect", 1) +
           NodeXML(2, "effect", 2) +
           LinkXML(0, 2, 0) + LinkXML(1, 1, 2),
       {{150, "E1.render"}}},
      {"writer -> dynamic -> reader",
       EffectXML(1, "E1", "rec.always") + EffectXML(2, "E2", "rec") + TextureDynamic(3, false) + out +
           NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) + NodeXML(5, "dynamic", 3) + LinkXML(0, 1, 5) +
           LinkXML(1, 5, 2) + LinkXML(2, 2, 0),
       {{0, "E1.render E2.render"}}},
      {"a resource node never starts a redraw",
       "<resource loaderfuid='box' index='4' file='r'/>" + EffectXML(1, "E1", "rec") + out +
           NodeXML(6, "resource", 4) + NodeXML(1, "effect", 1) + LinkXML(0, 6, 1) + LinkXML(1, 1, 0),
       {{0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ASSERT_TRUE(LoadGraph(c.graph)) << (ErrorLines().empty() ? "" : ErrorLines().back());
    for (const auto& frame : c.frames) {
      SCOPED_TRACE(frame.first);
      Calls().clear();
      demo->RenderFrame(frame.first, renderer.get());
      EXPECT_EQ(Trace({"render"}), frame.second);
    }
  }
}

TEST_F(GraphTest, AnEffectFeedingTwoNodesIsDrawnOnceIntoItsFirstDestination) {
  ASSERT_TRUE(LoadGraph(EffectXML(1, "E1", "rec.always") + TextureDynamic(3, false) +
                        "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) + NodeXML(5, "dynamic", 3) +
                        LinkXML(0, 1, 5) + LinkXML(1, 1, 0)));
  EXPECT_EQ(Trace({"initialize"}), "E1.initialize");
  Calls().clear();
  demo->RenderFrame(0.0f, renderer.get());
  EXPECT_EQ(Trace({"destination", "render"}), "E1.destination:dyn3 E1.render");
}

// Precache draws the frame without presenting and without ending the scene.
TEST_F(GraphTest, PrecacheDrawsWithoutPresenting) {
  ASSERT_TRUE(LoadGraph(EffectXML(1, "E1", "rec.always") + "<node index='0' type='output'/>" +
                        NodeXML(1, "effect", 1) + LinkXML(0, 1, 0)));
  device->ClearCalls();
  Calls().clear();
  demo->Precache(0.0f, renderer.get());
  EXPECT_EQ(Trace({"render"}), "E1.render");
  EXPECT_EQ(device->GetCallCount(VANT_CALL_BEGIN_SCENE), 1);
  EXPECT_EQ(device->GetCallCount(VANT_CALL_END_SCENE), 0);
  EXPECT_EQ(device->GetCallCount(VANT_CALL_PRESENT), 0);
}

TEST_F(EngineTest, LoadingScreenDrawsTheFrameAndTheBar) {
  for (const float progress : {0.0f, 0.5f, 1.0f}) {
    device->ClearCalls();
    demo->ShowLoadingScreen(renderer.get(), progress);
    const std::vector<vantNullCall> quads = device->GetCalls(VANT_CALL_DRAW_FLAT_QUAD);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].u[0], 0xFF404040u);
    EXPECT_EQ(quads[1].u[0], 0xFF000000u);
    ExpectBar(BarValues(), {progress});
    EXPECT_EQ(device->GetCallCount(VANT_CALL_CLEAR), 1);
    EXPECT_EQ(device->GetCallCount(VANT_CALL_PRESENT), 1);
  }
  // During the node-graph stage p = 0.5 shows 0.9: the bar ends at x = 0.82.
  demo->SetBand(0.8f, 0.2f);
  device->ClearCalls();
  demo->SetLoadingProgress(renderer.get(), 0.5f);
  ExpectBar(BarValues(), {0.9f});
}

// A reload loads with the loading screen off: the picture playing stays on
// screen, nothing is drawn to the back buffer or presented until the new demo
// draws its first frame. With the screen on (a first load), it is presented.
TEST_F(GraphTest, ALoadWithoutTheLoadingScreenPresentsNothing) {
  const std::string graph =
      EffectXML(1, "E1", "rec.always") + "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) + LinkXML(0, 1, 0);
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    Reset();
    demo->SetLoadingScreenShown(shown);
    device->ClearCalls();
    ASSERT_TRUE(LoadGraph(graph));
    EXPECT_EQ(device->GetCallCount(VANT_CALL_PRESENT) > 0, shown);
    EXPECT_EQ(device->GetCallCount(VANT_CALL_DRAW_FLAT_QUAD) > 0, shown);
  }
}

uint32_t g_sweepClock = 0;

// The sweep makes the same calls at the same times as Precache alone, and
// between them shows its screen on the back buffer: before the first call and
// after each call that ends 100 ms or more after the last screen.
TEST_F(GraphTest, PrecacheSweepShowsItsScreenBetweenTheSameCalls) {
  // A is animated in [500, 4500) and its output, cleared at frame start, stays bound after Precache; the demo's length (an hour without music) sets the sweep's times.
  ASSERT_TRUE(LoadGraph(EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(true)) + EffectXML(2, "B", "rec") +
                        "<node index='0' type='output'/>" + NodeXML(1, "effect", 1) + NodeXML(2, "effect", 2) +
                        LinkXML(10, 1, 2) + LinkXML(11, 2, 0)));
  auto rendered = [this] {
    std::string trace = Trace({"destination", "render"});
    for (const RecordedCall& call : Calls())
      if (call.op == "render") trace += " " + std::to_string(call.value);
    return trace;
  };
  device->ClearCalls();
  Calls().clear();
  for (int32_t t : vantPrecacheTimes(demo->GetLength())) demo->Precache(static_cast<float>(t), renderer.get());
  const std::string alone = rendered();
  ASSERT_EQ(device->GetCallCount(VANT_CALL_PRESENT), 0);

  // 40 ms a call: a screen after every third call; a clock at rest: only the first.
  const size_t n = vantPrecacheTimes(demo->GetLength()).size();
  ASSERT_GT(n, 6u);
  std::vector<float> everyThird = {0.0f};
  for (size_t i = 3; i <= n; i += 3) everyThird.push_back(static_cast<float>(i) / static_cast<float>(n));
  const struct {
    uint32_t (*clock)();
    std::vector<float> screens;
  } cases[] = {
      {[] { return g_sweepClock += 40; }, everyThird},
      {[] { return g_sweepClock; }, {0.0f}},
  };
  for (const auto& c : cases) {
    device->ClearCalls();
    Calls().clear();
    demo->PrecacheSweep(renderer.get(), c.clock);
    EXPECT_EQ(rendered(), alone);
    std::vector<float> sweep;
    const vantNullCall* lastClear = nullptr;
    int quads = 0;
    for (const vantNullCall& call : device->GetCalls()) {
      if (call.op == VANT_CALL_CLEAR) lastClear = &call;
      if (call.op == VANT_CALL_DRAW_FLAT_QUAD && ++quads % 2 == 0)
        sweep.push_back(((call.f[2] + 1.0f) / 2.0f - 0.10f) / 0.8f);
      if (call.op == VANT_CALL_PRESENT) {
        ASSERT_NE(lastClear, nullptr);
        EXPECT_EQ(SurfaceName(lastClear->object), "back");
      }
    }
    EXPECT_EQ(device->GetCallCount(VANT_CALL_PRESENT), static_cast<int>(c.screens.size()));
    ExpectBar(sweep, c.screens);
    // The loading screen's frame and its bar, at the sweep's progress.
    const std::vector<vantNullCall> drawn = device->GetCalls(VANT_CALL_DRAW_FLAT_QUAD);
    ASSERT_EQ(drawn.size(), 2 * c.screens.size());
    EXPECT_EQ(drawn[0].u[0], 0xFF404040u);
    EXPECT_EQ(drawn[1].u[0], 0xFF000000u);
    EXPECT_FALSE(device->GetSweepClip());
  }
}

// Which of the sweep's draws run under the sweep clip: "E1-" clipped, "E1+"
// whole, in drawing order over the sweep. Whole are the draws whose picture is
// left after the sweep: the last sweep call's draws into each target kept from
// frame to frame, and what those read of other targets, going back.
TEST_F(GraphTest, PrecacheSweepClipsTheDrawsNoLaterFrameShows) {
  // The output node and one node per effect, numbered as the effect.
  auto graph = [](std::initializer_list<int> effects) {
    std::string nodes = "<node index='0' type='output'/>";
    for (int e : effects) nodes += NodeXML(e, "effect", e);
    return nodes;
  };
  const struct {
    const char* name;
    std::string description;
    const char* draws;
    int32_t firstFrom = -1, firstTo = -1;  // where the first frame after the sweep lies
  } cases[] = {
      // Sweep at 4500, 3500, 2500, 1500 and 500 ms; A is drawn from 3500 on,
      // and B with it, into the screen, which every frame clears.
      {"kept output, screen",
       EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(false)) + EffectXML(2, "B", "rec") + graph({1, 2}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 0),
       "E1- E2- E1- E2- E1- E2- E1+ E2-"},
      {"output cleared every frame",
       EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(true)) + EffectXML(2, "B", "rec") + graph({1, 2}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 0),
       "E1- E2- E1- E2- E1- E2- E1- E2-"},
      // B keeps its output too, and reads A's of the same call.
      {"chain of kept outputs",
       EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(false)) +
           EffectXML(2, "B", "rec", TextureOutput(false)) + EffectXML(3, "C", "rec") + graph({1, 2, 3}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 3) + LinkXML(12, 3, 0),
       "E1- E2- E3- E1- E2- E3- E1- E2- E3- E1+ E2+ E3-"},
      // D (drawn at 3500 and 2500) reads a kept dynamic before A draws into
      // it in the same call: D's last picture shows A's of 3500, not A's last (500).
      {"input from an earlier call",
       EffectXML(1, "A", "rec", SplineP(500, 4000)) +
           EffectXML(4, "D", "rec", SplineP(2500, 2000) + TextureOutput(false)) + EffectXML(5, "E", "rec") +
           TextureDynamic(7, false) + graph({1, 4, 5}) + NodeXML(6, "dynamic", 7) + LinkXML(10, 6, 4) +
           LinkXML(11, 4, 5) + LinkXML(12, 5, 0) + LinkXML(13, 1, 6),
       "E4- E5- E1+ E4+ E5- E1- E1- E1+"},
      // A draws into a resource that is no render target (its first
      // connection's), whose use nobody can foresee: always whole.
      {"output of unknown kind",
       EffectXML(1, "A", "rec.box", SplineP(500, 4000)) + EffectXML(2, "B", "rec") + graph({1, 2}) + LinkXML(10, 1, 2) +
           LinkXML(11, 1, 0) + LinkXML(12, 2, 0),
       "E1+ E2- E1+ E2- E1+ E2- E1+ E2-"},
      // The first frame, somewhere in [0, 1000], draws A and B again: the
      // sweep leaves nothing they show.
      {"first frame draws again",
       EffectXML(1, "A", "rec", SplineP(0, 4500) + TextureOutput(false)) +
           EffectXML(2, "B", "rec", TextureOutput(false)) + EffectXML(3, "C", "rec") + graph({1, 2, 3}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 3) + LinkXML(12, 3, 0),
       "E1- E2- E3- E1- E2- E3- E1- E2- E3- E1- E2- E3- E1- E2- E3-", 0, 1000},
      // ... but not when A's clip begins inside that range, nor when A rests
      // in the first frame.
      {"first frame's range holds a clip's start",
       EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(false)) +
           EffectXML(2, "B", "rec", TextureOutput(false)) + EffectXML(3, "C", "rec") + graph({1, 2, 3}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 3) + LinkXML(12, 3, 0),
       "E1- E2- E3- E1- E2- E3- E1- E2- E3- E1+ E2+ E3-", 0, 1000},
      {"first frame draws nothing",
       EffectXML(1, "A", "rec", SplineP(500, 4000) + TextureOutput(false)) +
           EffectXML(2, "B", "rec", TextureOutput(false)) + EffectXML(3, "C", "rec") + graph({1, 2, 3}) +
           LinkXML(10, 1, 2) + LinkXML(11, 2, 3) + LinkXML(12, 3, 0),
       "E1- E2- E3- E1- E2- E3- E1- E2- E3- E1+ E2+ E3-", 0, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_TRUE(LoadGraph(c.description)) << ::testing::PrintToString(ErrorLines());
    for (bool clipping : {true, false}) {
      Calls().clear();
      demo->SetSweepClipping(clipping);
      demo->PrecacheSweep(
          renderer.get(), [] { return 0u; }, c.firstFrom, c.firstTo);
      std::string draws;
      for (const RecordedCall& call : Calls()) {
        if (call.op != "render") continue;
        if (!draws.empty()) draws += ' ';
        draws += EffectName(call.effect) + (call.clipped ? "-" : "+");
      }
      std::string whole = c.draws;
      std::replace(whole.begin(), whole.end(), '-', '+');
      EXPECT_EQ(draws, clipping ? c.draws : whole);
      EXPECT_FALSE(device->GetSweepClip());
      // The frames after the sweep draw whole.
      Calls().clear();
      demo->RenderFrame(600.0f, renderer.get());
      for (const RecordedCall& call : Calls()) EXPECT_FALSE(call.clipped);
    }
  }
}

// A mono 16-bit 44,100 Hz WAV file of `ms` milliseconds of silence.
std::string SilentWav(int ms) { return vantSilentWav(44100u * static_cast<uint32_t>(ms) / 1000u, 1); }

TEST_F(GraphTest, LengthIsTheLargerOfTheMusicAndTheLastSplineEnd) {
  struct Case {
    const char* music;  // properties, or empty for no music
    int splineEnd;
    uint32_t length;
  };
  const Case cases[] = {
      {"", 0, 3600000u},
      {"", 3601000, 3601000u},
      {"<properties music='m.wav' musicoffset='250'/>", 500, 1250u},
      {"<properties music='m.wav' musicoffset='250'/>", 2500, 2500u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.music) + " " + std::to_string(c.splineEnd));
    Reset();
    const std::string spline = c.splineEnd > 0 ? SplineP(c.splineEnd - 100, 100) : "";
    const std::string body = c.music + EffectXML(1, "E1", "rec", spline) + "<node index='0' type='output'/>" +
                             NodeXML(1, "effect", 1) + LinkXML(0, 1, 0);
    const std::string xml = Demo(PluginElements({"recorder.so"}) + body);
    ASSERT_TRUE(LoadDemo(WriteArchive(xml, {{"recorder.so", "@plugin:recorder"}, {"m.wav", SilentWav(1000)}})))
        << (ErrorLines().empty() ? "" : ErrorLines().back());
    EXPECT_EQ(demo->GetLength(), c.length);
  }
}

}  // namespace
