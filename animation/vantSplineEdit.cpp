/*
 * Edits keyframe curves as copies of a spline's clips, with undo, redo and a record of what is
 * unsaved. Each edit takes one path: BeginStep copies the affected tracks and the selection, the
 * edit changes the track's clips, and Commit compares the two, hands changed tracks to their
 * splines through Apply, stores the step and calls the callback. Undo and Redo put whole clip
 * lists back through the same Apply. The selection holds positions, not ids, so it has to be
 * renewed or checked whenever keys come or go.
 */
#include "animation/vantSplineEdit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "animation/vantParameterSimpleSpline.h"

namespace {

// Codes 0 to 4, hold to smooth; it has to agree with the VANT_INTERPOLATION_ codes and their name
// table.
constexpr int kInterpolationCount = 5;

}  // namespace

// The spline is held by pointer and not owned, so it must outlive its track's use. Clips and keys
// draw ids from one counter: in a new editor, a first clip with two keys gets 1 for the clip, then
// 2 and 3.
int vantSplineEditor::AddTrack(int effect, const std::string& effectName, const std::string& parameter,
                               vantParameterSimpleSpline* spline, bool rangeGiven) {
  vantEditTrack track;
  track.effect = effect;
  track.effectName = effectName;
  track.parameter = parameter;
  track.spline = spline;
  track.rangeMin = spline->GetRangeMin();
  track.rangeMax = spline->GetRangeMax();
  track.rangeGiven = rangeGiven;
  for (int c = 0; c < spline->GetClipCount(); ++c) {
    const VANT_SPLINECLIP* clip = spline->GetClip(c);
    vantEditClip edit;
    edit.start = clip->start;
    edit.length = clip->length;
    edit.id = nextId++;
    for (int k = 0; k < clip->points.GetCount(); ++k) {
      const VANT_SPLINEPOINT& p = clip->points[k];
      edit.keys.push_back({p.time, p.value, p.interpolation, nextId++});
    }
    track.clips.push_back(std::move(edit));
  }
  // Copied after the ids are given, because DirtyTracks compares ids too and would otherwise
  // report the new track as changed.
  track.saved = track.clips;
  tracks.push_back(std::move(track));
  return static_cast<int>(tracks.size()) - 1;
}

float vantSplineEditor::ValueStep(int t) const {
  const vantEditTrack& track = tracks[static_cast<size_t>(t)];
  float span = track.rangeMax - track.rangeMin;
  // Written as `!(span > 0.0f)` so that a NaN span also falls back to the saved values.
  if (!track.rangeGiven || !(span > 0.0f) || !std::isfinite(span)) {
    // The values the file holds, not the edited ones: a run of nudges then
    // takes steps of one size.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (const vantEditClip& clip : track.saved)
      for (const vantEditKey& key : clip.keys) {
        lo = std::min(lo, key.value);
        hi = std::max(hi, key.value);
      }
    // Without keys `lo` stays above `hi`, and with equal values they meet; both cases give span 1
    // and a step of 0.01. Saved values from 1 to 5 give 0.04.
    span = hi > lo && std::isfinite(hi - lo) ? hi - lo : 1.0f;
  }
  return span / 100.0f;
}

// ---- Selection ----

void vantSplineEditor::Select(const std::vector<vantKeyRef>& keys) {
  // From here on each selected position names an existing key once, which lets the edits index
  // with it unchecked. `keys` must not be the list Selection() returns, as this line would empty
  // it.
  selection.clear();
  for (const vantKeyRef& k : keys)
    if (Key(k) && !IsSelected(k)) selection.push_back(k);
  // The order matters to Commit, which compares whole selections: the same keys picked in another
  // order must still count as the same selection.
  std::sort(selection.begin(), selection.end());
}

void vantSplineEditor::ToggleSelected(const vantKeyRef& key) {
  auto at = std::find(selection.begin(), selection.end(), key);
  if (at != selection.end()) {
    selection.erase(at);
  } else if (Key(key)) {
    selection.push_back(key);
    std::sort(selection.begin(), selection.end());
  }
}

bool vantSplineEditor::IsSelected(const vantKeyRef& key) const {
  return std::find(selection.begin(), selection.end(), key) != selection.end();
}

// The result points into the clip's key list, so it holds only until that list changes.
const vantEditKey* vantSplineEditor::Key(const vantKeyRef& k) const {
  if (k.track < 0 || k.track >= TrackCount()) return nullptr;
  const vantEditTrack& track = tracks[static_cast<size_t>(k.track)];
  if (k.clip < 0 || k.clip >= static_cast<int>(track.clips.size())) return nullptr;
  const vantEditClip& clip = track.clips[static_cast<size_t>(k.clip)];
  if (k.key < 0 || k.key >= static_cast<int>(clip.keys.size())) return nullptr;
  return &clip.keys[static_cast<size_t>(k.key)];
}

