// The player's command line. With no arguments the player finds its demo and
// asks for its settings exactly as it always has; options add what a Linux user
// expects (a named archive or folder, no dialog, batch runs, offline capture).
#pragma once

#include <string>
#include <vector>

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
  int checkTimeoutMs = 30000;  // --check: the longest one plugin call may take
  bool quiet = false;      // no capture progress on standard error
  bool overwrite = false;  // a capture folder's earlier frames and audio.wav are removed first
  int crf = -1;            // video quality (constant rate factor); -1 the codec's default
  bool help = false;
  bool version = false;
};

// One option of the command line. The table of them (vantOptions) is what the
// parser reads, what --help prints and what the manual page's option list must
// match (tests/player checks it against dist/vant-player.1), so an option is
// added as one row there, a field of VANT_OPTIONS and its entry in the page.
struct VANT_OPTION {
  const char* name;      // "--fps"
  const char* alias;     // another spelling ("-h"), or null
  const char* argument;  // what follows the option ("N"; its forms as "DIR|FILE"), or null for none
  const char* help;      // the --help text; a '\n' starts a line under the first
  // What the option does, one of the three: sets a flag; reads a whole number
  // in [min, max] into a field; or anything else, through `apply` (given the
  // argument, or null for an option without one).
  bool VANT_OPTIONS::*flag;
  int VANT_OPTIONS::*number;
  int min, max;
  bool (*apply)(VANT_OPTIONS& options, const char* argument, std::string& error);
  // For an option with an argument: what a missing argument is ("a frame rate"
  // in "--fps needs a frame rate"), and for a number what a wrong one is not
  // ("a frame rate from 1 to 1000" in "not a frame rate from 1 to 1000: '0'").
  const char* needs;
  const char* notA;
};

// The options, in the order --help and the manual page list them.
const std::vector<VANT_OPTION>& vantOptions();

// Parses argv into `options`; on a wrong command line returns false with a
// one-line reason in `error`.
bool vantParseCommandLine(int argc, const char* const* argv, VANT_OPTIONS& options, std::string& error);

// The --help text.
const char* vantUsage();
