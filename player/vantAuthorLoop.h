// vantAuthorLoop: what the main loop does for an author beyond playing. It
// carries out the transport keys (pause, seeks, loop marks), the overlay's
// seeks, and reloads (F5, or --watch seeing the files change) that load the
// demo anew in the same window and sound device and carry on at the same demo
// time; a reload that fails keeps the last good demo playing. Pressing none of
// these keys, and without --watch and --start, the main loop runs exactly as it
// always has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/vantCommandLine.h"
#include "player/vantEditSession.h"
#include "player/vantOverlay.h"
#include "player/vantTransport.h"
#include "player/vantWatch.h"

class vantDemo;
class vantRenderer;

class vantAuthorLoop {
public:
  // `archive` is the demo's path as loaded. The renderer's window must be open.
  vantAuthorLoop(const char16_t* archive, const VANT_OPTIONS& options, vantRenderer& renderer);
  ~vantAuthorLoop();
  vantAuthorLoop(const vantAuthorLoop&) = delete;
  vantAuthorLoop& operator=(const vantAuthorLoop&) = delete;

  // The demo has just started playing: --start (or the time a crashed run
  // reached), the watch, the overlay's data.
  void Begin(vantDemo& demo);
  // After a crash of the demo (its line), before it is loaded again: shows the
  // line over a blank window and waits for a change of the files or F5 (true),
  // or for Escape or the window closing (false).
  bool WaitForChange(const std::string& crashLine);
  // Once a frame, after the window's events: keys, seeks, reloads (which may
  // replace `demo`) and the loop. The time to draw in `*time`; false once the
  // demo is over (its length passed without --watch, or quit while reloading).
  bool Frame(std::unique_ptr<vantDemo>& demo, int32_t* time);

private:
  void Reload(std::unique_ptr<vantDemo>& demo);
  void ApplyKeys(vantDemo& demo);
  // An editing key: the edit, and the seek, zoom or save it asks for.
  void ApplyEdit(vantDemo& demo, const vantKeyPress& key);

  std::u16string archive;
  VANT_OPTIONS options;
  vantRenderer& renderer;
  vantTransport transport;
  vantEditSession edits;
  vantOverlay overlay;
  vantWatch watch;
  bool watching = false;
  bool reloadWanted = false;
};
