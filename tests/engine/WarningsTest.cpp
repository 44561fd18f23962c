// Warnings about likely mistakes in a description: each typo gives exactly its
// warning, with its line, and the load ends as it would without the warning.
#include <cstring>

#include "animation/vantParameterBinding.h"
#include "engine/vantWarnings.h"
#include "tests/engine/GraphTestSupport.h"

namespace {

// The recorder's effect "rec" declares parameter "p" and input "in". Line 1 is
// "<demo>" with the plugin, then one element per line:
//   2 effect A (index 0) with spline parameter p    5 node 3: output
//   3 effect B (index 1)                            6 connection A -> B ("in")
//   4 nodes 1 (A) and 2 (B)                         7 connection B -> output
struct Description {
  std::string properties;
  std::string effectA = EffectXML(0, "A", "rec", "<parameter name='p' type='simplespline'><clip start='0' "
                                                 "length='1000'><point time='0' value='1' interpolation='linear'/>"
                                                 "</clip></parameter>");
  std::string effectB = EffectXML(1, "B", "rec");
  std::string nodes = NodeXML(1, "effect", 0) + NodeXML(2, "effect", 1);
  std::string output = NodeXML(3, "output");
  std::string linkAB = LinkXML(0, 1, 2, "in");
  std::string linkOut = LinkXML(1, 2, 3, "");
  std::string extra;

  std::string Text() const {
    return "<demo>" + properties + PluginElements({"recorder.so"}) + "\n" + effectA + "\n" + effectB + "\n" + nodes +
           "\n" + output + "\n" + linkAB + "\n" + linkOut + "\n" + extra + "</demo>";
  }
};

// `text` with every `from` replaced by `to` (there must be one at least).
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Guards against a case that changes nothing: if the text no longer held `from`, the sound
  // description would be loaded in place of the mistaken one. It is EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  EXPECT_NE(text.find(from), std::string::npos) << from;
  // The search goes on behind the inserted text, so `to` may contain `from`. Inserting a parameter
  // after "effectfuid='rec'>" relies on this; a search from the old position would find the same
  // place for ever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Warnings are kept outside the fixture and outlive a test, so they are emptied on both sides of
// each one.
class WarningsTest : public GraphTest {
protected:
  void SetUp() override {
    GraphTest::SetUp();
    vantResetWarnings();
  }
  void TearDown() override {
    vantResetWarnings();
    GraphTest::TearDown();
  }

