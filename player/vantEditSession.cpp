/*
 * Connects a playing demo to the spline editor and to the vant.xml it came from. Begin registers
 * the demo's spline parameters as editor tracks and builds the timeline rows, which refer to
 * tracks by index. OnKey then turns key presses into edits, selections and requests to the caller,
 * and Save patches the edited tracks into the text read at load and replaces the file. Begin has
 * to come first, as it sets the demo, the rows and the text that Save compares and patches. Edits
 * to an archive live only in memory.
 */
#include "player/vantEditSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantSplineLane.h"
#include "animation/vantSplinePack.h"
#include "animation/vantSplineSave.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "player/vantTransport.h"
#include "resources/vantEffectContainer.h"

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  // An empty file sets the fail bit on `all`, not on `in`, so it still counts as read, with an
  // empty string.
  return !in.bad();
}

std::string Utf8(const kelString& s) { return kelUTF16ToUTF8(s.GetText()); }

}  // namespace

// Writes the bytes to a temporary file beside the target and renames it over the target at the
// end, so a reader finds either the old file or the whole new one, and a failed write leaves the
// old one in place. The temporary file shares the folder because rename cannot cross file systems.
bool vantWriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  struct stat st;
  mode_t mode = 0644;
  // lstat looks at the link itself. Renaming over a link would replace it with a plain file and
  // leave its target unchanged.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *error = "'" + path + "' is a symbolic link; the player does not write through links";
      return false;
    }
    // mkstemp creates its file readable and writable by the owner only, so the old permissions are
    // carried over; a new file gets 0644.
    mode = st.st_mode & 07777;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden, so that a watch on the folder takes no notice of it.
  std::string temp = folder + "/." + name + ".XXXXXX";
  // mkstemp replaces the X's in place, so from here `temp` holds the real name that rename and
  // unlink need.
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot make a temporary file in '" + folder + "': " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is repeated from the same place; a short one only advances `done`, and
    // the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // errno is saved at each failing step, because the close and unlink that follow may overwrite
  // it.
  int savedErrno = ok ? 0 : errno;
  if (ok && fchmod(fd, mode) != 0) ok = false, savedErrno = errno;
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an incomplete file.
  if (ok && fsync(fd) != 0) ok = false, savedErrno = errno;
  // The descriptor is closed on every path, but its error counts only if nothing failed earlier.
  if (close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write '" + path + "': " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

// Starts afresh for a demo, including after a reload. `playing` is kept by address, so it must
// outlive its use here.
void vantEditSession::Begin(vantDemo& playing, const std::string& path) {
  demo = &playing;
  // The whole editor is replaced, so no track of the previous demo remains. The change callback
  // below must therefore be set after this line.
  editor = vantSplineEditor();
  rows.clear();
  selectedRow = -1;
  archive = path;
  folder = IsDirectory(path);
  descriptionPath = folder ? path + "/vant.xml" : std::string();
  loadedText.clear();
  // These exact bytes serve twice in Save: to notice that the file changed on disk, and as the
  // text the edits are patched into.
  loadedTextRead = folder && ReadWhole(descriptionPath, &loadedText);
  overwriteAsked = false;
  status.clear();
  // The callback captures this object's address, so the session must not be moved or copied while
  // the editor can call it.
  editor.SetOnChange([this] {
    if (demo) demo->ParametersEdited();
  });
  AddRows(playing);
  // Selects the first visible spline row, so that K works at once; with none, selectedRow stays
  // -1.
  for (size_t r = 0; r < rows.size() && selectedRow < 0; ++r)
    if (rows[r].kind == vantTimelineRow::Spline && RowShown(static_cast<int>(r))) selectedRow = static_cast<int>(r);
}

// Works in two passes: it first collects the bound parameters of all effects, registering a track
// for each spline, then lays rows out from the description's lanes or, without any, from the
// effects themselves.
void vantEditSession::AddRows(vantDemo& playing) {
  kelDictionary<int, vantEffectContainer*>& effects = playing.GetEffects();
  // Each spline parameter is one track, whether or not a row shows it.
  struct Found {
    int effect;
    std::string parameter;
    int track;
    const vantParameterBinding* binding;
  };
  std::vector<Found> found;
  for (int i = 0; i < effects.GetCount(); ++i) {
    const vantEffectContainer* container = effects.ValueAt(i);
    if (!container) continue;
    const int index = effects.KeyAt(i);
    const std::string effectName = Utf8(container->GetName());
    const kelDictionary<kelString, VANT_EFFECTSLOT>& slots = container->GetParameterSlots();
    for (int p = 0; p < slots.GetCount(); ++p) {
      const vantParameterBinding* binding = slots.ValueAt(p).binding;
      if (!binding) continue;
      const std::string name = Utf8(slots.KeyAt(p));
      // A bound parameter without a spline keeps -1, which later makes it a Static row, or no row
      // in the default layout.
      int track = -1;
      if (vantParameterSimpleSpline* spline = binding->GetSpline())
        track = editor.AddTrack(index, effectName, name, spline, spline->RangeGiven());
      found.push_back({index, name, track, binding});
    }
  }
  // An effect that is gone or has no name is labelled by its number, as in "effect 3.speed".
  auto labelOf = [&](int effect, const std::string& parameter) {
    const vantEffectContainer* container = effects.ValueOr(effect, nullptr);
    const std::string name = container ? Utf8(container->GetName()) : "effect " + std::to_string(effect);
    return (name.empty() ? "effect " + std::to_string(effect) : name) + "." + parameter;
  };

  kelArray<VANT_SPLINELANE*>& lanes = playing.GetSplineLanes();
  if (lanes.GetCount() > 0) {
    // The description's own layout.
    struct Walk {
      // A static function in a local struct can call itself by name, which a lambda cannot, and it
      // may still reach the session's private members.
      static void Add(vantEditSession& self, const kelArray<VANT_SPLINELANE*>& list, int depth, int parent,
                      const std::vector<Found>& found,
                      const std::function<std::string(int, const std::string&)>& label) {
        for (int i = 0; i < list.GetCount(); ++i) {
          const VANT_SPLINELANE* lane = list[i];
          if (!lane) continue;
          vantTimelineRow row;
          row.depth = depth;
          row.parent = parent;
          row.height = lane->height;
          if (lane->kind == VANT_SPLINELANE_GROUP) {
            row.kind = vantTimelineRow::Group;
            row.label = Utf8(lane->name);
            row.collapsed = lane->collapsed;
            // The group is stored before its children, because its index becomes their parent; a
            // parent therefore stands before its children in `rows`.
            self.rows.push_back(row);
            Add(self, lane->children, depth + 1, static_cast<int>(self.rows.size()) - 1, found, label);
            continue;
          }
          const std::string parameter = Utf8(lane->parameter);
          row.label = label(lane->index, parameter);
          // Stays Missing if the lane names an effect or parameter that the demo does not have, so
          // the row is still shown.
          row.kind = vantTimelineRow::Missing;
          for (const Found& f : found) {
            if (f.effect != lane->index || f.parameter != parameter) continue;
            if (f.track >= 0) {
              row.kind = vantTimelineRow::Spline;
              row.track = f.track;
            } else {
              row.kind = vantTimelineRow::Static;
              // Without a spline the value is read once, at time 0, and stored in the row.
              row.value = f.binding->GetValue(0.0f);
            }
          }
          self.rows.push_back(row);
        }
      }
    };
    Walk::Add(*this, lanes, 0, -1, found, labelOf);
    return;
  }
  // No layout: a group per effect with a row per spline parameter.
  int lastEffect = -1;
  int group = -1;
  for (const Found& f : found) {
    if (f.track < 0) continue;
    // The first pass went effect by effect, so a change of effect is enough to start a group.
    // Testing `group` as well covers the first row whatever its effect's number is. An effect
    // without splines gets no group.
    if (f.effect != lastEffect || group < 0) {
      vantTimelineRow row;
      row.kind = vantTimelineRow::Group;
      const vantEditTrack& track = editor.Track(f.track);
      row.label = track.effectName.empty() ? "effect " + std::to_string(f.effect) : track.effectName;
      rows.push_back(row);
      group = static_cast<int>(rows.size()) - 1;
      lastEffect = f.effect;
    }
    vantTimelineRow row;
    row.kind = vantTimelineRow::Spline;
    row.track = f.track;
    row.depth = 1;
    row.parent = group;
    row.label = f.parameter;
    rows.push_back(row);
  }
}

bool vantEditSession::RowShown(int row) const { return vantTimelineRowShown(rows, row); }

void vantEditSession::ToggleGroup(int row) {
  if (row < 0 || row >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(row)].kind != vantTimelineRow::Group)
    return;
  // The selection is left alone, so a selected row can become hidden inside a collapsed group.
  rows[static_cast<size_t>(row)].collapsed = !rows[static_cast<size_t>(row)].collapsed;
}

