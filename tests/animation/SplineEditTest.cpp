// The author's edits of a spline: every edit is evaluated at once by the very
// spline the demo plays, undo and redo give back the exact curves, and the
// history keeps every step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantSplineEdit.h"
#include "vantXMLTestDocument.h"

namespace {

struct Key {
  int time;
  float value;
  int interpolation;
};

// Key times count from the clip's start: in a clip starting at 1000, a key at 500 lies at 1500 in
// the demo.
struct Clip {
  int start, length;
  std::vector<Key> keys;
};

// Appends a new clip for each description. Two splines filled from the same list share no clips,
// so an edit of one cannot change the other or the list.
void Fill(vantParameterSimpleSpline& spline, const std::vector<Clip>& clips) {
  for (const Clip& c : clips) {
    VANT_SPLINECLIP* clip = new VANT_SPLINECLIP;
    clip->start = c.start;
    clip->length = c.length;
    for (const Key& k : c.keys) clip->points.Add({k.time, k.value, k.interpolation});
    spline.AddClip(clip);
  }
}

// The first clip covers 1000 up to 3000, with its last key at 2500. The second covers 4000 up to
// 5000, and its last key lies at 5000, exactly on the excluded end.
const std::vector<Clip> kStart = {
    {1000,
     2000,
     {{0, 0.0f, VANT_INTERPOLATION_LINEAR},
      {500, 10.0f, VANT_INTERPOLATION_HOLD},
      {1500, 4.0f, VANT_INTERPOLATION_SMOOTH}}},
    {4000, 1000, {{0, 2.0f, VANT_INTERPOLATION_SLOW}, {1000, 3.0f, VANT_INTERPOLATION_HOLD}}},
};

// Every 25 ms over both clips and around them.
std::vector<float> Times() {
  // The range is wide enough for clips that an edit has grown: 700 lies before the earliest start
  // below, 800, and 5300 after the latest end, 5201.
  std::vector<float> times;
  for (int t = 700; t <= 5300; t += 25) times.push_back(static_cast<float>(t));
  return times;
}

// The edited spline, evaluated after it has found segments before the edit,
// against a spline built afresh from the clips the edit should give.
void ExpectCurve(vantParameterSimpleSpline& edited, const std::vector<Clip>& expected) {
  vantParameterSimpleSpline reference;
  Fill(reference, expected);
  for (float t : Times()) {
    bool activeEdited, activeReference;
    // Exact equality is intended: the same keys must go through the same arithmetic in both
    // splines. The active flag is compared as well, since a covered time can also have the value
    // 0.
    const float a = edited.Evaluate(t, &activeEdited);
    const float b = reference.Evaluate(t, &activeReference);
    ASSERT_EQ(a, b) << "at " << t;
    ASSERT_EQ(activeEdited, activeReference) << "at " << t;
  }
}

// Formats with six decimals, 0.5 as "0.500000", and widens char by char, which works because the
// text is ASCII.
std::u16string Wide(float v) {
  const std::string text = std::to_string(v);
  return std::u16string(text.begin(), text.end());
}

// Evaluates the spline over all test times and drops the values. Whatever it remembers from
// finding segments is then in place before an edit, and shows up as a wrong curve if the edit
// leaves it stale.
void Warm(vantParameterSimpleSpline& spline) {
  for (float t : Times()) spline.GetValue(t);
}

// One edit of kStart with the clips it should give. The edit returns whether it took effect.
struct EditCase {
  const char* name;
  std::function<bool(vantSplineEditor&)> edit;
  std::vector<Clip> expected;
};

TEST(SplineEdit, EachEditShowsAtOnceAndUndoRedoGiveTheCurvesBack) {
  const EditCase cases[] = {
      {"insert inside a segment takes the curve's value",
       [](vantSplineEditor& e) { return e.Insert(0, 1250); },
       {{1000, 2000, {{0, 0.0f, 1}, {250, 5.0f, 1}, {500, 10.0f, 0}, {1500, 4.0f, 4}}}, kStart[1]}},
      {"insert before a clip grows it to the front",
       [](vantSplineEditor& e) { return e.Insert(0, 800); },
       {{800, 2200, {{0, 0.0f, 1}, {200, 0.0f, 1}, {700, 10.0f, 0}, {1700, 4.0f, 4}}}, kStart[1]}},
      {"insert between clips grows the nearer one",
       [](vantSplineEditor& e) { return e.Insert(0, 3700); },
       {kStart[0], {3700, 1300, {{0, 2.0f, 3}, {300, 2.0f, 3}, {1300, 3.0f, 0}}}}},
      {"insert after the last clip grows it to hold the time",
       [](vantSplineEditor& e) { return e.Insert(0, 5200); },
       {kStart[0], {4000, 1201, {{0, 2.0f, 3}, {1000, 3.0f, 0}, {1200, 3.0f, 0}}}}},
      {"a move stops short of the next key",
       [](vantSplineEditor& e) {
         // A key is named by track, clip and key index, the last counted within its clip.
         e.Select({{0, 0, 1}});
         // 500 + 5000 would pass the key at 1500, so the move ends 1 ms before it, at 1499.
         return e.MoveSelected(5000);
       },
       {{1000, 2000, {{0, 0.0f, 1}, {1499, 10.0f, 0}, {1500, 4.0f, 4}}}, kStart[1]}},
      {"two keys move together, bounded by the unselected one",
       [](vantSplineEditor& e) {
         e.Select({{0, 0, 0}, {0, 0, 1}});
         // The first move is refused because the first key already lies at 0. The second is cut to
         // what the key at 1500 allows the later one, 1499 - 500 = 999, and both shift by that: 0
         // to 999 and 500 to 1499, still 500 apart.
         return !e.MoveSelected(-300) && e.MoveSelected(2000);  // the clip's start holds them back
       },
       {{1000, 2000, {{999, 0.0f, 1}, {1499, 10.0f, 0}, {1500, 4.0f, 4}}}, kStart[1]}},
      {"keys of two clips nudged in value",
       [](vantSplineEditor& e) {
         e.Select({{0, 0, 1}, {0, 1, 0}});
         // One call reaches both clips and adds 1.5 to each selected value: 10 to 11.5 and 2 to
         // 3.5.
         return e.NudgeSelected(1.5f);
       },
       {{1000, 2000, {{0, 0.0f, 1}, {500, 11.5f, 0}, {1500, 4.0f, 4}}}, {4000, 1000, {{0, 3.5f, 3}, {1000, 3.0f, 0}}}}},
      {"interpolation cycles on from each key's own",
       [](vantSplineEditor& e) {
         e.Select({{0, 0, 0}, {0, 0, 2}});
         // Linear, code 1, goes on to 2, and smooth, code 4, wraps round to 0. The unselected key
         // keeps its code.
         return e.CycleSelectedInterpolation();
       },
       {{1000, 2000, {{0, 0.0f, 2}, {500, 10.0f, 0}, {1500, 4.0f, 0}}}, kStart[1]}},
      {"delete",
       [](vantSplineEditor& e) {
         // Each key has index 1 in its own clip. The second clip loses the key at its end but
         // keeps its length of 1000.
         e.Select({{0, 0, 1}, {0, 1, 1}});
         return e.DeleteSelected();
       },
       {{1000, 2000, {{0, 0.0f, 1}, {1500, 4.0f, 4}}}, {4000, 1000, {{0, 2.0f, 3}}}}},
      {"typed time and value",
       [](vantSplineEditor& e) {
         e.Select({{0, 0, 1}});
         // The typed time is demo time: 1300 in a clip starting at 1000 becomes 300. The selection
         // still holds for the value set next.
         return e.SetSelectedTime(1300) && e.SetSelectedValue(-2.0f);
       },
       {{1000, 2000, {{0, 0.0f, 1}, {300, -2.0f, 0}, {1500, 4.0f, 4}}}, kStart[1]}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    vantParameterSimpleSpline spline;
    Fill(spline, kStart);
    vantSplineEditor editor;
    int changes = 0;
    editor.SetOnChange([&] { ++changes; });
    // The editor gets a pointer and changes this very spline. The spline is declared first and so
    // outlives the editor.
    editor.AddTrack(0, "e", "p", &spline, true);
    Warm(spline);
    ASSERT_TRUE(c.edit(editor));
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(editor.Dirty());
    ExpectCurve(spline, c.expected);
    // Undoes until nothing is left, because a case can take more than one step: the typed time and
    // value are two edits.
    while (editor.Undo()) {
    }
    // With every step undone the track is back in the state it was added in, and so is no longer
    // dirty.
    EXPECT_FALSE(editor.Dirty());
    ExpectCurve(spline, kStart);
    while (editor.Redo()) {
    }
    ExpectCurve(spline, c.expected);
  }
}

TEST(SplineEdit, InsertAtAKeySelectsItAndChangesNothing) {
  vantParameterSimpleSpline spline;
  Fill(spline, kStart);
  vantSplineEditor editor;
  editor.AddTrack(0, "e", "p", &spline, true);
  // 1500 is the demo time of the key at 500 in the clip starting at 1000. The insert selects that
  // key instead of adding a second one at the same time.
  editor.Insert(0, 1500);
  ASSERT_EQ(editor.Selection().size(), 1u);
  EXPECT_EQ(editor.Selection()[0], (vantKeyRef{0, 0, 1}));
  EXPECT_FALSE(editor.CanUndo());
  EXPECT_FALSE(editor.Dirty());
}

TEST(SplineEdit, RepeatedNudgesAreOneStepAndTheHistoryHasNoLimit) {
  vantParameterSimpleSpline spline;
  Fill(spline, kStart);
  vantSplineEditor editor;
  editor.AddTrack(0, "e", "p", &spline, false);  // 1 % of the keys' span, 0 to 10
  editor.Select({{0, 0, 1}});
  // Five nudges of the same key with nothing in between join into one step, so the single undo
  // below returns from 10.5 to 10.
  for (int i = 0; i < 5; ++i) editor.NudgeSelected(editor.ValueStep(0));
  EXPECT_FLOAT_EQ(editor.Key({0, 0, 1})->value, 10.0f + 5 * 0.1f);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(editor.Key({0, 0, 1})->value, 10.0f);
  EXPECT_FALSE(editor.CanUndo());
  ASSERT_TRUE(editor.Redo());
  EXPECT_FLOAT_EQ(editor.Key({0, 0, 1})->value, 10.5f);

  // Steps of other kinds, or of another selection, stay apart: 300 of them
  // all come back.
  for (int i = 0; i < 150; ++i) {
    // Switches between two keys, so that no nudge or cycle can join the step before it.
    editor.Select({{0, 0, i % 2 == 0 ? 1 : 2}});
    editor.NudgeSelected(1.0f);
    editor.CycleSelectedInterpolation();
  }
  int undone = 0;
  while (editor.Undo()) ++undone;
  // 150 nudges and 150 cycles, plus the joined nudge that was redone above. Selecting a key adds
  // no step.
  EXPECT_EQ(undone, 301);
  ExpectCurve(spline, kStart);
}

TEST(SplineEdit, OneDragIsOneStep) {
  vantParameterSimpleSpline spline;
  Fill(spline, kStart);
  vantSplineEditor editor;
  editor.AddTrack(0, "e", "p", &spline, true);
  editor.Select({{0, 0, 1}});
  // The last argument tells drags apart. Ten calls with 7 add up to one step, 500 + 10 * 10 = 600,
  // and the call with 8 starts another, to 610.
  for (int i = 0; i < 10; ++i) editor.DragSelected(10, 0.5f, 7);
  editor.DragSelected(10, 0.5f, 8);
  EXPECT_EQ(editor.Key({0, 0, 1})->time, 610);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(editor.Key({0, 0, 1})->time, 600);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(editor.Key({0, 0, 1})->time, 500);
  // The step of a drag holds time and value together, so one undo brings back both.
  EXPECT_EQ(editor.Key({0, 0, 1})->value, 10.0f);
}

TEST(SplineEdit, ValueStepIsAHundredthOfTheRange) {
  struct Case {
    bool rangeGiven;
    float min, max;
    std::vector<Clip> clips;
    // The expected step: a hundredth of the given range, 0.02 for 0.5 to 2.5, even though the keys
    // of kStart span 0 to 10.
    float step;
  } cases[] = {
      {true, 0.5f, 2.5f, kStart, 0.02f},
      {false, 0.0f, 1.0f, kStart, 0.1f},                                     // the span of the keys: 0 to 10
      {false, 0.0f, 1.0f, {{0, 100, {{0, 3.0f, 0}}}}, 0.01f},                // one value: 1
      {true, 2.0f, 2.0f, {{0, 100, {{0, 3.0f, 0}, {50, 7.0f, 0}}}}, 0.04f},  // empty range: the keys' span
  };
  for (const Case& c : cases) {
    vantParameterSimpleSpline spline;
    const std::u16string text =
        u"<parameter rangemin='" + std::u16string(Wide(c.min)) + u"' rangemax='" + Wide(c.max) + u"'/>";
    vantXMLTestDocument document(text.c_str());
    // The range can come in through the description. The element has no clips, so those added next
    // are the only ones.
    spline.ReadXML(document.Element(u"parameter"));
    Fill(spline, c.clips);
    vantSplineEditor editor;
    // With rangeGiven false the range of 0 to 1 is ignored and the keys decide.
    editor.AddTrack(0, "e", "p", &spline, c.rangeGiven);
    EXPECT_FLOAT_EQ(editor.ValueStep(0), c.step);
  }
}

TEST(SplineEdit, SavedStateFollowsTheFileNotTheHistory) {
  vantParameterSimpleSpline spline;
  Fill(spline, kStart);
  vantSplineEditor editor;
  editor.AddTrack(0, "e", "p", &spline, true);
  editor.Insert(0, 1250);
  EXPECT_EQ(editor.DirtyTracks(), std::vector<int>{0});
  // Saving takes a list of tracks and leaves the history alone, so the insert can still be undone
  // afterwards.
  editor.MarkSaved({0});
  EXPECT_FALSE(editor.Dirty());
  // Undoing past a save leaves the file behind the demo.
  editor.Undo();
  EXPECT_TRUE(editor.Dirty());
  editor.Redo();
  // Redo reaches the saved state again, and the track is clean without another save.
  EXPECT_FALSE(editor.Dirty());
}

}  // namespace
