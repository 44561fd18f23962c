// The setup dialog's resolution list, kept apart from GTK so it can be built
// and tested without a display.
#pragma once

#include <string>
#include <vector>

// One display mode as the display reports it.
struct VANT_DISPLAYMODE {
  int width;
  int height;
  int bytesPerPixel;  // 4 for the usual 32-bit desktop formats
  bool rotated;       // not in the display's default orientation
};

// One entry of the resolution list with its label, e.g. "1920 * 1080 (16:9)".
struct VANT_RESOLUTIONITEM {
  int width;
  int height;
  std::u16string label;
};

struct VANT_RESOLUTIONLIST {
  std::vector<VANT_RESOLUTIONITEM> items;  // sorted by width, then height
  int selected;                        // index of the desktop's size, or -1
};

// Builds the list: 32-bit modes in the default orientation, a size equal to the
// one appended just before dropped, sorted, labelled; the last item of the
// desktop's size is selected.
VANT_RESOLUTIONLIST vantBuildResolutionList(const std::vector<VANT_DISPLAYMODE>& modes,
                                            int desktopWidth, int desktopHeight);

// The label of one size: "W * H" plus " (4:3)", " (5:4)", " (16:9)" or
// " (16:10)" when width / height in single precision equals that ratio exactly.
std::u16string vantResolutionLabel(int width, int height);