void vantEditSession::SelectRow(int row) {
  if (row >= 0 && row < static_cast<int>(rows.size())) selectedRow = row;
}

// OnKey takes a negative result as "no spline here".
int vantEditSession::SelectedTrack() const {
  if (selectedRow < 0 || selectedRow >= static_cast<int>(rows.size())) return -1;
  return rows[static_cast<size_t>(selectedRow)].track;
}

// Edits go straight to the editor, while seeking, zooming and messages are returned for the caller
// to carry out. `now` is the time at which K inserts and from which the bracket keys search.
vantEditSession::Answer vantEditSession::OnKey(const vantKeyPress& key, uint32_t now, const vantTransport& transport) {
  Answer answer;
  const int track = SelectedTrack();
  // Keys of the selected row, first to last by time.
  auto rowKeys = [&]() {
    std::vector<vantKeyRef> keys;
    if (track < 0) return keys;
    const vantEditTrack& t = editor.Track(track);
    for (size_t c = 0; c < t.clips.size(); ++c)
      for (size_t k = 0; k < t.clips[c].keys.size(); ++k)
        keys.push_back({track, static_cast<int>(c), static_cast<int>(k)});
    // Keys are gathered clip by clip, which need not be in time order. Equal times fall back to
    // the key references' own order, so the result is always the same.
    std::sort(keys.begin(), keys.end(), [&](const vantKeyRef& a, const vantKeyRef& b) {
      const long long ta = editor.KeyTime(a), tb = editor.KeyTime(b);
      return ta != tb ? ta < tb : a < b;
    });
    return keys;
  };
  auto stepRow = [&](int direction) {
    // Skips groups and hidden rows and does not wrap; if nothing suitable follows, the selection
    // stays.
    for (int r = selectedRow + direction; r >= 0 && r < static_cast<int>(rows.size()); r += direction) {
      const vantTimelineRow& row = rows[static_cast<size_t>(r)];
      if (row.kind != vantTimelineRow::Group && RowShown(r)) {
        selectedRow = r;
        return;
      }
    }
  };
  const int64_t at = now;
  switch (key.key) {
    case vantKey::Up:
    case vantKey::Down:
      if (key.ctrl) {
        if (editor.Selection().empty()) break;
        // 1 % of the first selected key's row (10 % with Shift), each row by its own step.
        const float sign = key.key == vantKey::Up ? 1.0f : -1.0f;
        const float scale = key.shift ? 10.0f : 1.0f;
        // A copy, because the Select calls below replace the editor's selection while this list is
        // still being walked.
        const std::vector<vantKeyRef> selected = editor.Selection();
        bool sameTrack = true;
        for (const vantKeyRef& k : selected) sameTrack &= k.track == selected.front().track;
        if (sameTrack) {
          // With a step of 0.5, Shift+Down gives -1 * 10 * 0.5 = -5.
          editor.NudgeSelected(sign * scale * editor.ValueStep(selected.front().track));
        } else {
          // NudgeSelected takes one amount for the whole selection, so keys of different rows are
          // selected and nudged one at a time, and the full selection is restored afterwards.
          for (const vantKeyRef& k : selected) {
            editor.Select({k});
            editor.NudgeSelected(sign * scale * editor.ValueStep(k.track));
          }
          editor.Select(selected);
        }
      } else {
        stepRow(key.key == vantKey::Up ? -1 : 1);
      }
      break;
    case vantKey::Left:
    case vantKey::Right: {
      if (!key.ctrl || editor.Selection().empty()) break;
      const int direction = key.key == vantKey::Left ? -1 : 1;
      // The first selected key goes to the neighbouring frame (or beat); the
      // others move as far.
      const int64_t t = editor.KeyTime(editor.Selection().front());
      // `delta` is a distance without sign; `direction` supplies the sign at the move. For a key
      // at 2000 with the next beat at 2500, Shift makes it 500, and 1000 where the grid has no
      // beat on that side.
      int64_t delta = std::llabs(transport.NeighbourFrame(t, direction) - t);
      if (key.shift) {
        int64_t beat = 0;
        if (direction > 0 ? transport.Grid().NextBeat(t, &beat) : transport.Grid().PreviousBeat(t, &beat))
          delta = std::llabs(beat - t);
        else
          delta = 1000;
      }
      editor.MoveSelected(static_cast<int>(direction * delta));
      break;
    }
    case vantKey::K:
      if (track < 0) {
        answer.message = "K: the selected row is no spline parameter";
        break;
      }
      // `now` is unsigned and can exceed an int, so it is capped before the cast.
      editor.Insert(track, static_cast<int>(std::min<int64_t>(at, INT32_MAX)));
      break;
    case vantKey::BracketLeft:
    case vantKey::BracketRight: {
      const std::vector<vantKeyRef> keys = rowKeys();
      const vantKeyRef* pick = nullptr;
      // Both searches are strict, so pressing again on a key moves on. With keys at 0, 500 and
      // 1000 and the time at 500, ] picks 1000 and [ picks 0. The backward loop has no break, as
      // the last earlier key is the nearest.
      if (key.key == vantKey::BracketRight) {
        for (const vantKeyRef& k : keys)
          if (editor.KeyTime(k) > at) {
            pick = &k;
            break;
          }
      } else {
        for (const vantKeyRef& k : keys)
          if (editor.KeyTime(k) < at) pick = &k;
      }
      if (!pick) break;
      editor.Select({*pick});
      answer.seek = true;
      // The seek time is unsigned, so a key before 0 is clamped instead of wrapping to a huge
      // time.
      answer.time = static_cast<uint32_t>(std::max<long long>(0, editor.KeyTime(*pick)));
      break;
    }
    case vantKey::I:
      editor.CycleSelectedInterpolation();
      break;
    case vantKey::Delete:
      editor.DeleteSelected();
      break;
    case vantKey::Z:
      if (!key.ctrl) break;
      if (key.shift)
        editor.Redo();
      else
        editor.Undo();
      break;
    case vantKey::S:
      // Any result but Saved leaves `saved` false, with the reason in the message.
      if (key.ctrl) answer.saved = Save(&answer.message) == SaveResult::Saved;
      break;
    case vantKey::Plus:
      answer.zoom = 1;
      break;
    case vantKey::Minus:
      answer.zoom = -1;
      break;
    default:
      break;
  }
  return answer;
}