// Summed in 64 bits, since start plus time can exceed an int. A position without a key gives 0,
// the same as a key at time 0, so callers that must tell them apart ask Key first.
long long vantSplineEditor::KeyTime(const vantKeyRef& k) const {
  const vantEditKey* key = Key(k);
  if (!key) return 0;
  return static_cast<long long>(tracks[static_cast<size_t>(k.track)].clips[static_cast<size_t>(k.clip)].start) +
         key->time;
}

std::vector<int> vantSplineEditor::SelectedTracks() const {
  std::vector<int> list;
  for (const vantKeyRef& k : selection)
    if (std::find(list.begin(), list.end(), k.track) == list.end()) list.push_back(k.track);
  return list;
}

void vantSplineEditor::DropStaleSelection() {
  std::vector<vantKeyRef> kept;
  for (const vantKeyRef& k : selection)
    if (Key(k)) kept.push_back(k);
  selection.swap(kept);
}

// ---- Steps ----

void vantSplineEditor::BeginStep(const std::vector<int>& trackList) {
  // Has to run before the first change: these copies are what Commit compares with and what Undo
  // puts back.
  pending = Step();
  for (int t : trackList) pending.before.push_back({t, tracks[static_cast<size_t>(t)].clips});
  pending.selectionBefore = selection;
}

bool vantSplineEditor::Commit(int kind, int gesture) {
  bool changed = false;
  for (const auto& entry : pending.before) {
    const std::vector<vantEditClip>& now = tracks[static_cast<size_t>(entry.first)].clips;
    const std::vector<vantEditClip>& was = entry.second;
    // Sizes are compared before contents so that the indices below stay inside both lists.
    bool same = now.size() == was.size();
    for (size_t c = 0; same && c < now.size(); ++c) {
      same = now[c].start == was[c].start && now[c].length == was[c].length && now[c].keys.size() == was[c].keys.size();
      for (size_t k = 0; same && k < now[c].keys.size(); ++k) {
        const vantEditKey& a = now[c].keys[k];
        const vantEditKey& b = was[c].keys[k];
        same = a.time == b.time && a.value == b.value && a.interpolation == b.interpolation && a.id == b.id;
      }
    }
    if (same) continue;
    changed = true;
    pending.after.push_back({entry.first, now});
  }
  if (!changed) {
    // Nothing moved: whatever the selection became stays, with no step.
    pending = Step();
    return false;
  }
  // Only the tracks that changed are kept, before and after alike.
  std::vector<std::pair<int, std::vector<vantEditClip>>> before;
  // `after` was filled in the order of `before`, so the two lists end up with the same tracks at
  // the same places.
  for (auto& entry : pending.before)
    for (const auto& after : pending.after)
      if (after.first == entry.first) before.push_back(std::move(entry));
  pending.before.swap(before);
  pending.selectionAfter = selection;
  pending.kind = kind;
  pending.gesture = gesture;
  for (const auto& entry : pending.after) Apply(entry.first);
  // The steps to redo were recorded for clips that have just changed, so they no longer apply. An
  // edit without effect has returned above and keeps them.
  redo.clear();
  // With an empty history `last` merely needs something to refer to; the `undo.empty()` test below
  // keeps it from being joined.
  Step& last = undo.empty() ? pending : undo.back();
  const bool joins = !undo.empty() && kind != 0 && last.kind == kind && last.gesture == gesture &&
                     last.selectionAfter == pending.selectionBefore;
  // The changed tracks must match as well, or the older step would lack the earlier clips of a
  // track that changes for the first time now.
  bool sameTracks = joins && last.after.size() == pending.after.size();
  for (size_t i = 0; sameTracks && i < last.after.size(); ++i)
    sameTracks = last.after[i].first == pending.after[i].first;
  if (sameTracks) {
    // The older step keeps its own `before`, so one undo returns to the start of the run: nudges
    // from 1.0 to 1.1 and on to 1.2 leave 1.0 before and 1.2 after.
    last.after = std::move(pending.after);
    last.selectionAfter = pending.selectionAfter;
  } else {
    undo.push_back(std::move(pending));
  }
  pending = Step();
  // Called last, when clips, splines and history agree, so the callback may read the editor.
  if (onChange) onChange();
  return true;
}

