// The effects and dynamics stages.
#include "tests/engine/GraphTestSupport.h"

namespace {

TEST_F(GraphTest, EffectsAndDynamicsAreFiledUnderTheirIndices) {
  // Two effects share index 5 and a third has no index, so both replacing and the default key are
  // covered. The four dynamics mix given and absent indices, and only the last brings its own id.
  const std::string body = EffectXML(5, "first", "rec") + EffectXML(5, "second", "rec.always") +
                           "<effect name='unindexed' effectfuid='rec'/>" +
                           "<dynamic index='1' type='box'/><dynamic type='box'/>" +
                           "<dynamic index='3' type='box'/><dynamic index='4' type='box' id='7'/>";
  ASSERT_TRUE(LoadGraph(body));
  EXPECT_TRUE(ErrorLines().empty());

  // The second effect under 5 replaced the first, which was released and deleted.
  auto& effects = demo->GetEffects();
  // Three effects leave two entries. The replacement keeps the place of key 5, so it still comes
  // first, and the effect without an index follows under 0, where a dynamic would get -1.
  ASSERT_EQ(effects.GetCount(), 2);
  EXPECT_EQ(effects.KeyAt(0), 5);
  EXPECT_EQ(effects.ValueAt(0)->GetName(), kelString(u"second"));
  EXPECT_EQ(effects.ValueAt(0)->GetEffectId(), vantFUID(u"rec.always"));
  EXPECT_TRUE(effects.ValueAt(0)->GetAlwaysRender());
  EXPECT_EQ(effects.KeyAt(1), 0);
  EXPECT_FALSE(effects.ValueAt(1)->GetAlwaysRender());
  std::vector<std::string> ends;  // only the replaced effect has ended by now
  for (const RecordedCall& call : Calls())
    if (call.op == "release" || call.op == "delete") ends.push_back(call.op);
  EXPECT_EQ(ends, (std::vector<std::string>{"release", "delete"}));

  // Dynamics: no index gives -1; each loader saw id = 5000 + position unless
  // the description gave its own.
  auto& dynamics = demo->GetDynamics();
  // The position counts dynamic elements from 0 and has nothing to do with the index: index 3
  // stands third and gets 5002. The fourth would get 5003 but keeps its own 7.
  const std::vector<std::pair<int, int>> expected = {{1, 5000}, {-1, 5001}, {3, 5002}, {4, 7}};
  ASSERT_EQ(dynamics.GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dynamics.KeyAt(i), expected[i].first);
    // The cast holds because all four dynamics are declared with type 'box'.
    EXPECT_EQ(static_cast<BoxResource*>(dynamics.ValueAt(i))->id, expected[i].second) << i;
  }
}

TEST_F(GraphTest, EffectAndDynamicFailuresStopTheLoadWithTheirMessages) {
  const std::string effects = "[demo] Unable to load demo effects";
  const std::string dynamics = "[demo] Unable to load dynamic resources";
  // 63 characters long. With "rec" behind it the id has 66, and the messages must show just these
  // 63.
  const std::string id63 = "012345678901234567890123456789012345678901234567890123456789012";
  // The list of known names stops after eight and ends in dots.
  const std::string registered =
      "registered: 'rec', 'rec.always', 'rec.plain', 'rec.box', 'rec.lost', 'rec.grow', 'rec.initfail', 'rec.init2', "
      "...";
  // A near miss, by case ('Rec') or by swapped letters ('rec.plian'), gets a suggestion in place
  // of the list of names. 'rec.null' is found but its loading fails, so no look-up message comes
  // first. Allocation messages give the dynamic's index, not its position: the failing box is the
  // second element but is reported as 3.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {EffectXML(1, "x", "nope"),
       {"[demo] No effect loader is registered as 'nope'; " + registered,
        "[demo] Effect-loader for plugin missing: 'nope'", effects}},
      {EffectXML(1, "x", id63 + "rec"),
       {"[demo] No effect loader is registered as '" + id63 + "'; " + registered,
        "[demo] Effect-loader for plugin missing: '" + id63 + "'", effects}},
      {EffectXML(1, "x", "Rec"),
       {"[demo] No effect loader is registered as 'Rec'; did you mean 'rec'?",
        "[demo] Effect-loader for plugin missing: 'Rec'", effects}},
      {EffectXML(1, "x", "rec.plian"),
       {"[demo] No effect loader is registered as 'rec.plian'; did you mean 'rec.plain'?",
        "[demo] Effect-loader for plugin missing: 'rec.plian'", effects}},
      {EffectXML(1, "x", "rec.null"), {"[demo] Effect loading for plugin failed: 'rec.null'", effects}},
      {"<dynamic index='2' type='nope'/>",
       {"[demo] No resource loader is registered as 'nope'; registered: 'texture', 'box'",
        "[demo] Dynamic FUID not found: nope", dynamics}},
      {"<dynamic index='2' type='box'/><dynamic index='3' type='box' fail='true'/>",
       {"[demo] Unable to allocate dynamic 3", dynamics}},
      {"<dynamic index='6' type='texture'><rendertarget color='A8R8G8B8' size='8x8'/></dynamic>",
       {"[demo] Unknown render target format: A8R8G8B8", "[demo] Unable to allocate dynamic 6", dynamics}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The expected lines are the whole log of one case, so nothing may be left from the case
    // before.
    Reset();
    EXPECT_FALSE(LoadGraph(c.first));
    EXPECT_EQ(ErrorLines(), c.second);
  }
}

}  // namespace
