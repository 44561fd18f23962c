// The author's transport: what Space, the arrows, the page keys, Home and L do
// to the demo time, kept apart from the window and the music so that its
// arithmetic can be tested alone. The main loop hands it each key with the
// current time and carries out the action it answers (a seek, a pause toggle);
// each frame it hands it the music's time and gets the time to draw and, at
// the end of a loop, the seek back to the loop's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/window/vantWindow.h"

class vantRhythm;

// The bars of a rhythm: each tempo entry with a bpm above 0 starts a run of
// bars at its timestamp that lasts until the next entry's; a beat lasts 60000 /
// bpm ms and a bar has as many beats as the signature's upper number (one beat
// for "none"). Entries are taken in time order (the description keeps document
// order); entries with the same timestamp keep the last one.
class vantBarGrid {
public:
  vantBarGrid() = default;
  explicit vantBarGrid(const vantRhythm& rhythm);

  bool Empty() const { return runs.empty(); }
  // Bar and beat (both from 1) at `time` ms; false before the first entry or
  // without entries. Bars count on across tempo changes.
  bool BarBeat(int64_t time, int* bar, int* beat) const;
  // The start of the latest bar that begins more than `grace` ms before
  // `time`; false when there is none.
  bool PreviousBar(int64_t time, int64_t grace, int64_t* start) const;
  // The start of the first bar that begins after `time`; false when there is none.
  bool NextBar(int64_t time, int64_t* start) const;

  // One beat of the grid: where it starts (whole ms, rounded up as bars are)
  // and its bar and beat numbers (from 1).
  struct Beat {
    int64_t start;
    int bar;
    int beat;
  };
  // The beats that start in [from, to), at most `limit` of them.
  std::vector<Beat> Beats(int64_t from, int64_t to, size_t limit = 100000) const;
  // The start of the latest beat before `time`, of the first after it, and of
  // the nearest; false without a beat there.
  bool PreviousBeat(int64_t time, int64_t* start) const;
  bool NextBeat(int64_t time, int64_t* start) const;
  bool NearestBeat(int64_t time, int64_t* start) const;

private:
  struct Run {
    int64_t from;       // ms
    double beatMs;
    int beatsPerBar;
    int64_t firstBar;   // number (from 0) of the run's first bar
  };
  // The start of bar `k` of run `r` in whole ms (rounded up, so that the time
  // lies inside the bar).
  int64_t BarStart(size_t r, int64_t k) const;
  // The index of the run holding `time`; false before the first.
  bool RunAt(int64_t time, size_t* r) const;
  std::vector<Run> runs;
};

class vantTransport {
public:
  // Edit: a key of the timeline's editing, for the editor to carry out.
  enum class Action { None, Seek, TogglePause, Reload, ToggleOverlay, Edit };
  struct Answer {
    Action action = Action::None;
    uint32_t time = 0;   // for Seek
    bool pause = false;  // for Seek: pause there (a frame step)
  };

  // Seeks stay within 0 to `length` ms.
  vantTransport(uint32_t length, vantBarGrid grid) : length(length), grid(std::move(grid)) {}

  // A new demo (after a reload): its length and bars; the loop marks stay
  // within the new length.
  void SetDemo(uint32_t length, vantBarGrid grid);

  // The frame rate of `,` and `.`: frame n lies at floor(n * 1000 / fps) ms,
  // the times a capture at that rate draws.
  void SetFrameRate(int fps) { frameRate = fps > 0 ? fps : frameRate; }
  double FrameMs() const { return 1000.0 / frameRate; }
  int64_t FrameTime(int64_t n) const { return n * 1000 / frameRate; }
  // The frame time nearest `time`.
  int64_t SnapToFrame(int64_t time) const;
  // The first frame time after `time` (direction > 0) or the last one before it.
  int64_t NeighbourFrame(int64_t time, int direction) const;

  // What `key` does at demo time `now`.
  Answer OnKey(const vantKeyPress& key, uint32_t now);

  // The time to draw for music time `musicTime`: never earlier than the time
  // drawn before, except after a seek (NoteSeek). `*loopBack` becomes true when
  // the time has reached the end of the loop and the caller must seek to LoopStart.
  uint32_t FrameTime(uint32_t musicTime, bool* loopBack);
  // A seek was carried out: the next frame may go back in time.
  void NoteSeek() { seeked = true; }

  // Loop marks: none, the start only (waiting for the end), or both.
  int MarkCount() const { return marks; }
  uint32_t LoopStart() const { return loopStart; }
  uint32_t LoopEnd() const { return loopEnd; }
  uint32_t Length() const { return length; }
  const vantBarGrid& Grid() const { return grid; }

private:
  uint32_t Clamp(int64_t t) const;

  uint32_t length;
  vantBarGrid grid;
  int frameRate = 60;
  int marks = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t lastDrawn = 0;
  bool seeked = true;
};
