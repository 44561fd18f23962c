/*
 * Draws the timeline panel along the bottom of the display and turns the mouse and the number
 * fields into view changes, seek requests and spline edits. Each Draw lays everything out afresh
 * from its input; what lasts between calls is the view, the scroll position and the drag in
 * progress. Times and pixels are tied by viewStart, msPerPixel and viewX0, which Draw settles
 * before it draws the ruler, the waveform and the rows. Key changes go through the editor in the
 * input, while a seek waits until TakeSeek collects it.
 */
#include "overlay/vantTimeline.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantSplineEdit.h"
#include "overlay/vantWaveform.h"

namespace {

constexpr float kHeaderHeight = 20.0f;
constexpr float kRulerHeight = 24.0f;
constexpr float kWaveHeight = 34.0f;
constexpr float kNumbersHeight = 30.0f;
constexpr float kGroupHeight = 19.0f;
constexpr float kRowHeight = 36.0f;
constexpr float kTallHeight = 180.0f;
constexpr float kKeyRadius = 4.0f;
constexpr float kEdge = 5.0f;  // the resizable top edge

// The index is the interpolation code stored in a key. KeyColour, the key menu and the curve combo
// rely on the same order, and the last two also on there being five names.
const char* const kInterpolationNames[] = {"hold", "linear", "fast", "slow", "smooth"};

ImU32 Colour(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

// Rounds to the nearest millisecond before splitting, so 61234.6 gives "1:01.235". Negative times
// show as zero, and minutes run on past an hour: 3600000 gives "60:00.000".
std::string Clock(double ms) {
  if (ms < 0) ms = 0;
  const long long t = static_cast<long long>(ms + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", t / 60000, t / 1000 % 60, t % 1000);
  return text;
}

// The value range a row is drawn over: the parameter's range where the
// description gives one, else the span of its keys, padded.
void RangeOf(const vantEditTrack& track, float* lo, float* hi) {
  // An empty or reversed range is not used: keyY divides by hi - lo, so the two must differ.
  if (track.rangeGiven && track.rangeMax > track.rangeMin) {
    *lo = track.rangeMin;
    *hi = track.rangeMax;
  } else {
    // Starts with the bounds the wrong way round, infinity and minus infinity, so that the first
    // key sets both.
    float a = std::numeric_limits<float>::infinity(), b = -a;
    for (const vantEditClip& clip : track.clips)
      for (const vantEditKey& key : clip.keys) {
        a = std::min(a, key.value);
        b = std::max(b, key.value);
      }
    // With no keys the bounds are still reversed and the range becomes 0 to 1.
    if (!(a <= b)) a = 0.0f, b = 1.0f;
    // Keys that all hold one value would give a range of no height; a value of 3 is drawn over 2
    // to 4, in the middle of the row.
    if (!(b > a)) a -= 1.0f, b += 1.0f;
    *lo = a;
    *hi = b;
  }
  // Keys edited past the range still show.
  for (const vantEditClip& clip : track.clips)
    for (const vantEditKey& key : clip.keys) {
      *lo = std::min(*lo, key.value);
      *hi = std::max(*hi, key.value);
    }
}

// Codes 1 to 4 follow kInterpolationNames; grey stands for 0, "hold", and for codes outside the
// list.
ImU32 KeyColour(int interpolation) {
  switch (interpolation) {
    case 1:
      return Colour(120, 200, 255);
    case 2:
      return Colour(255, 150, 90);
    case 3:
      return Colour(160, 230, 120);
    case 4:
      return Colour(220, 140, 255);
    default:
      return Colour(200, 200, 200);
  }
}

}  // namespace

// A row shows when none of the groups above it is collapsed. Its own collapsed flag is not looked
// at, so a closed group keeps its line and can be opened again. A negative parent ends the walk at
// the top level; a parent past the end of the rows hides the row.
bool vantTimelineRowShown(const std::vector<vantTimelineRow>& rows, int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return false;
  // Bounds the walk when parents form a ring, which would otherwise never end. After 10000 steps
  // the row counts as shown.
  int guard = 0;
  for (int p = rows[static_cast<size_t>(row)].parent; p >= 0 && guard < 10000;
       p = rows[static_cast<size_t>(p)].parent, ++guard)
    if (p >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(p)].collapsed) return false;
  return true;
}

float vantTimeline::Height(float displayHeight) const {
  // A height of 0 means that nobody has dragged the edge yet, and the panel takes 42 percent of
  // the display: 454 of 1080 pixels. The upper limit there is 918, and the lower limit of 120 wins
  // on a display too small for both.
  const float h = height > 0.0f ? height : std::round(displayHeight * 0.42f);
  return std::max(120.0f, std::min(h, displayHeight * 0.85f));
}

void vantTimeline::Zoom(int steps, double aroundMs) {
  // The scale is still unset before the first Draw, and there is nothing to zoom.
  if (msPerPixel <= 0.0) return;
  const float x = XOf(aroundMs);
  // Positive steps zoom in: one step multiplies by 0.8, one step back by 1.25.
  msPerPixel *= std::pow(1.25, -steps);
  // From one frame over 40 pixels to an hour across.
  msPerPixel = std::max(1.0 / 60.0 / 40.0 * 1000.0, std::min(msPerPixel, 3600000.0 / std::max(1.0f, viewWidth)));
  // Puts aroundMs back under the pixel it had before. With viewX0 at 200, viewStart 0 and 10 ms a
  // pixel, 1000 ms lies at x = 300; one step in gives 8 ms a pixel and viewStart = 1000 - 100 * 8
  // = 200, which again puts 1000 ms at 300.
  viewStart = aroundMs - (x - viewX0) * msPerPixel;
  // Otherwise the next Draw could move a paused view straight back to the play head.
  followHead = false;
}

bool vantTimeline::TakeSeek(uint32_t* time) {
  // A request is handed out once. Without one, the caller's time is left untouched, and a newer
  // click replaces a request not yet collected.
  if (!seekWanted) return false;
  seekWanted = false;
  *time = seekTime;
  return true;
}

int64_t vantTimeline::Snap(double ms, bool toBeat, const vantTimelineInput& in) const {
  if (toBeat && in.beats) {
    const std::vector<vantTimelineBeat> near =
        in.beats(static_cast<int64_t>(ms) - 60000, static_cast<int64_t>(ms) + 60000);
    // Stays the answer when no beat lies within a minute on either side: the time is then only
    // rounded to a millisecond, not moved to a frame.
    int64_t best = static_cast<int64_t>(std::llround(ms));
    double distance = std::numeric_limits<double>::infinity();
    for (const vantTimelineBeat& b : near)
      if (std::fabs(b.start - ms) < distance) {
        distance = std::fabs(b.start - ms);
        best = b.start;
      }
    return best;
  }
  // Frame n lies at floor(n * frameMs): where a capture at that rate draws.
  const double f = in.frameMs > 0.0 ? in.frameMs : 1.0;
  // Finds the nearest frame number, then where that frame starts. At 60 frames a second, 40 ms is
  // 2.4 frames, so frame 2, and 33.33 becomes 33. The small addition keeps a product that rounding
  // left just under a whole number, such as 49.9999999999 for 50, from dropping to 49.
  return static_cast<int64_t>(std::floor(static_cast<double>(std::llround(ms / f)) * f + 1e-9));
}

// Needs a running ImGui frame, and rows, editor and selectedRow must point at something. Rows and
// selection are also written: a click can collapse a group or select a row. The order matters: the
// view and the row places are fixed first, then drawn, and the mouse is tested against those same
// places.
void vantTimeline::Draw(const vantTimelineInput& in) {
  std::vector<vantTimelineRow>& rows = *in.rows;
  vantSplineEditor& editor = *in.editor;
  ImGuiIO& io = ImGui::GetIO();
  const float panel = Height(io.DisplaySize.y);
  const float top = io.DisplaySize.y - panel;
  ImGui::SetNextWindowPos(ImVec2(0.0f, top));
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, panel));
  ImGui::SetNextWindowBgAlpha(1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 4.0f));
  ImGui::Begin("timeline", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = io.DisplaySize.x;
  const ImVec2 mouse = io.MousePos;
  // ImGui normally reports false here while a popup has the mouse, so a click in the key menu does
  // not also land on the row behind it.
  const bool hovered = ImGui::IsWindowHovered();

  // Resizing by the top edge.
  const bool onEdge = hovered && mouse.y >= top && mouse.y < top + kEdge;
  draw->AddRectFilled(ImVec2(0, top), ImVec2(width, top + 2.0f), Colour(90, 90, 100));
  // Only the press has to be on the edge. After it the drag goes on wherever the pointer is, until
  // the button is up.
  if (onEdge && ImGui::IsMouseClicked(0)) {
    drag = Drag::Edge;
    pressY = mouse.y;
    pressHeight = panel;
  }
  if (drag == Drag::Edge) {
    // Counts from the height at the press, so the edge stays with the pointer even after a limit
    // was reached: a press at y = 600 on a panel of 450 pixels gives 490 at y = 560. The panel
    // takes the new height in the next Draw, as this one is already laid out.
    height = std::max(120.0f, std::min(pressHeight + (pressY - mouse.y), io.DisplaySize.y * 0.85f));
    if (!io.MouseDown[0]) drag = Drag::None;
  }

  // The time area, right of the labels (a third of a narrow window at most).
  const float labelWidth = std::min(190.0f, std::round(width * 0.3f));
  // Kept in members because Zoom and the other drawing methods convert with them too. They must be
  // set before any time or pixel is converted in this call.
  viewX0 = labelWidth + 10.0f;
  const float x1 = width - 8.0f;
  viewWidth = std::max(1.0f, x1 - viewX0);
  // A demo without a length gets one second, so that the scale below cannot become zero.
  const double length = in.length > 0 ? in.length : 1000.0;
  // The first Draw fits the whole length into the width. Later ones keep the scale, so a wider
  // window shows more time.
  if (msPerPixel <= 0.0) {
    msPerPixel = length / viewWidth;
    viewStart = 0.0;
  }
  // While playing, the view follows the play head a page at a time.
  const double viewEnd = viewStart + viewWidth * msPerPixel;
  if (!in.paused && (in.head < viewStart || in.head > viewEnd)) followHead = true;
  // Puts the play head a tenth of the width from the left. With 1000 pixels at 10 ms each, a head
  // that passes 10000 and stands at 10050 moves the view to 9050, and it then stays still until
  // 19050. A view scrolled away during play is fetched back by the line above.
  if (followHead && (in.head < viewStart || in.head > viewEnd))
    viewStart = std::max(0.0, in.head - 0.1 * viewWidth * msPerPixel);

  // Header: what the keys do, and the last save.
  const float headerTop = top + kEdge;
  draw->AddText(ImVec2(8.0f, headerTop + 2.0f), Colour(170, 170, 180),
                "Up/Down row  K key  [ ] prev/next  Ctrl+Up/Down value  Ctrl+Left/Right time  I curve  Del  "
                "Ctrl+Z/Shift+Z  Ctrl+S save  , . frame");
  if (!in.status.empty()) {
    const ImVec2 size = ImGui::CalcTextSize(in.status.c_str());
    draw->AddText(ImVec2(std::max(8.0f, width - size.x - 10.0f), headerTop + 2.0f), Colour(255, 210, 120),
                  in.status.c_str());
  }

  const float rulerTop = headerTop + kHeaderHeight;
  const float waveTop = rulerTop + kRulerHeight;
  const float rowsTop = waveTop + kWaveHeight;
  const float rowsBottom = top + panel - kNumbersHeight;
  DrawRuler(in, viewX0, x1, rulerTop, kRulerHeight);
  DrawWaveform(in, viewX0, x1, waveTop, kWaveHeight);

  // Zoom and pan over the time area.
  const bool overTime = hovered && mouse.x >= viewX0 && mouse.x <= x1 && mouse.y >= rulerTop && mouse.y < rowsBottom;
  if (overTime && io.MouseWheel != 0.0f) {
    // With Ctrl the wheel zooms one step about the pointer, whatever the size of the turn. Without
    // it, one notch moves the view by 60 pixels, which is more time the further out the zoom is.
    if (io.KeyCtrl) {
      Zoom(io.MouseWheel > 0 ? 1 : -1, TimeAt(mouse.x));
    } else {
      viewStart -= io.MouseWheel * 60.0 * msPerPixel;
      followHead = false;
    }
  }
  if (overTime && io.MouseWheelH != 0.0f) {
    viewStart -= io.MouseWheelH * 60.0 * msPerPixel;
    followHead = false;
  }
  // A press on the ruler or the waveform may become a pan or a seek; which one is known only when
  // the pointer moves or the button is released.
  if (hovered && ImGui::IsMouseClicked(0) && drag == Drag::None && mouse.y >= rulerTop && mouse.y < rowsTop &&
      mouse.x >= viewX0) {
    drag = Drag::Ruler;
    pressX = mouse.x;
    pressViewStart = viewStart;
    rulerMoved = false;
  }
  if (drag == Drag::Ruler) {
    // Three pixels of play let a slightly shaky click still seek. Once passed, the press stays a
    // pan even if the pointer comes back.
    if (std::fabs(mouse.x - pressX) > 3.0f) rulerMoved = true;
    if (rulerMoved) {
      viewStart = pressViewStart - (mouse.x - pressX) * msPerPixel;
      followHead = false;
    }
    if (!io.MouseDown[0]) {
      if (!rulerMoved) {
        seekWanted = true;
        // Seeks to the place of the press, kept inside 0 to length, since the view can reach past
        // both ends. The fraction of a millisecond is dropped.
        seekTime = static_cast<uint32_t>(std::max(0.0, std::min(length, TimeAt(pressX))));
      }
      drag = Drag::None;
    }
  }

  // Rows.
  struct Placed {
    // An index into the rows, followed by the row's top and bottom on the screen and the values
    // that lie at its bottom and top.
    int row;
    float y0, y1;
    float lo, hi;
  };
  std::vector<Placed> placed;
  // Every shown row's place in the column of rows, scrolled by `rowScroll`.
  std::vector<std::pair<int, std::pair<float, float>>> column;  // row, its top and height
  float total = 0.0f;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    if (!vantTimelineRowShown(rows, r)) continue;
    const vantTimelineRow& row = rows[static_cast<size_t>(r)];
    // A given height is scaled by 0.8 and kept within 26 and 200 pixels: 100 gives 80, while 20
    // would give 16 and is raised to 26. Rows without one get 36.
    float h = row.kind == vantTimelineRow::Group
                  ? kGroupHeight
                  : (row.height > 0 ? std::max(26.0f, std::min(200.0f, row.height * 0.8f)) : kRowHeight);
    if (tall && r == *in.selectedRow && row.kind == vantTimelineRow::Spline) h = kTallHeight;
    column.push_back({r, {total, h}});
    total += h;
  }
  const float visible = std::max(1.0f, rowsBottom - rowsTop);
  if (hovered && mouse.x < viewX0 && mouse.y >= rowsTop && mouse.y < rowsBottom && io.MouseWheel != 0.0f)
    rowScroll -= io.MouseWheel * 3.0f * kRowHeight;
  // A row chosen by key comes into view.
  if (*in.selectedRow != shownSelection) {
    shownSelection = *in.selectedRow;
    for (const auto& c : column)
      if (c.first == shownSelection) {
        if (c.second.first < rowScroll) rowScroll = c.second.first;
        if (c.second.first + c.second.second > rowScroll + visible)
          rowScroll = c.second.first + c.second.second - visible;
      }
  }
  // When all rows fit, total - visible is negative, and the outer max must come last to bring the
  // scroll back to 0: 200 pixels of rows in 300 would otherwise give -100.
  rowScroll = std::max(0.0f, std::min(rowScroll, total - visible));
  for (const auto& c : column) {
    const float y0 = rowsTop + c.second.first - rowScroll;
    const float y1 = y0 + c.second.second;
    // Rows wholly out of sight are not placed. Hit tests, key drags and the selection box all work
    // from this list, so they reach only rows at least partly in view.
    if (y1 <= rowsTop || y0 >= rowsBottom) continue;
    Placed p{c.first, y0, y1, 0.0f, 1.0f};
    const vantTimelineRow& row = rows[static_cast<size_t>(c.first)];
    if (row.kind == vantTimelineRow::Spline) RangeOf(editor.Track(row.track), &p.lo, &p.hi);
    placed.push_back(p);
  }
  const bool moreBelow = total - rowScroll > visible + 0.5f;
  const bool moreAbove = rowScroll > 0.5f;
  draw->PushClipRect(ImVec2(0, rowsTop), ImVec2(width, rowsBottom), true);
  // The beat grid under the rows.
  if (in.beats) {
    const double from = TimeAt(viewX0), to = TimeAt(x1);
    // Judged by the first two beats in view; with fewer, the huge value lets a lone beat be drawn.
    // Beats 500 ms apart at 200 ms a pixel come to 2.5 pixels, and the grid is left out before it
    // turns into a solid block.
    const double beatPixels = [&] {
      const std::vector<vantTimelineBeat> two = in.beats(static_cast<int64_t>(from), static_cast<int64_t>(to));
      return two.size() >= 2 ? (two[1].start - two[0].start) / msPerPixel : 1e9;
    }();
    if (beatPixels >= 3.0)
      for (const vantTimelineBeat& b : in.beats(static_cast<int64_t>(from), static_cast<int64_t>(to) + 1)) {
        const float x = XOf(static_cast<double>(b.start));
        draw->AddLine(ImVec2(x, rowsTop), ImVec2(x, rowsBottom),
                      b.beat == 1 ? Colour(90, 90, 110, 150) : Colour(70, 70, 80, 80));
      }
  }
  // Leaves 4 pixels free at the top and bottom. In a row 36 pixels high with range 0 to 1 the
  // inner height is 28, so 0.5 lies 18 pixels above the bottom, in the middle. Dragging keys turns
  // pixels back into values with the same inner height, so the two must change together.
  const auto keyY = [](const Placed& p, float value) {
    const float inner = std::max(1.0f, p.y1 - p.y0 - 8.0f);
    return p.y1 - 4.0f - (value - p.lo) / (p.hi - p.lo) * inner;
  };
  for (const Placed& p : placed) {
    const vantTimelineRow& row = rows[static_cast<size_t>(p.row)];
    const bool selectedRow = p.row == *in.selectedRow;
    const float indent = 8.0f + 12.0f * row.depth;
    if (row.kind == vantTimelineRow::Group) {
      draw->AddRectFilled(ImVec2(0, p.y0), ImVec2(width, p.y1 - 1.0f), Colour(44, 44, 54));
      const std::string text = std::string(row.collapsed ? "+ " : "- ") + row.label;
      draw->AddText(ImVec2(indent, p.y0 + 3.0f), Colour(235, 235, 240), text.c_str());
      continue;
    }
    draw->AddRectFilled(ImVec2(0, p.y0), ImVec2(width, p.y1 - 1.0f),
                        selectedRow ? Colour(40, 48, 66) : Colour(28, 28, 32));
    draw->AddText(ImVec2(indent, p.y0 + 3.0f),
                  row.kind == vantTimelineRow::Missing ? Colour(130, 130, 130) : Colour(215, 215, 220),
                  row.label.c_str());
    if (row.kind == vantTimelineRow::Static) {
      char text[48];
      std::snprintf(text, sizeof text, "static %g", static_cast<double>(row.value));
      draw->AddText(ImVec2(indent, p.y0 + 17.0f), Colour(140, 140, 150), text);
      const float mid = (p.y0 + p.y1) * 0.5f;
      draw->AddLine(ImVec2(viewX0, mid), ImVec2(x1, mid), Colour(150, 150, 160), 1.5f);
      continue;
    }
    if (row.kind != vantTimelineRow::Spline) continue;
    const vantEditTrack& track = editor.Track(row.track);
    {
      char text[64];
      std::snprintf(text, sizeof text, "%.4g",
                    static_cast<double>(track.spline->GetValue(static_cast<float>(in.head))));
      draw->AddText(ImVec2(indent, p.y0 + 17.0f), Colour(140, 190, 255), text);
    }
    draw->PushClipRect(ImVec2(viewX0, p.y0), ImVec2(x1, p.y1), true);
    for (const vantEditClip& clip : track.clips) {
      const float a = std::max(viewX0, XOf(clip.start));
      const float b = std::min(x1, XOf(static_cast<double>(clip.start) + clip.length));
      // Both ends were cut to the view, so a clip wholly outside it comes out with b at or before
      // a and is skipped.
      if (b > a)
        draw->AddRectFilled(ImVec2(a, p.y0 + 1.0f), ImVec2(std::max(a + 1.0f, b - 1.0f), p.y1 - 2.0f),
                            Colour(48, 62, 86));
    }
    // The curve as the spline evaluates it, a point every two pixels and at
    // every key, broken where no clip covers the time.
    std::vector<ImVec2> line;
    auto flush = [&] {
      // A polyline needs two points, so a stretch with a single sample draws nothing. The points
      // are dropped either way, or the next stretch would be joined to this one.
      if (line.size() >= 2)
        draw->AddPolyline(line.data(), static_cast<int>(line.size()), Colour(240, 200, 80), 0, 1.5f);
      line.clear();
    };
    for (float x = viewX0; x <= x1; x += 2.0f) {
      const float t = static_cast<float>(TimeAt(x));
      if (!track.spline->IsActive(t)) {
        flush();
        continue;
      }
      line.push_back(ImVec2(x, keyY(p, track.spline->GetValue(t))));
    }
    flush();
    for (size_t c = 0; c < track.clips.size(); ++c) {
      const vantEditClip& clip = track.clips[c];
      for (size_t k = 0; k < clip.keys.size(); ++k) {
        const float x = XOf(static_cast<double>(clip.start) + clip.keys[k].time);
        // The radius is allowed for, so a key just outside the edge still shows the part that
        // reaches in.
        if (x < viewX0 - kKeyRadius || x > x1 + kKeyRadius) continue;
        const ImVec2 at(x, keyY(p, clip.keys[k].value));
        const bool sel = editor.IsSelected({row.track, static_cast<int>(c), static_cast<int>(k)});
        draw->AddCircleFilled(at, kKeyRadius + (sel ? 1.5f : 0.0f),
                              sel ? Colour(255, 255, 255) : KeyColour(clip.keys[k].interpolation));
        draw->AddCircle(at, kKeyRadius + (sel ? 1.5f : 0.0f), Colour(10, 10, 10));
      }
    }
    draw->PopClipRect();
  }
  // Marks of the rows scrolled out of view (the wheel over the labels scrolls).
  if (moreAbove)
    draw->AddTriangleFilled(ImVec2(labelWidth - 6.0f, rowsTop + 2.0f), ImVec2(labelWidth - 12.0f, rowsTop + 9.0f),
                            ImVec2(labelWidth, rowsTop + 9.0f), Colour(200, 200, 200));
  if (moreBelow)
    draw->AddTriangleFilled(ImVec2(labelWidth - 6.0f, rowsBottom - 2.0f), ImVec2(labelWidth - 12.0f, rowsBottom - 9.0f),
                            ImVec2(labelWidth, rowsBottom - 9.0f), Colour(200, 200, 200));

  // Mouse over the rows.
  auto rowAt = [&](float my) -> const Placed* {
    // The top belongs to the row and the bottom to the next, so no point hits two rows. The
    // pointer returned stays good because placed is not changed after this.
    for (const Placed& p : placed)
      if (my >= p.y0 && my < p.y1) return &p;
    return nullptr;
  };
  auto keyAt = [&](const Placed& p, ImVec2 m, vantKeyRef* found) {
    const vantTimelineRow& row = rows[static_cast<size_t>(p.row)];
    if (row.kind != vantTimelineRow::Spline) return false;
    const vantEditTrack& track = editor.Track(row.track);
    // Takes the nearest key within 7 pixels, measured by the larger of the two offsets, so the
    // target is a square. At equal distance the later key wins, which is the one drawn on top.
    // Nothing is written to found when no key is near.
    float best = kKeyRadius + 3.0f;
    bool any = false;
    for (size_t c = 0; c < track.clips.size(); ++c)
      for (size_t k = 0; k < track.clips[c].keys.size(); ++k) {
        const float x = XOf(static_cast<double>(track.clips[c].start) + track.clips[c].keys[k].time);
        const float d = std::max(std::fabs(x - m.x), std::fabs(keyY(p, track.clips[c].keys[k].value) - m.y));
        if (d <= best) {
          best = d;
          *found = {row.track, static_cast<int>(c), static_cast<int>(k)};
          any = true;
        }
      }
    return any;
  };
  const bool inRows = hovered && mouse.y >= rowsTop && mouse.y < rowsBottom && drag == Drag::None;
  if (inRows && mouse.x < viewX0 && ImGui::IsMouseClicked(0)) {
    if (const Placed* p = rowAt(mouse.y)) {
      if (rows[static_cast<size_t>(p->row)].kind == vantTimelineRow::Group) {
        // Takes effect in the next Draw, as the places of the rows are already fixed in this one.
        rows[static_cast<size_t>(p->row)].collapsed = !rows[static_cast<size_t>(p->row)].collapsed;
      } else {
        // Must be tested before the selection changes. The first click of a double click selects
        // the row, and the second then finds it selected and switches the tall view.
        if (ImGui::IsMouseDoubleClicked(0) && p->row == *in.selectedRow) tall = !tall;
        *in.selectedRow = p->row;
      }
    }
  }
  if (inRows && mouse.x >= viewX0 && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1))) {
    const Placed* p = rowAt(mouse.y);
    vantKeyRef key;
    const bool onKey = p && keyAt(*p, mouse, &key);
    if (p && rows[static_cast<size_t>(p->row)].kind != vantTimelineRow::Group) *in.selectedRow = p->row;
    if (ImGui::IsMouseClicked(1)) {
      if (onKey) {
        // A right click on a selected key keeps the whole selection, so the menu acts on all of
        // it; on another key it selects that one alone.
        if (!editor.IsSelected(key)) editor.Select({key});
        menuWanted = true;
      }
    } else if (onKey) {
      // Shift adds or removes the key. A plain press on a selected key changes nothing, which lets
      // a group be dragged by one of its keys.
      if (io.KeyShift)
        editor.ToggleSelected(key);
      else if (!editor.IsSelected(key))
        editor.Select({key});
      // False after a Shift press that took the key out of the selection: such a press starts no
      // drag.
      if (editor.IsSelected(key)) {
        drag = Drag::Keys;
        pressX = mouse.x;
        pressY = mouse.y;
        anchorTime = static_cast<double>(editor.KeyTime(key));
        anchorValue = editor.Key(key)->value;
        anchorTrack = key.track;
        anchorClip = key.clip;
        anchorIndex = key.key;
        anchorRow = p->row;
        // All DragSelected calls of one drag carry the same number, and the next press on a key
        // gets a new one.
        ++gesture;
      }
    } else if (p && ImGui::IsMouseDoubleClicked(0) &&
               rows[static_cast<size_t>(p->row)].kind == vantTimelineRow::Spline) {
      // Alt snaps to the nearest beat instead of the nearest frame, here as in a key drag.
      editor.Insert(rows[static_cast<size_t>(p->row)].track, static_cast<int>(Snap(TimeAt(mouse.x), io.KeyAlt, in)));
    } else {
      // A press on an empty place clears the selection at once; with Shift it stays and the box
      // adds to it.
      if (!io.KeyShift) editor.Select({});
      drag = Drag::Box;
      pressX = mouse.x;
      pressY = mouse.y;
    }
  }
  if (menuWanted) {
    // Opened here, next to BeginPopup, since ImGui finds a popup only when both calls are made at
    // the same level of its ID stack.
    ImGui::OpenPopup("key menu");
    menuWanted = false;
  }
  if (ImGui::BeginPopup("key menu")) {
    for (int code = 0; code < 5; ++code)
      if (ImGui::MenuItem(kInterpolationNames[code])) editor.SetSelectedInterpolation(code);
    ImGui::Separator();
    if (ImGui::MenuItem("delete")) editor.DeleteSelected();
    ImGui::EndPopup();
  }
  if (drag == Drag::Keys) {
    // The key pressed on leads; keys never change places in a drag, so its
    // position stays good.
    const vantKeyRef anchor{anchorTrack, anchorClip, anchorIndex};
    // The rows are placed anew in each Draw, so the row is looked up again. While it is scrolled
    // out of view the keys stay where they are.
    const Placed* p = nullptr;
    for (const Placed& q : placed)
      if (q.row == anchorRow) p = &q;
    if (editor.Key(anchor) && p && (std::fabs(mouse.x - pressX) > 2.0f || std::fabs(mouse.y - pressY) > 2.0f)) {
      // The wanted time is worked out from the press, not from the last Draw, so snapping errors
      // do not add up.
      const double wantTime = static_cast<double>(Snap(anchorTime + (mouse.x - pressX) * msPerPixel, io.KeyAlt, in));
      const float inner = std::max(1.0f, p->y1 - p->y0 - 8.0f);
      // Subtracts because y grows downwards: 14 pixels up in a row with inner height 28 and range
      // 0 to 1 adds 0.5.
      const float wantValue = anchorValue - (mouse.y - pressY) / inner * (p->hi - p->lo);
      // Only what is still missing is sent. A key pressed at 1000 ms and pulled 30 pixels at 10 ms
      // each wants 1300, before snapping; if the last Draw left it at 1200, dt is 100.
      const int dt = static_cast<int>(wantTime - static_cast<double>(editor.KeyTime(anchor)));
      const float dv = wantValue - editor.Key(anchor)->value;
      if (dt != 0 || dv != 0.0f) editor.DragSelected(dt, dv, gesture);
    }
    if (!io.MouseDown[0]) drag = Drag::None;
  }
  if (drag == Drag::Box) {
    // Sorts the corners, so the box may be pulled in any direction.
    const ImVec2 a(std::min(pressX, mouse.x), std::min(pressY, mouse.y));
    const ImVec2 b(std::max(pressX, mouse.x), std::max(pressY, mouse.y));
    draw->AddRect(a, b, Colour(255, 255, 255, 160));
    draw->AddRectFilled(a, b, Colour(255, 255, 255, 30));
    if (!io.MouseDown[0]) {
      // Shift counts at the moment of release: when held, the box adds to the keys already
      // selected; otherwise it replaces them.
      std::vector<vantKeyRef> inside = io.KeyShift ? editor.Selection() : std::vector<vantKeyRef>();
      for (const Placed& p : placed) {
        const vantTimelineRow& row = rows[static_cast<size_t>(p.row)];
        if (row.kind != vantTimelineRow::Spline) continue;
        const vantEditTrack& track = editor.Track(row.track);
        for (size_t c = 0; c < track.clips.size(); ++c)
          for (size_t k = 0; k < track.clips[c].keys.size(); ++k) {
            const float x = XOf(static_cast<double>(track.clips[c].start) + track.clips[c].keys[k].time);
            const float ky = keyY(p, track.clips[c].keys[k].value);
            if (x >= a.x && x <= b.x && ky >= a.y && ky <= b.y)
              inside.push_back({row.track, static_cast<int>(c), static_cast<int>(k)});
          }
      }
      editor.Select(inside);
      drag = Drag::None;
    }
  }

  // Loop marks and the play head over everything.
  if (in.loopMarks >= 1) {
    // One mark draws the start line alone; with two, the end line and a tint between them are
    // added.
    const float a = XOf(in.loopStart);
    if (in.loopMarks == 2)
      draw->AddRectFilled(ImVec2(a, rulerTop), ImVec2(XOf(in.loopEnd), rowsBottom), Colour(240, 200, 60, 30));
    draw->AddLine(ImVec2(a, rulerTop), ImVec2(a, rowsBottom), Colour(240, 200, 60), 2.0f);
    if (in.loopMarks == 2)
      draw->AddLine(ImVec2(XOf(in.loopEnd), rulerTop), ImVec2(XOf(in.loopEnd), rowsBottom), Colour(240, 200, 60), 2.0f);
  }
  const float head = XOf(in.head);
  if (head >= viewX0 && head <= x1)
    draw->AddLine(ImVec2(head, rulerTop), ImVec2(head, rowsBottom), Colour(255, 80, 80), 2.0f);
  draw->PopClipRect();

  DrawNumbers(in);
  ImGui::End();
  ImGui::PopStyleVar();
  typing = io.WantTextInput;
}

