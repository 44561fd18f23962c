/*
 * Turns the modes a display reports into the sorted, labelled list from which a user picks a size.
 * vantBuildResolutionList filters and sorts first, then has vantResolutionLabel write each entry's
 * text, with an aspect suffix looked up in a small table of ratios. Both work only on the values
 * passed in and keep no state between calls.
 */
#include "app/vantResolutionList.h"

#include <algorithm>

#include "foundation/kelText.h"

namespace {

constexpr int kLabelUnits = 50;

struct AspectSuffix {
  float ratio;
  const char16_t* text;
};

// Exact single-precision comparisons: 1366 * 768 matches none of them.
const AspectSuffix kSuffixes[] = {
    {4.0f / 3.0f, u" (4:3)"},
    {1.25f, u" (5:4)"},
    {16.0f / 9.0f, u" (16:9)"},
    {1.6f, u" (16:10)"},
};

}  // namespace

std::u16string vantResolutionLabel(int width, int height) {
  char16_t buffer[kLabelUnits + 1] = {};
  int n = FormatText(buffer, kLabelUnits, u"%d * %d", width, height);
  std::u16string label(buffer, n > 0 ? n : 0);
  if (height != 0) {
    // 1920 / 1080 and 16 / 9 are the same quotient, so both round to the same float and compare
    // equal; 1280 / 1024 gives exactly 1.25.
    const float r = static_cast<float>(width) / static_cast<float>(height);
    for (const AspectSuffix& s : kSuffixes) {
      if (r == s.ratio) {
        label += s.text;
        break;
      }
    }
  }
  if (label.size() > static_cast<size_t>(kLabelUnits)) label.resize(kLabelUnits);
  return label;
}

VANT_RESOLUTIONLIST vantBuildResolutionList(const std::vector<VANT_DISPLAYMODE>& modes,
                                            int desktopWidth, int desktopHeight) {
  VANT_RESOLUTIONLIST list{{}, -1};
  for (const VANT_DISPLAYMODE& m : modes) {
    if (m.bytesPerPixel != 4 || m.rotated) continue;
    // Only the pair appended last is compared: the display lists one size at
    // several refresh rates together, and those repeats go; a size that comes
    // back later stays.
    if (!list.items.empty() && list.items.back().width == m.width && list.items.back().height == m.height)
      continue;
    list.items.push_back({m.width, m.height, {}});
  }
  // Sorting comes before labelling and selecting because selected is an index into the sorted
  // order; 1280 * 720 goes before 1280 * 1024.
  std::stable_sort(list.items.begin(), list.items.end(), [](const VANT_RESOLUTIONITEM& a, const VANT_RESOLUTIONITEM& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  for (size_t i = 0; i < list.items.size(); ++i) {
    VANT_RESOLUTIONITEM& item = list.items[i];
    item.label = vantResolutionLabel(item.width, item.height);
    if (item.width == desktopWidth && item.height == desktopHeight) list.selected = static_cast<int>(i);
  }
  return list;
}
