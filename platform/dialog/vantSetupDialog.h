// The modal setup dialog shown before the demo window opens: resolution and
// window style, Run or Cancel.
#pragma once

#include <vector>

#include "platform/dialog/vantResolutionList.h"

struct VANT_SETUP;

// Shows the dialog for `setup` (its demo name in the banner, its window mode
// preselected) over the primary display's modes. Run (the default button, also
// Enter) stores the chosen size and window mode and returns true; Cancel,
// Escape or closing the dialog returns false and leaves the record untouched.
bool vantRunSetupDialog(VANT_SETUP& setup);

// The primary display's modes and desktop size, as the dialog lists them.
std::vector<VANT_DISPLAYMODE> vantPrimaryDisplayModes(int* desktopWidth, int* desktopHeight);
