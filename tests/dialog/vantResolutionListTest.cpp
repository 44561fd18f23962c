#include "app/vantResolutionList.h"

#include <gtest/gtest.h>

namespace {

VANT_DISPLAYMODE Mode(int w, int h, int bytes = 4, bool rotated = false) { return {w, h, bytes, rotated}; }

TEST(ResolutionList, LabelsCarryTheAspectOnlyOnExactSinglePrecisionRatios) {
  struct Case {
    int w, h;
    const char16_t* label;
  } cases[] = {
      {1920, 1080, u"1920 * 1080 (16:9)"}, {1280, 1024, u"1280 * 1024 (5:4)"}, {1440, 900, u"1440 * 900 (16:10)"},
      {1024, 768, u"1024 * 768 (4:3)"},    {1366, 768, u"1366 * 768"},         {1280, 720, u"1280 * 720 (16:9)"},
      {800, 0, u"800 * 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantResolutionLabel(c.w, c.h), c.label) << c.w << "x" << c.h;
}

TEST(ResolutionList, RepeatsNextToEachOtherAreDroppedAndTheListIsSorted) {
  // As a display lists them: one size at 60 Hz then 59 Hz, 16-bit and rotated
  // modes mixed in, and a size that comes back later.
  const std::vector<VANT_DISPLAYMODE> modes = {
      Mode(1920, 1080), Mode(1920, 1080), Mode(1280, 1024), Mode(1280, 1024, 2), Mode(800, 600, 2),
      Mode(1024, 768),  Mode(768, 1024, 4, true), Mode(1920, 1080), Mode(1280, 720),
  };
  const VANT_RESOLUTIONLIST list = vantBuildResolutionList(modes, 1920, 1080);
  std::vector<std::u16string> labels;
  for (const auto& item : list.items) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"1024 * 768 (4:3)", u"1280 * 720 (16:9)", u"1280 * 1024 (5:4)",
                                                  u"1920 * 1080 (16:9)", u"1920 * 1080 (16:9)"}));
  // The size that came back later is kept, and the later of the two is selected.
  EXPECT_EQ(list.selected, 4);
}

TEST(ResolutionList, NothingSelectedWhenTheDesktopSizeIsNotListed) {
  EXPECT_EQ(vantBuildResolutionList({Mode(1024, 768)}, 1920, 1080).selected, -1);
  const VANT_RESOLUTIONLIST empty = vantBuildResolutionList({Mode(1024, 768, 2)}, 1024, 768);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(empty.selected, -1);
}

}  // namespace
