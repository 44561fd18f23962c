// VANT_SETUP: the setup record shared by the entry, the setup dialog and the
// renderer. It lives on the entry's stack for the whole run; the dialog edits it
// and the renderer copies the fields from width to soundDevice when it creates
// its device.
#pragma once

#include <cstdint>  // kelGrowth.h uses SIZE_MAX

#include "foundation/kelArray.h"
#include "foundation/kelString.h"

// One entry of the dialog's resolution list.
struct VANT_RESOLUTION {
  int width;
  int height;
};

struct VANT_SETUP {
  int width = 1280;          // back-buffer (and windowed client) width
  int height = 720;          // back-buffer height
  int contentWidth = 1280;   // content aspect of the letterboxed viewport
  int contentHeight = 720;
  int windowMode = 1;        // 0 windowed, 1 fullscreen, 2 borderless
  int reserved = 0;
  bool vsync = true;         // present on the vertical retrace
  bool topmost = false;      // keep the window above all others
  int multisampling = 0;     // try multisampled back buffers (used as a bool)
  unsigned int maxAnisotropy = 32;  // upper bound for anisotropic filtering
  bool perfHUD = false;      // prefer an adapter whose description contains "PerfHUD"
  int frameRateLimit = -1;   // frames per second the demo time is quantised to; <= 0 none
  int soundDevice = -1;      // audio device number, -1 the default device
  kelString demoName;        // shown in the dialog's banner
  kelArray<VANT_RESOLUTION> resolutions;  // filled by the dialog from the display modes
  void* bannerFont = nullptr;             // owned by the dialog while it is open
};
