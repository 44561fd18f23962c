// RunDemo: the whole run of one demo, from reading its description to the last
// frame, and the tear-down after it.
#pragma once

#include "player/vantCommandLine.h"

struct VANT_SETUP;

// The setup dialog: true for Run (the record updated), false for Cancel.
using vantSetupDialogFn = bool (*)(VANT_SETUP& setup);

enum class vantRunResult {
  Played,     // played to its end or quit by the user
  Failed,     // the error log holds the causes
  Cancelled,  // the setup dialog was cancelled, or a signal stopped a capture
  Refused,    // the options ask for what the demo does not have (the error log says what)
};

// Reads the demo's properties, asks for the settings (`dialog`, unless the
// options say no setup), opens the window and the device, opens the sound
// device, loads, precaches, starts the music and renders frames timed by it
// until the demo's length is passed or the user quits. With a capture folder
// in the options it renders offline instead (see vantCapture.h).
vantRunResult RunDemo(const char16_t* archive, const VANT_OPTIONS& options, vantSetupDialogFn dialog);