// The checks run from what can never be saved to what a second Ctrl+S can settle, and nothing is
// written until all have passed. The text goes to `status` even when `message` is null.
vantEditSession::SaveResult vantEditSession::Save(std::string* message) {
  auto say = [&](const std::string& text) {
    status = text;
    if (message) *message = text;
  };
  if (!folder) {
    say("this demo is a .zab archive and stays as it is: unpack it with `zab extract " + archive +
        " FOLDER` and play the folder to save edits (the edits play on until then)");
    return SaveResult::ReadOnly;
  }
  const std::vector<int> dirty = editor.DirtyTracks();
  if (dirty.empty()) {
    say("nothing to save: vant.xml already holds every edit");
    return SaveResult::Nothing;
  }
  if (!loadedTextRead) {
    say("cannot save: '" + descriptionPath + "' could not be read when the demo was loaded");
    return SaveResult::Failed;
  }
  std::string onDisk;
  const bool read = ReadWhole(descriptionPath, &onDisk);
  // A deleted or unreadable file counts as changed too. The first attempt only warns; the flag
  // then lets later ones through until a save succeeds or Begin runs again.
  if ((!read || onDisk != loadedText) && !overwriteAsked) {
    overwriteAsked = true;
    say("vant.xml changed on disk since it was loaded: Ctrl+S again overwrites it with the demo as shown here, "
        "F5 reloads the file on disk (and drops the edits)");
    return SaveResult::Changed;
  }
  std::string patched, error;
  // Patches the text from load, not the one now on disk, so a confirmed overwrite drops outside
  // changes, as the warning says.
  if (!vantPatchSplineEdits(loadedText, editor, dirty, &patched, &error)) {
    say("cannot save: " + error);
    return SaveResult::Failed;
  }
  if (!vantWriteFileAtomically(descriptionPath, patched, &error)) {
    say("cannot save: " + error);
    return SaveResult::Failed;
  }
  // Done only after the file is in place: a failed write leaves the tracks dirty for another try,
  // and the next save compares against what was just written.
  loadedText = patched;
  overwriteAsked = false;
  editor.MarkSaved(dirty);
  say("saved " + std::to_string(dirty.size()) + (dirty.size() == 1 ? " parameter" : " parameters") + " into " +
      descriptionPath);
  return SaveResult::Saved;
}

std::vector<std::string> vantEditSession::UnsavedNames() const {
  std::vector<std::string> names;
  for (int t : editor.DirtyTracks()) {
    const vantEditTrack& track = editor.Track(t);
    names.push_back((track.effectName.empty() ? "effect " + std::to_string(track.effect) : track.effectName) + "." +
                    track.parameter);
  }
  return names;
}

// Returns an empty string when nothing is unsaved. Otherwise, with `what` as "quit", the line
// reads "vant-player: quit: unsaved edits of Blur.amount, effect 3.speed".
std::string vantEditSession::NameUnsaved(const char* what) const {
  const std::vector<std::string> names = UnsavedNames();
  if (names.empty()) return std::string();
  std::string line = std::string("vant-player: ") + what + ": unsaved edits of ";
  for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
  if (!folder) line += " (a .zab archive is read only: `zab extract` it and play the folder to save)";
  return line;
}
