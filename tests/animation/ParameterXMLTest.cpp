// Reading and writing parameters through the description, and bindings.
#include <gtest/gtest.h>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantParameterStatic.h"
#include "vantXMLTestDocument.h"

namespace {

// One expected point of a clip. The time is the clip's own, not demo time, and the interpolation
// is a VANT_INTERPOLATION code.
struct PointCase {
  int time;
  float value;
  int interpolation;
};

// Compares a clip's points in order with the expected ones: times and codes exactly, values within
// the few float steps EXPECT_FLOAT_EQ allows.
void ExpectPoints(const VANT_SPLINECLIP* clip, std::initializer_list<PointCase> expected) {
  // The counts are compared first so that the loop cannot index past the end of the clip's points.
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(static_cast<int>(expected.size()), clip->points.GetCount());
  int i = 0;
  for (const PointCase& e : expected) {
    // Adds the point's index to the message of a failure below, which would otherwise not tell
    // which point differs.
    SCOPED_TRACE(i);
    EXPECT_EQ(e.time, clip->points[i].time);
    EXPECT_FLOAT_EQ(e.value, clip->points[i].value);
    EXPECT_EQ(e.interpolation, clip->points[i].interpolation);
    ++i;
  }
}

TEST(SplineXML, ReadsClipsPointsAndRange) {
  vantXMLTestDocument doc(
      u"<parameter type='simplespline' rangemin='-2.5' rangemax='abc'>"
      u"  <clip start='200' length='300'>"
      u"    <point time='10' value='1.5' interpolation='smooth'/>"
      u"    <point value='4'/>"                         // repeats time 10 and "smooth"
      u"    <point time='50' interpolation='Linear'/>"  // repeats 4; the name is case-sensitive
      u"    <point time='60' interpolation='fast'/>"
      u"    <point time='70' interpolation='slow'/>"
      u"    <point time='80' interpolation='linear'/>"
      u"  </clip>"
      u"  <clip><point/></clip>"                         // defaults; nothing carries over between clips
      u"  <clip start='x' length=' 12abc'/>"
      u"</parameter>");
  vantParameterSimpleSpline spline;
  spline.ReadXML(doc.Element(u"parameter"));
  ASSERT_EQ(3, spline.GetClipCount());
  EXPECT_EQ(200, spline.GetClip(0)->start);
  EXPECT_EQ(300, spline.GetClip(0)->length);
  // An absent attribute and an unknown name are handled differently. The second point has no
  // interpolation and repeats smooth, while the third has 'Linear', which no name matches, and
  // becomes hold instead of repeating smooth.
  ExpectPoints(spline.GetClip(0), {{10, 1.5f, VANT_INTERPOLATION_SMOOTH},
                                   {10, 4.0f, VANT_INTERPOLATION_SMOOTH},
                                   {50, 4.0f, VANT_INTERPOLATION_HOLD},
                                   {60, 4.0f, VANT_INTERPOLATION_FAST},
                                   {70, 4.0f, VANT_INTERPOLATION_SLOW},
                                   {80, 4.0f, VANT_INTERPOLATION_LINEAR}});
  // A clip without attributes starts at 0 and lasts 1000. Its empty point is 0, 0 and hold,
  // although the clip before ended with 80, 4 and linear.
  EXPECT_EQ(0, spline.GetClip(1)->start);
  EXPECT_EQ(1000, spline.GetClip(1)->length);
  ExpectPoints(spline.GetClip(1), {{0, 0.0f, VANT_INTERPOLATION_HOLD}});
  EXPECT_EQ(0, spline.GetClip(2)->start);
  // Numbers are read from the front of the text: the blank is skipped and reading stops at the
  // first letter, so ' 12abc' gives 12. The start 'x' has no digits and gives 0.
  EXPECT_EQ(12, spline.GetClip(2)->length);
  EXPECT_EQ(0, spline.GetClip(2)->points.GetCount());
  EXPECT_FLOAT_EQ(-2.5f, spline.GetRangeMin());
  EXPECT_FLOAT_EQ(1.0f, spline.GetRangeMax());  // unreadable text keeps the default

  // A second read appends its clips after those already held.
  vantXMLTestDocument more(u"<parameter><clip start='5000'/></parameter>");
  spline.ReadXML(more.Element(u"parameter"));
  ASSERT_EQ(4, spline.GetClipCount());
  EXPECT_EQ(5000, spline.GetClip(3)->start);
  // The second element has no range attributes, and the range from the first read stays in force
  // instead of going back to the default.
  EXPECT_FLOAT_EQ(-2.5f, spline.GetRangeMin());
}

TEST(SplineXML, WriteThenReadRoundTrip) {
  vantParameterSimpleSpline spline;
  {
    // The document lives only in this inner block. What is written further down must therefore
    // come from what the spline took over while reading.
    vantXMLTestDocument doc(
        u"<parameter rangemin='-1.25' rangemax='1e+06'>"
        u"  <clip start='-40' length='2500'>"
        u"    <point time='0' value='0.1234567' interpolation='hold'/>"
        u"    <point time='100' value='-3' interpolation='linear'/>"
        u"    <point time='200' value='1e-07' interpolation='fast'/>"
        u"    <point time='300' value='123456789' interpolation='slow'/>"
        u"    <point time='400' value='2.5' interpolation='smooth'/>"
        u"  </clip>"
        u"  <clip start='3000' length='7'/>"
        u"</parameter>");
    spline.ReadXML(doc.Element(u"parameter"));
  }
  // A code without a name is written without `interpolation` and reads back as hold.
  VANT_SPLINECLIP* odd = new VANT_SPLINECLIP;
  odd->points.Add({5, 1.0f, 9});
  // The clip goes behind the two read from the document, so it has index 2 here, in the written
  // element and in the spline read back.
  spline.AddClip(odd);

  vantXMLTestDocument out(u"<parameter/>");
  EXPECT_TRUE(spline.WriteXML(out.Element(u"parameter")));
  const kelXMLNode written = out.Element(u"parameter");
  // The element read above had no type attribute; the spline writes its own type name.
  EXPECT_TRUE(written.GetAttribute(u"type") == kelString(u"simplespline"));
  // The 2 picks the third clip child, while GetChild without an index gives the first. A missing
  // attribute compares equal to an empty string.
  EXPECT_TRUE(written.GetChild(u"clip", 2).GetChild(u"point").GetAttribute(u"interpolation") == kelString());
  // The text itself is compared, which fixes the number of digits written: 0.1234567 becomes
  // 0.123457.
  EXPECT_TRUE(written.GetChild(u"clip").GetChild(u"point").GetAttribute(u"value") == kelString(u"0.123457"));

  vantParameterSimpleSpline back;
  // A fresh spline is needed here, because reading into the first one would append three more
  // clips to those it holds.
  back.ReadXML(written);
  ASSERT_EQ(3, back.GetClipCount());
  EXPECT_EQ(-40, back.GetClip(0)->start);
  EXPECT_EQ(2500, back.GetClip(0)->length);
  // Values pass through "%g": six significant digits.
  ExpectPoints(back.GetClip(0), {{0, 0.123457f, VANT_INTERPOLATION_HOLD},
                                 {100, -3.0f, VANT_INTERPOLATION_LINEAR},
                                 {200, 1e-07f, VANT_INTERPOLATION_FAST},
                                 {300, 123457000.0f, VANT_INTERPOLATION_SLOW},
                                 {400, 2.5f, VANT_INTERPOLATION_SMOOTH}});
  EXPECT_EQ(3000, back.GetClip(1)->start);
  EXPECT_EQ(7, back.GetClip(1)->length);
  ExpectPoints(back.GetClip(2), {{5, 1.0f, VANT_INTERPOLATION_HOLD}});
  EXPECT_FLOAT_EQ(-1.25f, back.GetRangeMin());
  // The range has to be written for this to hold: a spline that finds no rangemax keeps its
  // default of 1.
  EXPECT_FLOAT_EQ(1e6f, back.GetRangeMax());
}

TEST(StaticXML, ReadsTheFirstStaticChildAndRoundTrips) {
  vantXMLTestDocument doc(
      u"<parameter type='static'><static value='-0.75'/><static value='9'/></parameter>");
  // Starts at 4, a value that is in neither child, so the -0.75 below can only come from the first
  // of them.
  vantParameterStatic constant(4.0f);
  constant.ReadXML(doc.Element(u"parameter"));
  // The time plays no part in a static value; any number would do here.
  EXPECT_FLOAT_EQ(-0.75f, constant.GetValue(12345.0f));
  // A static parameter counts as neither active nor animated and ends at 0, even after a value has
  // been read into it.
  EXPECT_FALSE(constant.IsActive(0.0f));
  EXPECT_FALSE(constant.IsAnimated());
  EXPECT_EQ(0, constant.GetEndTime());

  vantXMLTestDocument out(u"<parameter/>");
  EXPECT_TRUE(constant.WriteXML(out.Element(u"parameter")));
  EXPECT_TRUE(out.Element(u"parameter").GetAttribute(u"type") == kelString(u"static"));
  EXPECT_TRUE(out.Element(u"parameter").GetChild(u"static").GetAttribute(u"value") == kelString(u"-0.75"));
  // Starts at 1 so that a read which did nothing would show.
  vantParameterStatic back(1.0f);
  back.ReadXML(out.Element(u"parameter"));
  EXPECT_FLOAT_EQ(-0.75f, back.GetValue(0.0f));
}

TEST(ParameterBinding, RetypesFromTheTypeName) {
  vantParameterBinding binding(2.5f);
  // A new binding is static and holds the value given to its constructor.
  EXPECT_TRUE(binding.GetType() == kelString(u"static"));
  ASSERT_NE(nullptr, binding.GetParameter());
  EXPECT_FLOAT_EQ(2.5f, binding.GetValue(0.0f));

  // "static" without a `static` child is 0, not the declared default.
  vantXMLTestDocument doc(
      u"<effect><parameter name='a' type='static'/>"
      u"<parameter name='b' type='simplespline'><clip start='0' length='100'><point value='8'/></clip></parameter>"
      u"</effect>");
  // The type has to be set before reading. ReadXML does not take it from the element's own type
  // attribute: the loop at the end reads a simplespline element under other names and still gets
  // no parameter object.
  binding.SetType(kelString(u"static"));
  binding.ReadXML(doc.Element(u"effect").GetChild(u"parameter", 0));
  EXPECT_FLOAT_EQ(0.0f, binding.GetValue(0.0f));

  binding.SetType(kelString(u"simplespline"));
  EXPECT_TRUE(binding.GetType() == kelString(u"simplespline"));
  ASSERT_NE(nullptr, binding.GetParameter());
  EXPECT_TRUE(binding.GetParameter()->IsAnimated());
  binding.ReadXML(doc.Element(u"effect").GetChild(u"parameter", 1));
  // The clip covers 0 up to but not including 100, and its single point gives 8 throughout. The
  // end time is start plus length, 0 + 100.
  EXPECT_FLOAT_EQ(8.0f, binding.GetValue(50.0f));
  EXPECT_TRUE(binding.IsActive(50.0f));
  EXPECT_EQ(100, binding.GetEndTime());

  // Any other name (case differs, or missing) leaves no parameter object; the
  // binding then reads nothing, yields 0, is never active and ends at 0.
  for (const char16_t* name : {u"Static", u"spline", u""}) {
    binding.SetType(kelString(name));
    // The name is kept as given even though no parameter object exists for it.
    EXPECT_TRUE(binding.GetType() == kelString(name));
    EXPECT_EQ(nullptr, binding.GetParameter());
    // Reads the element that gave 8 above, so a binding that still held the old spline would show
    // here.
    binding.ReadXML(doc.Element(u"effect").GetChild(u"parameter", 1));
    EXPECT_FLOAT_EQ(0.0f, binding.GetValue(50.0f));
    EXPECT_FALSE(binding.IsActive(50.0f));
    EXPECT_EQ(0, binding.GetEndTime());
  }
}

}  // namespace
