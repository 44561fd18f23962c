// vantSplineEdit: the author's edits of a running demo's spline parameters.
//
// Each spline parameter the editor knows is a track: the spline object the
// demo evaluates, and the clips and keys as the editor holds them. An edit
// changes the track and hands the spline its new clips at once, so that the
// next evaluation (and the next frame) gives the new value; the callback set
// with SetOnChange tells whoever keeps copies of the clips (the frame walk's
// plan) to make them again.
//
// Every key and clip has an id of its own for the editor's life, kept through
// undo and redo; the track keeps the clips as the file holds them (as loaded,
// or as last saved), so that the writer finds, by id, which element of the
// description each key and clip is (its position among the `point` or `clip`
// children there), or that it is new or gone, and patches exactly those. Keys stay in their
// clip's order: a move is bounded by the keys beside the moved ones, so the
// order the file has is the order it keeps.
//
// Every edit is one step of an undo history without limit; repeated nudges of
// the same selection (value or time, one after another, nothing in between)
// are one step, so that one undo takes back what a run of key presses did.
#pragma once

#include <functional>
#include <string>
#include <vector>

class vantParameterSimpleSpline;

struct vantEditKey {
  int time = 0;  // ms, relative to the clip's start
  float value = 0.0f;
  int interpolation = 0;  // VANT_INTERPOLATION_*
  int id = 0;             // unique within the editor
};

struct vantEditClip {
  int start = 0;
  int length = 1000;
  int id = 0;  // unique within the editor
  std::vector<vantEditKey> keys;
};

// A key by track, clip and position in the clip.
struct vantKeyRef {
  int track = -1;
  int clip = -1;
  int key = -1;
  bool operator==(const vantKeyRef& o) const { return track == o.track && clip == o.clip && key == o.key; }
  bool operator<(const vantKeyRef& o) const {
    if (track != o.track) return track < o.track;
    if (clip != o.clip) return clip < o.clip;
    return key < o.key;
  }
};

struct vantEditTrack {
  int effect = 0;  // the effect's index
  std::string effectName;
  std::string parameter;  // the parameter's name
  vantParameterSimpleSpline* spline = nullptr;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  bool rangeGiven = false;  // the description gave rangemin or rangemax
  std::vector<vantEditClip> clips;
  std::vector<vantEditClip> saved;  // as the file holds them (as loaded, or as last saved)
};

class vantSplineEditor {
public:
  // A track for `spline`, whose clips it takes as they are now (as read from
  // the description). `rangeGiven`: the description gave the range. Its number.
  int AddTrack(int effect, const std::string& effectName, const std::string& parameter,
               vantParameterSimpleSpline* spline, bool rangeGiven);
  int TrackCount() const { return static_cast<int>(tracks.size()); }
  const vantEditTrack& Track(int i) const { return tracks[static_cast<size_t>(i)]; }
  const std::vector<vantEditTrack>& Tracks() const { return tracks; }
  // Called after every change of a spline.
  void SetOnChange(std::function<void()> callback) { onChange = std::move(callback); }

  // What 1 % of a track's range is: rangemax - rangemin where the description
  // gives them, else the span of the values the file holds, else 1; a hundredth of that.
  float ValueStep(int track) const;

  // ---- Selection ----
  const std::vector<vantKeyRef>& Selection() const { return selection; }
  void Select(const std::vector<vantKeyRef>& keys);
  // Adds `key` to the selection, or takes it out when it is there.
  void ToggleSelected(const vantKeyRef& key);
  bool IsSelected(const vantKeyRef& key) const;
  const vantEditKey* Key(const vantKeyRef& key) const;
  // Absolute time of a key (clip start + key time).
  long long KeyTime(const vantKeyRef& key) const;

  // ---- Edits (each one undo step; false when it changed nothing) ----
  // A key at demo time `time` on `track` with the value the track has there;
  // outside every clip the nearest clip grows to hold it (a track without
  // clips gets one). A key already at that time is selected instead. The new
  // (or found) key becomes the selection.
  bool Insert(int track, int time);
  // Moves the selected keys by `delta` ms, bounded by their unselected
  // neighbours and their clip (0 to the clip's length).
  bool MoveSelected(int delta);
  // Adds `delta` to the selected keys' values.
  bool NudgeSelected(float delta);
  // Sets the selected keys' value, or time (one key: absolute ms), or interpolation.
  bool SetSelectedValue(float value);
  bool SetSelectedTime(long long time);
  bool SetSelectedInterpolation(int code);
  // hold -> linear -> fast -> slow -> smooth -> hold, each key from its own.
  bool CycleSelectedInterpolation();
  bool DeleteSelected();
  // Moves the selected keys in time (bounded as MoveSelected) and value, for a
  // drag; the steps of one `gesture` are one undo step.
  bool DragSelected(int timeDelta, float valueDelta, int gesture);

  bool Undo();
  bool Redo();
  bool CanUndo() const { return !undo.empty(); }
  bool CanRedo() const { return !redo.empty(); }

  // Whether any track differs from what the file holds; the tracks that do.
  bool Dirty() const;
  std::vector<int> DirtyTracks() const;
  // The file now holds these tracks as they are.
  void MarkSaved(const std::vector<int>& tracksWritten);

private:
  struct Step {
    std::vector<std::pair<int, std::vector<vantEditClip>>> before, after;  // track, clips
    std::vector<vantKeyRef> selectionBefore, selectionAfter;
    int kind = 0;  // what may join it: 0 nothing, 1 value nudge, 2 time nudge, 3 drag
    int gesture = 0;
  };
  // Records the tracks about to change; Commit finishes the step.
  void BeginStep(const std::vector<int>& trackList);
  bool Commit(int kind = 0, int gesture = 0);
  void Apply(int track);
  // The part of a move by `delta` ms the selection can take; ShiftSelected takes it.
  long long BoundedMove(int delta) const;
  void ShiftSelected(int delta);
  std::vector<int> SelectedTracks() const;
  void DropStaleSelection();

  std::vector<vantEditTrack> tracks;
  std::vector<vantKeyRef> selection;
  std::vector<Step> undo, redo;
  Step pending;
  std::function<void()> onChange;
  int nextId = 1;
};