// Shows bars and beats where the input has enough of them in view, else clock times, and adds
// frame ticks to either when there is room. Nothing here changes the view or the input.
void vantTimeline::DrawRuler(const vantTimelineInput& in, float x0, float x1, float top, float h) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + h), Colour(36, 36, 42));
  draw->PushClipRect(ImVec2(x0, top), ImVec2(x1, top + h), true);
  const double from = TimeAt(x0), to = TimeAt(x1);
  const float bottom = top + h;
  bool drawn = false;
  if (in.beats) {
    // Rounded outwards, with one more at the end, so that beats right at the borders are asked for
    // too.
    const std::vector<vantTimelineBeat> beats =
        in.beats(static_cast<int64_t>(std::floor(from)), static_cast<int64_t>(std::ceil(to)) + 1);
    // A single beat is enough only when zoomed in below 20 ms a pixel. Further out, the ruler
    // falls back to clock times.
    if (beats.size() >= 2 || (beats.size() == 1 && msPerPixel < 20.0)) {
      drawn = true;
      const double beatPixels = beats.size() >= 2 ? (beats[1].start - beats[0].start) / msPerPixel : 100.0;
      int perBar = 1;
      // The highest beat number in view stands for the beats in a bar: 4 when a full 4/4 bar
      // shows.
      for (const vantTimelineBeat& b : beats) perBar = std::max(perBar, b.beat);
      // Label every bar, every other, ... so that labels keep 60 pixels apart.
      int barEvery = 1;
      while (beatPixels * perBar * barEvery < 60.0 && barEvery < 1 << 20) barEvery *= 2;
      for (const vantTimelineBeat& b : beats) {
        const float x = XOf(static_cast<double>(b.start));
        const bool bar = b.beat == 1;
        // Beats closer than 4 pixels would merge, so only the bar lines stay.
        if (!bar && beatPixels < 4.0) continue;
        draw->AddLine(ImVec2(x, bar ? top + 2.0f : bottom - 8.0f), ImVec2(x, bottom),
                      bar ? Colour(200, 200, 210) : Colour(130, 130, 140));
        char text[32];
        // Counts from bar 1, so the same bars keep their labels while the view moves. With bars 40
        // pixels wide barEvery becomes 2, and bars 1, 3 and 5 are labelled 80 pixels apart.
        if (bar && (b.bar - 1) % barEvery == 0) {
          std::snprintf(text, sizeof text, "%d", b.bar);
          draw->AddText(ImVec2(x + 3.0f, top + 1.0f), Colour(230, 230, 235), text);
        } else if (!bar && beatPixels >= 45.0) {
          std::snprintf(text, sizeof text, "%d.%d", b.bar, b.beat);
          draw->AddText(ImVec2(x + 3.0f, top + 7.0f), Colour(150, 150, 160), text);
        }
      }
    }
  }
  if (!drawn) {
    // mm:ss with a step that keeps labels 90 pixels apart.
    const double steps[] = {1,    2,    5,     10,    20,    50,    100,    200,    500,   1000,
                            2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000};
    // The coarsest step stays when none of them gives 90 pixels. At 10 ms a pixel, 500 ms gives
    // only 50 pixels, so the step is 1000 with labels 100 pixels apart, and the minor ticks come
    // every 200 ms.
    double step = steps[sizeof steps / sizeof steps[0] - 1];
    for (double s : steps)
      if (s / msPerPixel >= 90.0) {
        step = s;
        break;
      }
    const double minor = step / 5.0;
    // Starts on a multiple of the minor step at or before the left edge, so ticks stay with their
    // times as the view moves.
    for (double t = std::floor(from / minor) * minor; t <= to; t += minor) {
      const float x = XOf(t);
      const bool major = std::fmod(std::fabs(t), step) < minor * 0.5;
      draw->AddLine(ImVec2(x, major ? top + 2.0f : bottom - 6.0f), ImVec2(x, bottom), Colour(170, 170, 180));
      if (major) draw->AddText(ImVec2(x + 3.0f, top + 1.0f), Colour(220, 220, 225), Clock(t).c_str());
    }
  }
  // Frames, once they are far enough apart to see.
  if (in.frameMs / msPerPixel >= 6.0) {
    for (double n = std::floor(from / in.frameMs); n * in.frameMs <= to; n += 1.0) {
      const float x = XOf(std::round(n * in.frameMs));
      draw->AddLine(ImVec2(x, bottom - 3.0f), ImVec2(x, bottom), Colour(110, 160, 110));
    }
  }
  draw->PopClipRect();
}

