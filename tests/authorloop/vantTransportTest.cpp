// The transport's arithmetic: bars and beats of a rhythm, the seeks each key
// asks for, the loop marks, and the drawn time that only a seek takes back.
#include "player/vantTransport.h"

#include <gtest/gtest.h>

#include <string>

#include "animation/vantRhythm.h"
#include "foundation/kelXMLNode.h"
#include "tests/animation/vantXMLTestDocument.h"

namespace {

vantBarGrid GridOf(const char16_t* xml) {
  vantXMLTestDocument doc(xml);
  vantRhythm rhythm;
  rhythm.ReadXML(doc.Element(u"demo"));
  return vantBarGrid(rhythm);
}

vantKeyPress Key(vantKey key, bool shift = false) { return vantKeyPress{key, shift}; }

// 120 bpm in 4/4 from 0 (2000 ms bars), then 3/4 at 90 bpm from 5000 ms (a bar
// of 2000 ms again, 666.67 ms beats): the third 4/4 bar is cut short at 5000.
// The entries are out of order, as a description may give them.
const char16_t* const kTwoTempos =
    u"<demo><rhythm timestamp='5000' bpm='90' signature='3/4'/>"
    "<rhythm timestamp='0' bpm='120' signature='4/4'/></demo>";

TEST(BarGrid, BarsAndBeatsAcrossATempoChange) {
  const vantBarGrid grid = GridOf(kTwoTempos);
  ASSERT_FALSE(grid.Empty());
  const struct {
    int64_t time;
    int bar, beat;
  } cases[] = {{0, 1, 1},    {499, 1, 1},  {500, 1, 2},  {1999, 1, 4}, {2000, 2, 1}, {4999, 3, 2},
               {5000, 4, 1}, {5666, 4, 1}, {5667, 4, 2}, {6334, 4, 3}, {6999, 4, 3}, {7000, 5, 1}};
  for (const auto& c : cases) {
    int bar = 0, beat = 0;
    ASSERT_TRUE(grid.BarBeat(c.time, &bar, &beat)) << c.time;
    EXPECT_EQ(bar, c.bar) << c.time;
    EXPECT_EQ(beat, c.beat) << c.time;
  }
}

TEST(BarGrid, PreviousAndNextBar) {
  const vantBarGrid grid = GridOf(kTwoTempos);
  const struct {
    int64_t time;
    bool hasPrevious;
    int64_t previous;  // with a grace of 250 ms
    int64_t next;
  } cases[] = {{0, false, 0, 2000},        {100, false, 0, 2000},     {2100, true, 0, 4000},
               {2300, true, 2000, 4000},   {4500, true, 4000, 5000},  {5100, true, 4000, 7000},
               {5300, true, 5000, 7000},   {7000, true, 5000, 9000},  {8334, true, 7000, 9000}};
  for (const auto& c : cases) {
    int64_t at = -1;
    EXPECT_EQ(grid.PreviousBar(c.time, 250, &at), c.hasPrevious) << c.time;
    if (c.hasPrevious) {
      EXPECT_EQ(at, c.previous) << c.time;
    }
    ASSERT_TRUE(grid.NextBar(c.time, &at)) << c.time;
    EXPECT_EQ(at, c.next) << c.time;
  }
  // A fractional bar length rounds each start up to the ms inside its bar.
  const vantBarGrid odd = GridOf(u"<demo><rhythm timestamp='0' bpm='140' signature='4/4'/></demo>");
  int64_t at = 0;
  ASSERT_TRUE(odd.NextBar(0, &at));
  EXPECT_EQ(at, 1715);  // 4 x 428.57 ms
  int bar = 0, beat = 0;
  ASSERT_TRUE(odd.BarBeat(at, &bar, &beat));
  EXPECT_EQ(bar * 10 + beat, 21);
  ASSERT_TRUE(odd.BarBeat(at - 1, &bar, &beat));
  EXPECT_EQ(bar * 10 + beat, 14);
}

TEST(BarGrid, NoUsableRhythmHasNoBars) {
  for (const char16_t* xml : {u"<demo/>", u"<demo><rhythm timestamp='0' bpm='0' signature='4/4'/></demo>"}) {
    const vantBarGrid grid = GridOf(xml);
    EXPECT_TRUE(grid.Empty());
    int bar, beat;
    int64_t at;
    EXPECT_FALSE(grid.BarBeat(1000, &bar, &beat));
    EXPECT_FALSE(grid.NextBar(1000, &at));
    EXPECT_FALSE(grid.PreviousBar(1000, 0, &at));
  }
  // Before the first entry there is no bar yet; the next one is the entry's start.
  const vantBarGrid late = GridOf(u"<demo><rhythm timestamp='3000' bpm='60' signature='none'/></demo>");
  int bar, beat;
  int64_t at;
  EXPECT_FALSE(late.BarBeat(2999, &bar, &beat));
  ASSERT_TRUE(late.NextBar(100, &at));
  EXPECT_EQ(at, 3000);
  ASSERT_TRUE(late.BarBeat(4500, &bar, &beat));  // "none": a bar is one beat
  EXPECT_EQ(bar * 10 + beat, 21);
}

TEST(Transport, KeysAskForSeeksWithinTheDemo) {
  vantTransport transport(60000, GridOf(kTwoTempos));
  const struct {
    vantKeyPress key;
    uint32_t now;
    vantTransport::Action action;
    uint32_t time;
  } cases[] = {
      {Key(vantKey::Right), 1000, vantTransport::Action::Seek, 2000},
      {Key(vantKey::Right, true), 1000, vantTransport::Action::Seek, 11000},
      {Key(vantKey::Left), 1500, vantTransport::Action::Seek, 500},
      {Key(vantKey::Left), 700, vantTransport::Action::Seek, 0},
      {Key(vantKey::Left, true), 25000, vantTransport::Action::Seek, 15000},
      {Key(vantKey::Right, true), 55000, vantTransport::Action::Seek, 60000},
      {Key(vantKey::Home), 33333, vantTransport::Action::Seek, 0},
      {Key(vantKey::PageDown), 2100, vantTransport::Action::Seek, 4000},
      {Key(vantKey::PageUp), 5300, vantTransport::Action::Seek, 5000},
      {Key(vantKey::PageUp), 100, vantTransport::Action::None, 0},
      {Key(vantKey::Space), 100, vantTransport::Action::TogglePause, 0},
      {Key(vantKey::F5), 100, vantTransport::Action::Reload, 0},
      {Key(vantKey::Tab), 100, vantTransport::Action::ToggleOverlay, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << static_cast<int>(c.key.key) << " at " << c.now);
    const vantTransport::Answer answer = transport.OnKey(c.key, c.now);
    EXPECT_EQ(answer.action, c.action);
    if (c.action == vantTransport::Action::Seek) {
      EXPECT_EQ(answer.time, c.time);
    }
  }
  // Without a rhythm the page keys do nothing.
  vantTransport plain(60000, vantBarGrid());
  EXPECT_EQ(plain.OnKey(Key(vantKey::PageDown), 1000).action, vantTransport::Action::None);
}

TEST(Transport, LoopMarksAndTheDrawnTime) {
  vantTransport transport(10000, vantBarGrid());
  bool loopBack = false;
  EXPECT_EQ(transport.FrameTime(100, &loopBack), 100u);
  // The clock never runs backwards between seeks; a seek may take it back.
  EXPECT_EQ(transport.FrameTime(90, &loopBack), 100u);
  transport.NoteSeek();
  EXPECT_EQ(transport.FrameTime(40, &loopBack), 40u);

  // Marks at 3000 then 1000: the loop is 1000 to 3000 whichever came first.
  transport.OnKey(Key(vantKey::L), 3000);
  EXPECT_EQ(transport.MarkCount(), 1);
  transport.OnKey(Key(vantKey::L), 1000);
  ASSERT_EQ(transport.MarkCount(), 2);
  EXPECT_EQ(transport.LoopStart(), 1000u);
  EXPECT_EQ(transport.LoopEnd(), 3000u);
  EXPECT_EQ(transport.FrameTime(2999, &loopBack), 2999u);
  EXPECT_FALSE(loopBack);
  transport.FrameTime(3000, &loopBack);
  EXPECT_TRUE(loopBack);
  // A shorter demo after a reload cuts the loop; one that ends before it drops it.
  transport.SetDemo(2000, vantBarGrid());
  EXPECT_EQ(transport.MarkCount(), 2);
  EXPECT_EQ(transport.LoopEnd(), 2000u);
  transport.SetDemo(500, vantBarGrid());
  EXPECT_EQ(transport.MarkCount(), 0);
  transport.FrameTime(9000, &loopBack);
  EXPECT_FALSE(loopBack);
  // Two marks at one time make no loop; a third press clears a loop.
  transport.SetDemo(10000, vantBarGrid());
  transport.OnKey(Key(vantKey::L), 700);
  transport.OnKey(Key(vantKey::L), 700);
  EXPECT_EQ(transport.MarkCount(), 0);
  transport.OnKey(Key(vantKey::L), 100);
  transport.OnKey(Key(vantKey::L), 200);
  EXPECT_EQ(transport.MarkCount(), 2);
  transport.OnKey(Key(vantKey::L), 300);
  EXPECT_EQ(transport.MarkCount(), 0);
}

}  // namespace

