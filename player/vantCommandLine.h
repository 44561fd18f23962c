// The player's command line. With no arguments the player finds its demo and
// asks for its settings exactly as it always has; options add what a Linux user
// expects (a named archive or folder, no dialog, batch runs, offline capture).
#pragma once

#include <string>

struct VANT_OPTIONS {
  std::string archive;     // empty: the first *.zab of the current directory
  bool noSetup = false;    // skip the setup dialog
  int windowMode = -1;     // 0 windowed, 1 fullscreen, 2 borderless; -1 unset
  int width = 0;           // back-buffer size; 0 unset
  int height = 0;
  bool noVsync = false;
  bool batch = false;      // no dialog and no message boxes
  std::string captureDir;  // non-empty: render offline into this folder, or a .mp4/.mkv/.webm video
  int fps = 60;            // capture frame rate
  int durationMs = -1;     // capture only this many milliseconds; -1 the whole demo
  int startMs = 0;         // start playback or capture at this demo time
  bool watch = false;      // reload the demo when its folder or archive changes
  bool check = false;      // load the demo, report its errors and warnings, play nothing
  bool quiet = false;      // no capture progress on standard error
  bool overwrite = false;  // a capture folder's earlier frames and audio.wav are removed first
  int crf = -1;            // video quality (constant rate factor); -1 the codec's default
  bool help = false;
  bool version = false;
};

// Parses argv into `options`; on a wrong command line returns false with a
// one-line reason in `error`.
bool vantParseCommandLine(int argc, const char* const* argv, VANT_OPTIONS& options, std::string& error);

// The --help text.
const char* vantUsage();