void vantTimeline::DrawWaveform(const vantTimelineInput& in, float x0, float x1, float top, float h) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + h - 1.0f), Colour(22, 26, 30));
  const float mid = top + h * 0.5f;
  // No waveform at all means no music; one that is not ready yet is still being read, and its text
  // is replaced once it is.
  if (!in.waveform || !in.waveform->Ready()) {
    draw->AddText(ImVec2(x0 + 6.0f, top + 8.0f), Colour(110, 110, 120), in.waveform ? "music: reading..." : "no music");
    return;
  }
  for (float x = x0; x < x1; x += 1.0f) {
    const int64_t a = static_cast<int64_t>(std::floor(TimeAt(x)));
    // Each column ends where the next begins, so no short peak falls between two. Zoomed in below
    // 1 ms a pixel both ends may be equal, and the column then still takes one whole millisecond.
    const int64_t b = std::max<int64_t>(a + 1, static_cast<int64_t>(std::floor(TimeAt(x + 1.0f))));
    const float peak = in.waveform->Peak(a, b);
    if (peak <= 0.0f) continue;
    // Keeps 2 pixels free at each side: in a strip 34 pixels high, a peak of 1 reaches 15 from the
    // middle.
    const float half = peak * (h * 0.5f - 2.0f);
    draw->AddLine(ImVec2(x, mid - half), ImVec2(x, mid + half + 1.0f), Colour(80, 170, 150));
  }
}