namespace {

// `,` and `.` step to the neighbouring frame of the --fps grid (frame n at
// floor(n * 1000 / fps) ms, where a capture draws) and pause there; with Shift
// to the neighbouring beat, across a tempo change; a second without a rhythm.
// Editing keys go to the editor, Ctrl+Left/Right too, not to a seek.
TEST(Transport, FrameAndBeatStepsPauseOnTheGrid) {
  vantTransport transport(60000, GridOf(kTwoTempos));
  transport.SetFrameRate(60);
  vantTransport plain(60000, vantBarGrid());
  plain.SetFrameRate(24);
  const struct {
    vantTransport* transport;
    vantKeyPress key;
    uint32_t now;
    uint32_t time;
  } cases[] = {
      {&transport, Key(vantKey::Period), 6000, 6016},  // 361 * 1000 / 60 = 6016.67, floored
      {&transport, Key(vantKey::Period), 6010, 6016},       {&transport, Key(vantKey::Comma), 6016, 6000},
      {&transport, Key(vantKey::Comma), 6010, 6000},        {&transport, Key(vantKey::Comma), 0, 0},
      {&transport, Key(vantKey::Period, true), 4700, 5000},  // the 4/4 bar cut short: the next beat is the 3/4 one
      {&transport, Key(vantKey::Period, true), 5000, 5667},  // 90 bpm: 666.67 ms, rounded up
      {&transport, Key(vantKey::Comma, true), 5000, 4500},  {&transport, Key(vantKey::Comma, true), 1200, 1000},
      {&plain, Key(vantKey::Period), 1000, 1041},  // 25 * 1000 / 24
      {&plain, Key(vantKey::Period, true), 1000, 2000},     {&plain, Key(vantKey::Comma, true), 700, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << static_cast<int>(c.key.key) << " shift " << c.key.shift << " at "
                                    << c.now);
    const vantTransport::Answer answer = c.transport->OnKey(c.key, c.now);
    EXPECT_EQ(answer.action, vantTransport::Action::Seek);
    EXPECT_EQ(answer.time, c.time);
    EXPECT_TRUE(answer.pause);
  }
  for (vantKey key : {vantKey::Up, vantKey::Down, vantKey::K, vantKey::I, vantKey::BracketLeft, vantKey::BracketRight,
                      vantKey::Delete, vantKey::Z, vantKey::S, vantKey::Plus, vantKey::Minus})
    EXPECT_EQ(transport.OnKey(Key(key), 1000).action, vantTransport::Action::Edit) << static_cast<int>(key);
  EXPECT_EQ(transport.OnKey(vantKeyPress{vantKey::Left, false, true}, 5000).action, vantTransport::Action::Edit);
  EXPECT_EQ(transport.OnKey(vantKeyPress{vantKey::Right, true, true}, 5000).action, vantTransport::Action::Edit);
  EXPECT_EQ(transport.SnapToFrame(6009), 6016);
  EXPECT_EQ(transport.SnapToFrame(6007), 6000);
}

TEST(BarGrid, BeatsAreNumberedByBarAcrossATempoChange) {
  const vantBarGrid grid = GridOf(kTwoTempos);
  const std::vector<vantBarGrid::Beat> beats = grid.Beats(3900, 6400);
  std::vector<std::string> got;
  for (const auto& b : beats)
    got.push_back(std::to_string(b.start) + "=" + std::to_string(b.bar) + "." + std::to_string(b.beat));
  EXPECT_EQ(got, (std::vector<std::string>{"4000=3.1", "4500=3.2", "5000=4.1", "5667=4.2", "6334=4.3"}));
  int64_t at = 0;
  ASSERT_TRUE(grid.NearestBeat(5300, &at));
  EXPECT_EQ(at, 5000);
  ASSERT_TRUE(grid.NearestBeat(5400, &at));
  EXPECT_EQ(at, 5667);
  EXPECT_FALSE(vantBarGrid().NearestBeat(100, &at));
}

}  // namespace