  // Takes the entries by value because it adds the recorder plugin under the name that
  // Description::Text() asks for. Callers pass just the further files, such as music.
  bool LoadText(const std::string& xml, std::vector<TestEntry> entries = {}) {
    entries.push_back({"recorder.so", "@plugin:recorder"});
    return LoadDemo(WriteArchive(xml, entries));
  }
};

TEST_F(WarningsTest, EachMistakeGivesItsWarningAndTheLoadIsUnchanged) {
  const Description base;
  // Applies one change to a fresh Description and returns its text, so no case sees the change of
  // another. It serves where setting a field is simpler than replacing text.
  auto with = [](auto change) {
    Description d;
    change(d);
    return d.Text();
  };
  // The defaults describe a load that succeeds with an empty error log, so a case names a result
  // or errors only when they differ, as the one with missing music does.
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> warnings;
    bool loads = true;
    std::vector<std::string> errors = {};
  };
  const std::vector<Case> cases = {
      {"the sound description", base.Text(), {}},
      {"misspelt element", Replace(Replace(base.Text(), "<parameter", "<paramter"), "</parameter>", "</paramter>"),
       {"vant.xml:2: warning: unknown element <paramter> in <effect> (did you mean <parameter>?); it is ignored"}},
      {"misspelt connection", Replace(base.Text(), "<nodeconnection index='1'", "<nodeconection index='1'"),
       {"vant.xml:7: warning: unknown element <nodeconection> in <demo> (did you mean <nodeconnection>?); it is "
        "ignored",
        "vant.xml:4: warning: node 1 (effect 'A') does not reach the output node; it is never drawn",
        "vant.xml:4: warning: node 2 (effect 'B') does not reach the output node; it is never drawn"}},
      {"misspelt attribute", Replace(base.Text(), "name='B'", "nmae='B'"),
       {"vant.xml:3: warning: unknown attribute 'nmae' on <effect> (did you mean 'name'?); it is ignored"}},
      {"undeclared parameter", Replace(base.Text(), "name='p'", "name='rde'"),
       {"vant.xml:2: warning: effect 'A' declares no parameter 'rde'; the element is ignored"}},
      {"undeclared input", Replace(base.Text(), "targetinput='in'", "targetinput='inn'"),
       {"vant.xml:6: warning: effect 'B' declares no input 'inn' (did you mean 'in'?)"}},
      {"unknown interpolation", Replace(base.Text(), "'linear'", "'linaer'"),
       {"vant.xml:2: warning: <point> interpolation=\"linaer\" is not one the player knows (did you mean "
        "'linear'?); 'hold' is used"}},
      {"unknown parameter type", Replace(base.Text(), "'simplespline'", "'simpelspline'"),
       {"vant.xml:2: warning: <parameter> type=\"simpelspline\" is not one the player knows (did you mean "
        "'simplespline'?); the effect's default is kept"}},
      {"a parameter without a type", Replace(base.Text(), " type='simplespline'", ""),
       {"vant.xml:2: warning: <parameter> 'p' has no type (static or simplespline); the effect's default is kept"}},
      {"unknown node type", with([](Description& d) { d.nodes = NodeXML(1, "efect", 0) + NodeXML(2, "effect", 1); }),
       {"vant.xml:4: warning: <node> type=\"efect\" is not one the player knows (did you mean 'effect'?); the node "
        "stands for nothing and is skipped",
        "vant.xml:2: warning: effect 'A' (index 0) has no node; it is never drawn"}},
      {"a unit after a time", Replace(base.Text(), "time='0'", "time='4s'"),
       {"vant.xml:2: warning: <point> time=\"4s\" is not a whole number; it is read as 4"}},
      {"a word for a value", Replace(base.Text(), "value='1'", "value='zero'"),
       {"vant.xml:2: warning: <point> value=\"zero\" is not a number; it is ignored"}},
      {"a star in the resolution", with([](Description& d) { d.properties = "<properties resolution='1280*720'/>"; }),
       {"vant.xml:1: warning: <properties> resolution=\"1280*720\" is not of the form WIDTHxHEIGHT (1280x720); only "
        "the first number, 1280, is read"}},
      {"a colon in the signature", with([](Description& d) { d.extra = "<rhythm bpm='120' signature='4:4'/>"; }),
       {"vant.xml:8: warning: <rhythm> signature=\"4:4\" is not of the form BEATS/NOTE (4/4) or none; only the "
        "first number, 4, is read"}},
      {"a capital True", with([](Description& d) {
         // Only the case of the first letter is wrong, which shows that the value is compared
         // exactly.
         d.extra = "<splineOrder><group name='g' collapsed='True'/></splineOrder>";
       }),
       {"vant.xml:8: warning: <group> collapsed=\"True\" is neither true nor false; it reads as false"}},
      {"a second properties", with([](Description& d) {
         d.properties = "<properties demoname='a'/>";
         d.extra = "<properties demoname='b'/>";
       }),
       {"vant.xml:8: warning: a second <properties> in <demo> is ignored; only the first is read"}},
      {"an unconnected node", with([](Description& d) { d.extra = NodeXML(9, "effect", 1); }),
       {"vant.xml:8: warning: node 9 (effect 'B') does not reach the output node; it is never drawn"}},
      {"no output node", with([](Description& d) { d.output = d.linkOut = ""; }),
       {"vant.xml:1: warning: there is no node of type \"output\"; nothing is drawn"}},
      {"a misspelt top element", Replace(Replace(base.Text(), "<demo>", "<dmeo>"), "</demo>", "</dmeo>"),
       {"vant.xml:1: warning: the top element is <dmeo>, not <demo> (did you mean <demo>?); the player reads "
        "nothing from it"}},
      {"music the archive lacks", with([](Description& d) { d.properties = "<properties music='song.ogg'/>"; }),
       {"vant.xml:1: warning: <properties> music=\"song.ogg\": the archive has no such entry"}, false,
       {"[sound] Music file not found in archive: 'song.ogg'", "[demo] Loading music failed",
        "[demo] Unable to load demo sound"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the demo and the warnings of the previous case go first;
    // otherwise its lines would be compared with this case's list.
    Reset();
    vantResetWarnings();
    EXPECT_EQ(LoadText(c.xml), c.loads);
    EXPECT_EQ(vantWarningLines(), c.warnings);
    // The count also covers warnings past the limit of kVantWarningsShown written lines, so it
    // equals the number of lines only for lists within that limit.
    EXPECT_EQ(vantWarningCount(), static_cast<int>(c.warnings.size()));
    EXPECT_EQ(ErrorLines(), c.errors);  // warnings never enter the error log
  }
}

// A mistake changes nothing: the parameter with the misspelt interpolation is
// the same hold curve it always was, and the misspelt parameter name leaves
// the declared default.
TEST_F(WarningsTest, WarnedValuesAreTheValuesThePlayerUses) {
  const Description base;
  // The inner replacement misspells the interpolation of the point at 0 and adds a second point,
  // value 3 at time 1000. The outer one matches both effects, since both use "rec", and gives each
  // a parameter 'P', which differs from the declared 'p' only in case.
  ASSERT_TRUE(LoadText(Replace(Replace(base.Text(), "'linear'/>", "'linaer'/><point time='1000' value='3'/>"),
                               "effectfuid='rec'>", "effectfuid='rec'><parameter name='P' type='static'/>")));
  // The interpolation, and the undeclared 'P' of each of the two effects.
  EXPECT_EQ(vantWarningCount(), 3) << ::testing::PrintToString(vantWarningLines());
  const vantEffectContainer* a = Container(0);
  ASSERT_NE(a, nullptr);
  bool active = false;
  const auto& slots = a->GetParameterSlots();
  const int p = slots.Find(kelString(u"p"));
  // A negative index means the name was not found, so this has to stop the test before the index
  // is used.
  ASSERT_GE(p, 0);
  // Halfway between the points a linear curve would give 1 + (3 - 1) * 500 / 1000 = 2; the hold
  // curve still gives the first point's 1.
  EXPECT_EQ(slots.ValueAt(p).binding->Evaluate(500.0f, &active), 1.0f);  // held, not halfway to 3
  // The undeclared 'P' was warned about and got no slot of its own.
  EXPECT_EQ(slots.GetCount(), 1);
}

// Music with more channels than stereo plays mixed down, with a warning.
TEST_F(WarningsTest, SurroundMusicIsWarnedAbout) {
  auto wav = [](int channels) { return vantSilentWav(441, channels); };
  // Two channels is the largest count that passes without a warning here, and six shows the mixed
  // case. The expected text spells out 6, so another count above two needs its own message.
  for (const int channels : {2, 6}) {
    SCOPED_TRACE(channels);
    Reset();
    vantResetWarnings();
    Description d;
    // The name has to match the archive entry passed below; a name the archive lacks gives a
    // different warning and makes the load fail.
    d.properties = "<properties music='m.wav'/>";
    EXPECT_TRUE(LoadText(d.Text(), {{"m.wav", wav(channels)}}));
    const std::vector<std::string> expected =
        channels > 2 ? std::vector<std::string>{"vant.xml:1: warning: music 'm.wav' has 6 channels; they are mixed "
                                                "down to stereo"}
                     : std::vector<std::string>{};
    EXPECT_EQ(vantWarningLines(), expected);
  }
}

TEST(WarningsHelpers, NearestNamesAndHints) {
  const std::vector<kelString> known = {kelString(u"parameter"), kelString(u"point"), kelString(u"my.quad")};
  // An empty nearest means that no name is suggested.
  const struct {
    const char16_t* word;
    const char16_t* nearest;
  } cases[] = {
      {u"paramter", u"parameter"},  // a letter left out
      {u"my.qaud", u"my.quad"},     // two letters swapped count as one edit
      {u"pont", u"point"},
      {u"parameter", u""},          // known already
      {u"rde", u""},                // nothing near
      {u"pxrxmxtxr", u""},          // four edits: more than a third of the word
      {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vantNearestName(kelString(c.word), known), kelString(c.nearest)) << kelUTF16ToUTF8(c.word);

  std::vector<kelString> many;
  // Nine names, one more than the hint lists, so the ninth gives way to the dots. None is close to
  // "zzzz"; a close name would be suggested in place of the list, as the last check shows.
  for (const char16_t* id : {u"a1", u"b2", u"c3", u"d4", u"e5", u"f6", u"g7", u"h8", u"i9"}) many.emplace_back(id);
  EXPECT_EQ(vantRegisteredHint(kelString(u"zzzz"), many),
            kelString(u"registered: 'a1', 'b2', 'c3', 'd4', 'e5', 'f6', 'g7', 'h8', ..."));
  EXPECT_EQ(vantRegisteredHint(kelString(u"zzzz"), {}), kelString(u"none is registered"));
  EXPECT_EQ(vantRegisteredHint(kelString(u"my.qaud"), known), kelString(u"did you mean 'my.quad'?"));
}

// A description with a mistake repeated a million times writes a bounded
// number of lines but counts every warning.
TEST(WarningsHelpers, OnlyTheFirstWarningsAreWrittenAllAreCounted) {
  // These tests run without the WarningsTest fixture, so they must empty the shared warnings
  // themselves, before and after.
  vantResetWarnings();
  // Warning i is given for line i + 1, so the first kept line reads "vant.xml:1" with the text "w
  // 0". The last five go past the limit and are only counted.
  for (int i = 0; i < kVantWarningsShown + 5; ++i) vantWarn(i + 1, u"w %d", i);
  EXPECT_EQ(vantWarningCount(), kVantWarningsShown + 5);
  const std::vector<std::string> lines = vantWarningLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kVantWarningsShown));
  EXPECT_EQ(lines.front(), "vant.xml:1: warning: w 0");
  vantWarn(0, u"no line");
  EXPECT_EQ(vantWarningCount(), kVantWarningsShown + 6);
  // The list is full, so the same warning has to be given again after a reset for its text to be
  // seen: the file name then stands without a number.
  vantResetWarnings();
  vantWarn(0, u"no line");
  EXPECT_EQ(vantWarningLines(), std::vector<std::string>{"vant.xml: warning: no line"});
  // A quoted word of a megabyte makes a line of bounded length.
  vantResetWarnings();
  const std::u16string huge(1 << 20, u'q');
  vantWarn(3, u"unknown attribute '%s'", huge.c_str());
  // The words "unknown attribute '" take 19 units, which leaves kVantWarningUnits - 19 for the
  // letters. The limit covers the message alone, not the file and line before it, and the closing
  // quote is lost in the cut.
  const std::string cut = "vant.xml:3: warning: unknown attribute '" + std::string(kVantWarningUnits - 19, 'q') + "...";
  EXPECT_EQ(vantWarningLines(), std::vector<std::string>{cut});
  vantResetWarnings();
}

}  // namespace
