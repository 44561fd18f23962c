// vantTimeline: the author's timeline panel, docked along the bottom of the
// window under the picture. A ruler of bars and beats (mm:ss without a
// rhythm), the music's waveform, and a row per lane: groups that open and
// close, spline rows with their clips, their keys and their curve as the
// spline evaluates it, static rows as a flat line. Keys are selected, dragged,
// inserted and deleted with the mouse; the numbers of the play head and the
// selected key are shown and can be typed into. Zoom and pan go down to
// single frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class vantSplineEditor;
class vantWaveform;

// One row of the timeline.
struct vantTimelineRow {
  enum Kind { Group, Spline, Static, Missing } kind = Group;
  std::string label;
  int depth = 0;           // groups it lies in
  int height = 0;          // the lane's height in the description (0: the timeline's own)
  int track = -1;          // Spline: the editor's track
  float value = 0.0f;      // Static: its value
  bool collapsed = false;  // Group
  int parent = -1;         // the row of the group it lies in
};

// Whether `row` shows: none of the groups it lies in is collapsed.
bool vantTimelineRowShown(const std::vector<vantTimelineRow>& rows, int row);

struct vantTimelineBeat {
  int64_t start;
  int bar;
  int beat;
};

// What the panel shows and edits, handed in each frame.
struct vantTimelineInput {
  std::vector<vantTimelineRow>* rows = nullptr;
  int* selectedRow = nullptr;
  vantSplineEditor* editor = nullptr;
  uint32_t head = 0;
  bool paused = false;
  uint32_t length = 0;
  double frameMs = 1000.0 / 60.0;
  // The beats in [from, to); not set without a rhythm.
  std::function<std::vector<vantTimelineBeat>(int64_t, int64_t)> beats;
  const vantWaveform* waveform = nullptr;
  int loopMarks = 0;
  uint32_t loopStart = 0, loopEnd = 0;
  std::string status;  // the last save's outcome, unsaved edits
};

class vantTimeline {
public:
  // Draws the panel (between the UI's NewFrame and Render).
  void Draw(const vantTimelineInput& input);
  // The panel's height in pixels for a display `displayHeight` high.
  float Height(float displayHeight) const;
  // Zooms in (steps > 0) or out around demo time `aroundMs`.
  void Zoom(int steps, double aroundMs);
  // A seek the panel asked for since the last call.
  bool TakeSeek(uint32_t* time);
  // Whether a number field has the keyboard.
  bool TakesTyping() const { return typing; }

private:
  void DrawRuler(const vantTimelineInput& in, float x0, float x1, float top, float height);
  void DrawWaveform(const vantTimelineInput& in, float x0, float x1, float top, float height);
  void DrawNumbers(const vantTimelineInput& in);
  double TimeAt(float x) const { return viewStart + (x - viewX0) * msPerPixel; }
  float XOf(double ms) const { return static_cast<float>(viewX0 + (ms - viewStart) / msPerPixel); }
  int64_t Snap(double ms, bool toBeat, const vantTimelineInput& in) const;

  float height = 0.0f;  // 0: a share of the display
  double viewStart = 0.0;
  double msPerPixel = 0.0;  // 0: the whole demo on the first draw
  float viewX0 = 0.0f, viewWidth = 1.0f;
  bool tall = false;  // the selected row opened tall
  bool typing = false;
  bool seekWanted = false;
  uint32_t seekTime = 0;
  // Mouse gestures.
  enum class Drag { None, Keys, Box, Ruler, Edge } drag = Drag::None;
  float pressX = 0.0f, pressY = 0.0f;
  double pressViewStart = 0.0;
  double anchorTime = 0.0;  // the dragged key's time and value when pressed
  float anchorValue = 0.0f;
  int anchorRow = -1;
  int anchorTrack = -1, anchorClip = -1, anchorIndex = -1;  // the key pressed on
  bool menuWanted = false;
  int gesture = 0;
  bool rulerMoved = false;
  float pressHeight = 0.0f;
  bool followHead = true;
  float rowScroll = 0.0f;   // pixels of rows scrolled out at the top
  int shownSelection = -2;  // the selected row last brought into view
};
