// Reading the editor's lane layout from the demo element.
#include <gtest/gtest.h>

#include <string>

#include "animation/vantSplineLane.h"
#include "vantXMLTestDocument.h"

namespace {

// Lanes owned by a test; released at the end of the scope.
struct Lanes {
  // Runs on every way out of a test, also when an ASSERT returns early or a failed read has left
  // some lanes in the list.
  ~Lanes() { vantFreeSplineLanes(list); }
  kelArray<VANT_SPLINELANE*> list;
};

// `depth` groups nested inside each other in splineOrder, the innermost
// holding one effect lane.
std::u16string NestedGroups(int depth) {
  // A depth of 2 gives two opening group tags, the effect and two closing tags, so the effect sits
  // inside the last group.
  std::string text = "<demo><splineOrder>";
  for (int i = 0; i < depth; ++i) text += "<group name='g'>";
  text += "<effect index='1'/>";
  for (int i = 0; i < depth; ++i) text += "</group>";
  text += "</splineOrder></demo>";
  // Widening char by char is right only while the text is plain ASCII, with one code unit for each
  // byte.
  return std::u16string(text.begin(), text.end());
}

TEST(SplineLanes, WithoutSplineOrderThereAreNoLanes) {
  // The element is spelled in lower case, so it must not be taken for splineOrder: a match would
  // reach the bogus child and fail the read. A demo without lanes is a success with an empty list.
  vantXMLTestDocument doc(u"<demo><splineorder><bogus/></splineorder></demo>");
  Lanes lanes;
  EXPECT_TRUE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
  EXPECT_EQ(0, lanes.list.GetCount());
}

TEST(SplineLanes, ReadsEffectsAndNestedGroups) {
  // The lane with index 99 and an unknown parameter must be kept, since lanes are not checked
  // against the effects of the demo. Only the first splineOrder counts, so index 1000 is not among
  // the three top-level lanes.
  vantXMLTestDocument doc(
      u"<demo>"
      u"<splineOrder>"
      u"  <effect index='3' parameter='alpha' height='40'/>"
      u"  <group name='Outer' collapsed='true' height='25'>"
      u"    <effect index='99' parameter='no such parameter' height='30'/>"
      u"    <group name='Inner' collapsed='True'><effect/></group>"
      u"  </group>"
      u"  <effect index='-7' parameter='' height='12abc'/>"
      u"</splineOrder>"
      u"<splineOrder><effect index='1000'/></splineOrder>"
      u"</demo>");
  Lanes lanes;
  ASSERT_TRUE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
  ASSERT_EQ(3, lanes.list.GetCount());

  const VANT_SPLINELANE* first = lanes.list[0];
  EXPECT_EQ(VANT_SPLINELANE_EFFECT, first->kind);
  EXPECT_EQ(3, first->index);
  EXPECT_TRUE(first->parameter == kelString(u"alpha"));
  EXPECT_EQ(40, first->height);
  EXPECT_EQ(0, first->name.GetLength());
  EXPECT_EQ(0, first->children.GetCount());

  const VANT_SPLINELANE* outer = lanes.list[1];
  EXPECT_EQ(VANT_SPLINELANE_GROUP, outer->kind);
  EXPECT_TRUE(outer->name == kelString(u"Outer"));
  EXPECT_TRUE(outer->collapsed);
  EXPECT_EQ(25, outer->height);
  EXPECT_EQ(0, outer->parameter.GetLength());
  ASSERT_EQ(2, outer->children.GetCount());
  EXPECT_EQ(99, outer->children[0]->index);

  const VANT_SPLINELANE* inner = outer->children[1];
  EXPECT_EQ(VANT_SPLINELANE_GROUP, inner->kind);
  EXPECT_TRUE(inner->name == kelString(u"Inner"));
  EXPECT_FALSE(inner->collapsed);  // "True" is not "true"
  EXPECT_EQ(0, inner->height);     // missing attributes give 0
  ASSERT_EQ(1, inner->children.GetCount());
  EXPECT_EQ(VANT_SPLINELANE_EFFECT, inner->children[0]->kind);
  EXPECT_EQ(0, inner->children[0]->index);

  // Numbers keep their sign, and reading stops at the first character that is not a digit: 12abc
  // gives 12.
  EXPECT_EQ(-7, lanes.list[2]->index);
  EXPECT_EQ(12, lanes.list[2]->height);
}

// Another element or a text node anywhere in the tree fails; top-level records
// read before the fault stay.
TEST(SplineLanes, ForeignChildrenFailTheRead) {
  const struct {
    const char16_t* text;
    // Counts top-level lanes only. A group with a fault anywhere inside it is not kept: the third
    // case keeps just its leading effect, and the fourth nothing, though its group starts with a
    // sound effect.
    int lanesKept;
  } cases[] = {
      {u"<demo><splineOrder><effect index='1'/><lane/><effect index='2'/></splineOrder></demo>", 1},
      {u"<demo><splineOrder><effect index='1'/>text</splineOrder></demo>", 1},
      {u"<demo><splineOrder><effect/><group><group><Effect/></group></group></splineOrder></demo>", 1},
      {u"<demo><splineOrder><group><effect/><![CDATA[x]]></group></splineOrder></demo>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    vantXMLTestDocument doc(c.text);
    Lanes lanes;
    EXPECT_FALSE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
    EXPECT_EQ(c.lanesKept, lanes.list.GetCount());
  }
}

TEST(SplineLanes, ReplacesLanesReadBefore) {
  vantXMLTestDocument doc(u"<demo><splineOrder><effect index='5'/></splineOrder></demo>");
  Lanes lanes;
  lanes.list.Add(new VANT_SPLINELANE);
  lanes.list.Add(new VANT_SPLINELANE);
  // The read must replace the list: appending would give three lanes, with a placeholder at index
  // 0.
  ASSERT_TRUE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
  ASSERT_EQ(1, lanes.list.GetCount());
  EXPECT_EQ(5, lanes.list[0]->index);
}

TEST(SplineLanes, NestingIsBounded) {
  {
    vantXMLTestDocument doc(NestedGroups(VANT_MAX_LANE_NESTING).c_str());
    Lanes lanes;
    ASSERT_TRUE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
    const VANT_SPLINELANE* lane = lanes.list[0];
    // The first top-level lane is already group 1, so the walk starts at 1 and ends on the
    // innermost group. The effect inside that one does not count as a level.
    for (int i = 1; i < VANT_MAX_LANE_NESTING; ++i) {
      ASSERT_EQ(1, lane->children.GetCount());
      lane = lane->children[0];
    }
    ASSERT_EQ(1, lane->children.GetCount());
    EXPECT_EQ(VANT_SPLINELANE_EFFECT, lane->children[0]->kind);
  }
  // One level more fails, and so does nesting that would exhaust the stack.
  for (int depth : {VANT_MAX_LANE_NESTING + 1, 200000}) {
    SCOPED_TRACE(depth);
    vantXMLTestDocument doc(NestedGroups(depth).c_str());
    Lanes lanes;
    EXPECT_FALSE(vantReadSplineLanes(doc.Element(u"demo"), lanes.list));
    // The fault lies inside the only top-level group, so no part of it is kept.
    EXPECT_EQ(0, lanes.list.GetCount());
  }
}

}  // namespace