// Builds new clip objects and hands their ownership to the spline, which deletes its old ones;
// clip pointers taken from the spline earlier are dead after this. Ids stay in the editor.
void vantSplineEditor::Apply(int t) {
  vantEditTrack& track = tracks[static_cast<size_t>(t)];
  kelArray<VANT_SPLINECLIP*> clips;
  for (const vantEditClip& edit : track.clips) {
    VANT_SPLINECLIP* clip = new VANT_SPLINECLIP;
    clip->start = edit.start;
    clip->length = edit.length;
    for (const vantEditKey& key : edit.keys) clip->points.Add({key.time, key.value, key.interpolation});
    clips.Add(clip);
  }
  track.spline->ReplaceClips(clips);
}

bool vantSplineEditor::Undo() {
  if (undo.empty()) return false;
  Step step = std::move(undo.back());
  undo.pop_back();
  for (const auto& entry : step.before) {
    // Copied, not moved, because the step goes on to the redo list with its clips intact.
    tracks[static_cast<size_t>(entry.first)].clips = entry.second;
    Apply(entry.first);
  }
  // Set after the clips are back, since the stale check looks positions up in the restored clips.
  selection = step.selectionBefore;
  DropStaleSelection();
  redo.push_back(std::move(step));
  if (onChange) onChange();
  return true;
}

bool vantSplineEditor::Redo() {
  if (redo.empty()) return false;
  Step step = std::move(redo.back());
  redo.pop_back();
  for (const auto& entry : step.after) {
    tracks[static_cast<size_t>(entry.first)].clips = entry.second;
    Apply(entry.first);
  }
  selection = step.selectionAfter;
  DropStaleSelection();
  // A step taken back and done again joins nothing that follows.
  step.kind = 0;
  undo.push_back(std::move(step));
  if (onChange) onChange();
  return true;
}

// ---- Edits ----

bool vantSplineEditor::Insert(int t, int time) {
  if (t < 0 || t >= TrackCount()) return false;
  vantEditTrack& track = tracks[static_cast<size_t>(t)];
  // Taken before a clip is created or grown, so that undoing the insertion also takes back the
  // growth.
  BeginStep({t});
  // The clip the evaluation takes at this time: the first that covers it.
  int c = -1;
  for (size_t i = 0; i < track.clips.size() && c < 0; ++i) {
    const long long start = track.clips[i].start;
    if (start <= time && time < start + track.clips[i].length) c = static_cast<int>(i);
  }
  // The spline still holds the clips from before this edit, so this is the curve's value as it
  // stands; outside every clip it is replaced below.
  float value = track.spline->GetValue(static_cast<float>(time));
  if (c < 0) {
    if (track.clips.empty()) {
      vantEditClip clip;
      clip.start = time;
      clip.length = 1000;
      clip.id = nextId++;
      track.clips.push_back(clip);
      c = 0;
      value = 0.0f;
    } else {
      // The nearest clip grows to hold the time; the key takes the value the
      // curve has at that clip's edge.
      long long best = std::numeric_limits<long long>::max();
      for (size_t i = 0; i < track.clips.size(); ++i) {
        const long long start = track.clips[i].start;
        const long long end = start + track.clips[i].length;
        // Counts the ms by which the clip would have to grow. For a clip covering 1000 to 1499,
        // time 900 is 100 away and time 1500 is 1 away. On a tie the earlier clip in the list
        // wins.
        const long long distance = time < start ? start - time : time - end + 1;
        if (distance < best) {
          best = distance;
          c = static_cast<int>(i);
        }
      }
      vantEditClip& clip = track.clips[static_cast<size_t>(c)];
      if (time < clip.start) {
        const int grow = clip.start - time;
        // Key times count from the clip's start, so moving the start back must push them forward.
        // With a start of 1000, a key at 50 and an insertion at 900, the key becomes 150 and stays
        // at demo time 1050; the clip's end stays too.
        for (vantEditKey& key : clip.keys) key.time += grow;
        clip.start = time;
        clip.length += grow;
        value = clip.keys.empty() ? 0.0f : clip.keys.front().value;
      } else {
        // The end is exclusive, hence the 1: an insertion at 1700 into a clip from 1000 gives
        // length 701, which just covers the new key at 700.
        clip.length = time - clip.start + 1;
        value = clip.keys.empty() ? 0.0f : clip.keys.back().value;
      }
    }
  }
  vantEditClip& clip = track.clips[static_cast<size_t>(c)];
  const int relative = time - clip.start;
  // Finds the first key that is not earlier than the new one; inserting there keeps the times
  // ascending.
  size_t at = 0;
  while (at < clip.keys.size() && clip.keys[at].time < relative) ++at;
  if (at < clip.keys.size() && clip.keys[at].time == relative) {
    selection = {{t, c, static_cast<int>(at)}};
    Commit();  // a grown clip is still a change; a found key alone is none
    return true;
  }
  // At the front there is no predecessor, so the old first key gives the shape; a clip without
  // keys starts with code 1, linear.
  vantEditKey key;
  key.time = relative;
  key.value = value;
  key.id = nextId++;
  // The new key starts the segment its predecessor shaped, and keeps its shape.
  key.interpolation = at > 0 ? clip.keys[at - 1].interpolation : (clip.keys.empty() ? 1 : clip.keys[0].interpolation);
  clip.keys.insert(clip.keys.begin() + static_cast<long>(at), key);
  // Keys after the new one in its clip move up one place.
  for (vantKeyRef& s : selection)
    if (s.track == t && s.clip == c && s.key >= static_cast<int>(at)) ++s.key;
  selection = {{t, c, static_cast<int>(at)}};
  return Commit();
}

