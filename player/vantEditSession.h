// vantEditSession: the author's editing of the demo that plays. It holds the
// spline editor over the demo's spline parameters, the rows the timeline shows
// (the description's splineOrder lanes where it has them, else one row per
// spline parameter under a group per effect), the selected row, the keys of
// editing, and saving back into the folder's vant.xml.
//
// Saving patches the text as it was loaded (only the edited attributes and
// elements change), writes it to a temporary file in the same folder and
// renames it over vant.xml with the old file's permissions. A file that
// changed on disk since it was loaded is not overwritten unless the author
// asks again; a .zab archive is never written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animation/vantSplineEdit.h"
#include "overlay/vantTimeline.h"
#include "platform/window/vantWindow.h"

class vantDemo;
class vantParameterBinding;
class vantTransport;

class vantEditSession {
public:
  // Builds the tracks and rows of `demo`, loaded from `archive` (a folder or
  // a .zab file), and reads the folder's vant.xml as it is now. Edits of an
  // earlier demo are dropped (the caller names them first, NameUnsaved).
  void Begin(vantDemo& demo, const std::string& archive);

  vantSplineEditor& Editor() { return editor; }
  const vantSplineEditor& Editor() const { return editor; }
  const std::vector<vantTimelineRow>& Rows() const { return rows; }
  // For the timeline panel, which opens groups and selects rows.
  std::vector<vantTimelineRow>* MutableRows() { return &rows; }
  int* SelectedRowPointer() { return &selectedRow; }
  // Whether a row shows: none of the groups it lies in is collapsed.
  bool RowShown(int row) const;
  void ToggleGroup(int row);
  int SelectedRow() const { return selectedRow; }
  void SelectRow(int row);
  // The selected row's track, or -1.
  int SelectedTrack() const;

  // What a key did beyond editing: a seek, a zoom, a line for the author.
  struct Answer {
    bool seek = false;
    uint32_t time = 0;
    int zoom = 0;        // +1 in, -1 out
    bool saved = false;  // vant.xml was written
    std::string message;
  };
  // Carries out an editing key at play head `now`.
  Answer OnKey(const vantKeyPress& key, uint32_t now, const vantTransport& transport);

  // Saves the edits (see above); what happened, for the author, in `message`.
  enum class SaveResult { Nothing, Saved, ReadOnly, Changed, Failed };
  SaveResult Save(std::string* message);
  bool IsFolder() const { return folder; }
  // The description's path (a folder's vant.xml), empty for an archive.
  const std::string& DescriptionPath() const { return descriptionPath; }
  // The parameters with edits the file does not hold, as "effect.parameter".
  std::vector<std::string> UnsavedNames() const;
  // A line naming the unsaved edits, empty without any.
  std::string NameUnsaved(const char* what) const;
  // The last save or refusal, for the overlay.
  const std::string& Status() const { return status; }

private:
  void AddRows(vantDemo& demo);

  vantSplineEditor editor;
  std::vector<vantTimelineRow> rows;
  int selectedRow = -1;
  vantDemo* demo = nullptr;
  bool folder = false;
  std::string archive;
  std::string descriptionPath;
  std::string loadedText;  // vant.xml as the edits apply to it
  bool loadedTextRead = false;
  bool overwriteAsked = false;  // Ctrl+S again after "changed on disk"
  std::string status;
};

// Writes `bytes` to `path` through a temporary file in its folder, renamed
// over it once complete, with the mode `path` had; never through a symbolic
// link. False with the reason in `error`.
bool vantWriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);
