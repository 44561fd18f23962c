// The modal setup dialog shown before the demo window opens: resolution and
// window style, Run or Cancel.
#pragma once

#include <string>
#include <vector>

#include "app/vantResolutionList.h"

// What the dialog shows and what the user picks in it. The player copies its
// setup record in and out, so the dialog needs nothing of the layers above it.
struct VANT_SETUPCHOICE {
  std::u16string demoName;  // shown in the banner; empty shows the studio's
  int width = 0;            // the chosen size, kept when no size is picked
  int height = 0;
  int windowMode = 1;       // 0 windowed, 1 fullscreen, 2 borderless
  std::vector<VANT_RESOLUTIONITEM> resolutions;  // filled from the display modes
};

// Shows the dialog for `choice` (its demo name in the banner, its window mode
// preselected) over the primary display's modes. Run (the default button, also
// Enter) stores the chosen size and window mode and returns true; Cancel,
// Escape or closing the dialog returns false and leaves them untouched.
bool vantRunSetupDialog(VANT_SETUPCHOICE& choice);

// The primary display's modes and desktop size, as the dialog lists them.
std::vector<VANT_DISPLAYMODE> vantPrimaryDisplayModes(int* desktopWidth, int* desktopHeight);