long long vantSplineEditor::BoundedMove(int delta) const {
  // The move is cut short so that no key passes an unselected neighbour (or a
  // selected one, which moves by as much) or leaves its clip.
  long long lo = std::numeric_limits<long long>::min(), hi = std::numeric_limits<long long>::max();
  for (const vantKeyRef& s : selection) {
    const vantEditClip& clip = tracks[static_cast<size_t>(s.track)].clips[static_cast<size_t>(s.clip)];
    const vantEditKey& key = clip.keys[static_cast<size_t>(s.key)];
    // A key that already lies outside its clip gets its own time as the limit on that side, so it
    // may stay or move inwards but is not forced in.
    long long below = std::min<long long>(0, key.time), above = std::max<long long>(clip.length, key.time);
    for (int k = s.key - 1; k >= 0; --k)
      if (!IsSelected({s.track, s.clip, k})) {
        // One ms is kept between a moved key and an unselected neighbour, so that no two of them
        // end up at the same time.
        below = clip.keys[static_cast<size_t>(k)].time + 1LL;
        break;
      }
    for (int k = s.key + 1; k < static_cast<int>(clip.keys.size()); ++k)
      if (!IsSelected({s.track, s.clip, k})) {
        above = clip.keys[static_cast<size_t>(k)].time - 1LL;
        break;
      }
    // Each key narrows one range shared by the whole selection, which keeps the keys' spacing.
    // With keys at 100, 300 and 600 and the middle one selected, the range is -199 to 299, so a
    // move by 500 becomes 299.
    lo = std::max(lo, below - key.time);
    hi = std::min(hi, above - key.time);
  }
  // An empty range means there is no room: a key at 300 with unselected neighbours at 300 on both
  // sides gives 1 to -1, and nothing moves.
  if (lo > hi) return 0;
  return std::max(lo, std::min<long long>(hi, delta));
}

// Checks no bounds itself; callers pass what BoundedMove allowed, after BeginStep has copied the
// tracks.
void vantSplineEditor::ShiftSelected(int delta) {
  for (const vantKeyRef& s : selection)
    tracks[static_cast<size_t>(s.track)].clips[static_cast<size_t>(s.clip)].keys[static_cast<size_t>(s.key)].time +=
        delta;
}

bool vantSplineEditor::MoveSelected(int delta) {
  if (selection.empty()) return false;
  const long long d = BoundedMove(delta);
  if (d == 0) return false;
  BeginStep(SelectedTracks());
  ShiftSelected(static_cast<int>(d));
  // Kinds 1 and 2 differ so that a value nudge after a time nudge opens a new undo step.
  return Commit(2);
}

bool vantSplineEditor::NudgeSelected(float delta) {
  if (selection.empty()) return false;
  BeginStep(SelectedTracks());
  for (const vantKeyRef& s : selection)
    tracks[static_cast<size_t>(s.track)].clips[static_cast<size_t>(s.clip)].keys[static_cast<size_t>(s.key)].value +=
        delta;
  return Commit(1);
}

// An infinite or NaN value is refused before a step begins.
bool vantSplineEditor::SetSelectedValue(float value) {
  if (selection.empty() || !std::isfinite(value)) return false;
  BeginStep(SelectedTracks());
  for (const vantKeyRef& s : selection)
    tracks[static_cast<size_t>(s.track)].clips[static_cast<size_t>(s.clip)].keys[static_cast<size_t>(s.key)].value =
        value;
  return Commit();
}