void vantTimeline::DrawNumbers(const vantTimelineInput& in) {
  vantSplineEditor& editor = *in.editor;
  const std::vector<vantTimelineRow>& rows = *in.rows;
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetCursorScreenPos(ImVec2(8.0f, io.DisplaySize.y - kNumbersHeight + 4.0f));
  const int r = *in.selectedRow;
  // The selected row can be out of range, for instance negative when there is none, so it is
  // checked before it is used as an index.
  const bool spline =
      r >= 0 && r < static_cast<int>(rows.size()) && rows[static_cast<size_t>(r)].kind == vantTimelineRow::Spline;
  ImGui::Text("%s", Clock(in.head).c_str());
  ImGui::SameLine();
  if (spline) {
    // The value at the play head; a value typed here goes into a key at the
    // play head (the one there, or a new one).
    const int trackIndex = rows[static_cast<size_t>(r)].track;
    const vantEditTrack& track = editor.Track(trackIndex);
    ImGui::Text("  %s =", rows[static_cast<size_t>(r)].label.c_str());
    ImGui::SameLine();
    // A fresh copy in each Draw. While the field is being edited ImGui keeps the typed text
    // itself, so a moving play head does not disturb it, and the edit counts only on Enter.
    float atHead = track.spline->GetValue(static_cast<float>(in.head));
    ImGui::SetNextItemWidth(100.0f);
    if (ImGui::InputFloat("##head", &atHead, 0.0f, 0.0f, "%.6g", ImGuiInputTextFlags_EnterReturnsTrue)) {
      // The order matters: SetSelectedValue writes to the selected keys, so Insert first has to
      // make the key at the play head the selection.
      editor.Insert(trackIndex, static_cast<int>(in.head));
      editor.SetSelectedValue(atHead);
    }
  } else {
    ImGui::TextDisabled("  no spline row selected");
  }
  const std::vector<vantKeyRef>& selection = editor.Selection();
  ImGui::SameLine();
  // The fields edit exactly one key, and only if the editor still finds it; for several keys only
  // their number is shown.
  if (selection.size() == 1 && editor.Key(selection[0])) {
    const vantEditKey& key = *editor.Key(selection[0]);
    ImGui::TextUnformatted("   key  time");
    ImGui::SameLine();
    int time = static_cast<int>(editor.KeyTime(selection[0]));
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::InputInt("##time", &time, 0, 0, ImGuiInputTextFlags_EnterReturnsTrue)) editor.SetSelectedTime(time);
    ImGui::SameLine();
    ImGui::TextUnformatted("value");
    ImGui::SameLine();
    float value = key.value;
    ImGui::SetNextItemWidth(100.0f);
    if (ImGui::InputFloat("##value", &value, 0.0f, 0.0f, "%.6g", ImGuiInputTextFlags_EnterReturnsTrue))
      editor.SetSelectedValue(value);
    ImGui::SameLine();
    // A code outside the list shows as "hold", but the key keeps its own until a curve is picked.
    int code = key.interpolation >= 0 && key.interpolation < 5 ? key.interpolation : 0;
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::Combo("##curve", &code, kInterpolationNames, 5)) editor.SetSelectedInterpolation(code);
  } else if (selection.size() > 1) {
    ImGui::Text("   %zu keys selected", selection.size());
  } else {
    ImGui::TextDisabled("   no key selected");
  }
  ImGui::SameLine();
  // The same flag that a double click on the label of the selected row switches.
  ImGui::Checkbox("tall", &tall);
}
