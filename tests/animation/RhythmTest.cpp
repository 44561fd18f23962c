// Reading the rhythm from the demo element.
#include <gtest/gtest.h>

#include <string>

#include "animation/vantRhythm.h"
#include "vantXMLTestDocument.h"

namespace {

// Checks the four fields with EXPECT, so that one wrong field does not hide the others.
void ExpectEntry(const VANT_RHYTHMENTRY& e, int timestamp, int numerator, int denominator, int bpm) {
  EXPECT_EQ(timestamp, e.timestamp);
  EXPECT_EQ(numerator, e.signatureNumerator);
  EXPECT_EQ(denominator, e.signatureDenominator);
  EXPECT_EQ(bpm, e.bpm);
}

TEST(Rhythm, StartsWithTheDefaultEntryAndAnEmptyDescriptionEmptiesIt) {
  // Before any read there is one entry: 4/4 at 120 bpm from time 0.
  vantRhythm rhythm;
  ASSERT_EQ(1, rhythm.GetEntries().GetCount());
  ExpectEntry(rhythm.GetEntries()[0], 0, 4, 4, 120);
  EXPECT_EQ(0, rhythm.GetManualBeats().GetCount());

  // Neither child has a name that is read: `rhythms` is not `rhythm`, and `manualbeat` lacks the
  // capital B. The read still succeeds, and it removes the default entry.
  vantXMLTestDocument doc(u"<demo><rhythms/><manualbeat timestamp='5'/></demo>");
  EXPECT_TRUE(rhythm.ReadXML(doc.Element(u"demo")));
  EXPECT_EQ(0, rhythm.GetEntries().GetCount());
  EXPECT_EQ(0, rhythm.GetManualBeats().GetCount());
}

TEST(Rhythm, EntriesCarryOverFromTheElementBefore) {
  vantXMLTestDocument doc(
      u"<demo>"
      u"<rhythm/>"                                          // nothing to repeat yet: 0, none, 0 bpm
      u"<rhythm timestamp='100' bpm='140' signature='3/4'/>"
      u"<rhythm timestamp='200'/>"                          // repeats 3/4 and 140
      u"<rhythm timestamp='300' signature='6'/>"            // numerator only, keeps the denominator
      u"<rhythm bpm='x90' signature='none'/>"               // unreadable bpm repeats; none is 0/0
      u"<rhythm timestamp='-5' bpm='90' signature='7/8'/>"
      u"<rhythm signature='None'/>"                         // not "none": scans nothing, keeps 7/8
      u"<manualBeat timestamp='10'/><manualBeat/><manualBeat timestamp='abc'/><manualBeat timestamp='-3'/>"
      u"</demo>");
  vantRhythm rhythm;
  EXPECT_TRUE(rhythm.ReadXML(doc.Element(u"demo")));
  const kelArray<VANT_RHYTHMENTRY>& e = rhythm.GetEntries();
  ASSERT_EQ(7, e.GetCount());
  // Repeating starts from zeros, not from the default entry of 4/4 at 120.
  ExpectEntry(e[0], 0, 0, 0, 0);
  ExpectEntry(e[1], 100, 3, 4, 140);
  ExpectEntry(e[2], 200, 3, 4, 140);
  ExpectEntry(e[3], 300, 6, 4, 140);
  // Three rules meet here: the missing timestamp repeats 300, the unreadable bpm repeats 140, and
  // "none" sets both signature numbers to 0 instead of repeating 6/4.
  ExpectEntry(e[4], 300, 0, 0, 140);
  // Entries stay in document order, so -5 follows 300.
  ExpectEntry(e[5], -5, 7, 8, 90);
  ExpectEntry(e[6], -5, 7, 8, 90);

  const kelArray<int32_t>& beats = rhythm.GetManualBeats();
  ASSERT_EQ(4, beats.GetCount());
  EXPECT_EQ(10, beats[0]);
  EXPECT_EQ(0, beats[1]);  // each beat starts from 0, nothing carries over
  EXPECT_EQ(0, beats[2]);
  EXPECT_EQ(-3, beats[3]);
}

TEST(Rhythm, TwelveEntriesGrowTheArrayAndStayUnsorted) {
  // Timestamps descend and bpm ascend: neither is sorted on reading.
  std::string text = "<demo>";
  // Builds entries from 11000 ms at 60 bpm down to 0 ms at 71 bpm, without any signature.
  for (int i = 0; i < 12; ++i)
    text += "<rhythm timestamp='" + std::to_string(11000 - i * 1000) + "' bpm='" + std::to_string(60 + i) + "'/>";
  text += "</demo>";
  // Widens the text one char at a time, which is enough because it is plain ASCII.
  vantXMLTestDocument doc(std::u16string(text.begin(), text.end()).c_str());
  vantRhythm rhythm;
  rhythm.ReadXML(doc.Element(u"demo"));
  ASSERT_EQ(12, rhythm.GetEntries().GetCount());
  // Pins how the array grows: after twelve entries it has room for 30, so a change to its growth
  // shows here.
  EXPECT_EQ(30, rhythm.GetEntries().GetCapacity());
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // The signature is 0/0 since no element gives one and there is none to repeat.
    ExpectEntry(rhythm.GetEntries()[i], 11000 - i * 1000, 0, 0, 60 + i);
  }
}

}  // namespace