bool vantSplineEditor::SetSelectedTime(long long time) {
  if (selection.size() != 1) return false;
  const long long delta = time - KeyTime(selection[0]);
  // Checked before the cast to int, which would otherwise cut the distance to a wrong move. A key
  // at 2250 asked to go to 2400 gives 150; if a neighbour is in the way, it goes as far as it can.
  if (delta < std::numeric_limits<int>::min() || delta > std::numeric_limits<int>::max()) return false;
  const long long d = BoundedMove(static_cast<int>(delta));
  if (d == 0) return false;
  BeginStep(SelectedTracks());
  ShiftSelected(static_cast<int>(d));
  return Commit();
}

bool vantSplineEditor::SetSelectedInterpolation(int code) {
  if (selection.empty() || code < 0 || code >= kInterpolationCount) return false;
  BeginStep(SelectedTracks());
  for (const vantKeyRef& s : selection)
    tracks[static_cast<size_t>(s.track)]
        .clips[static_cast<size_t>(s.clip)]
        .keys[static_cast<size_t>(s.key)]
        .interpolation = code;
  return Commit();
}

bool vantSplineEditor::CycleSelectedInterpolation() {
  if (selection.empty()) return false;
  BeginStep(SelectedTracks());
  for (const vantKeyRef& s : selection) {
    // A reference, so the assignment below changes the key itself. Code 4 becomes (4 + 1) % 5 = 0,
    // and code 7 becomes 1.
    int& code = tracks[static_cast<size_t>(s.track)]
                    .clips[static_cast<size_t>(s.clip)]
                    .keys[static_cast<size_t>(s.key)]
                    .interpolation;
    // A code outside 0 to 4 holds, so the cycle goes on from hold.
    code = code >= 0 && code < kInterpolationCount ? (code + 1) % kInterpolationCount : 1;
  }
  return Commit();
}

bool vantSplineEditor::DeleteSelected() {
  if (selection.empty()) return false;
  BeginStep(SelectedTracks());
  // From the back, so that the positions still to be removed stay right.
  std::vector<vantKeyRef> doomed = selection;
  std::sort(doomed.begin(), doomed.end());
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    std::vector<vantEditKey>& keys = tracks[static_cast<size_t>(it->track)].clips[static_cast<size_t>(it->clip)].keys;
    // A clip that loses its last key stays in the track, empty.
    keys.erase(keys.begin() + it->key);
  }
  // The old positions now name other keys or none, so the selection goes before Commit records it
  // as the state after the step.
  selection.clear();
  return Commit();
}

bool vantSplineEditor::DragSelected(int timeDelta, float valueDelta, int gesture) {
  if (selection.empty()) return false;
  BeginStep(SelectedTracks());
  // Both deltas add to where the keys are now, so a drag passes the movement since its last call,
  // not since its start.
  ShiftSelected(static_cast<int>(BoundedMove(timeDelta)));
  if (valueDelta != 0.0f)
    for (const vantKeyRef& s : selection)
      tracks[static_cast<size_t>(s.track)].clips[static_cast<size_t>(s.clip)].keys[static_cast<size_t>(s.key)].value +=
          valueDelta;
  return Commit(3, gesture);
}

// ---- Saving ----

std::vector<int> vantSplineEditor::DirtyTracks() const {
  std::vector<int> list;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const vantEditTrack& track = tracks[t];
    bool same = track.clips.size() == track.saved.size();
    for (size_t c = 0; same && c < track.clips.size(); ++c) {
      const vantEditClip& a = track.clips[c];
      const vantEditClip& b = track.saved[c];
      // Ids count as content: a key deleted and inserted again with equal values is still a
      // change, while undoing the deletion brings the old id back and the track matches again.
      same = a.start == b.start && a.length == b.length && a.id == b.id && a.keys.size() == b.keys.size();
      for (size_t k = 0; same && k < a.keys.size(); ++k)
        same = a.keys[k].time == b.keys[k].time && a.keys[k].value == b.keys[k].value &&
               a.keys[k].interpolation == b.keys[k].interpolation && a.keys[k].id == b.keys[k].id;
    }
    if (!same) list.push_back(static_cast<int>(t));
  }
  return list;
}

bool vantSplineEditor::Dirty() const { return !DirtyTracks().empty(); }

// Takes over the ids along with the values, as the next comparison needs both. It also moves the
// base from which ValueStep works out its span when no usable range is given.
void vantSplineEditor::MarkSaved(const std::vector<int>& written) {
  for (int t : written) tracks[static_cast<size_t>(t)].saved = tracks[static_cast<size_t>(t)].clips;
}
