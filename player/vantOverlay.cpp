#include "player/vantOverlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "player/vantTransport.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/window/vantWindow.h"
#include "resources/vantEffectContainer.h"

namespace {

// Lanes shown at most; the rest are counted below the strip.
constexpr size_t kMaxLanes = 24;
constexpr float kLaneHeight = 12.0f;
constexpr float kRulerHeight = 14.0f;
constexpr float kLabelWidth = 150.0f;

ImU32 Colour(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

}  // namespace

std::vector<vantTimelineLane> vantTimelineOf(vantDemo& demo) {
  std::vector<vantTimelineLane> lanes;
  kelDictionary<int, vantEffectContainer*>& effects = demo.GetEffects();
  for (int i = 0; i < effects.GetCount(); ++i) {
    const vantEffectContainer* container = effects.ValueAt(i);
    if (!container) continue;
    const std::string effect = kelUTF16ToUTF8(container->GetName().GetText());
    const kelDictionary<kelString, VANT_EFFECTSLOT>& slots = container->GetParameterSlots();
    for (int p = 0; p < slots.GetCount(); ++p) {
      const vantParameterBinding* binding = slots.ValueAt(p).binding;
      if (!binding || !binding->GetParameter() || binding->GetType() != kelString(u"simplespline")) continue;
      // The binding makes a simple spline for exactly this type name.
      const auto* spline = static_cast<const vantParameterSimpleSpline*>(binding->GetParameter());
      vantTimelineLane lane;
      lane.label = effect + "." + kelUTF16ToUTF8(slots.KeyAt(p).GetText());
      for (int c = 0; c < spline->GetClipCount(); ++c) {
        const VANT_SPLINECLIP* clip = spline->GetClip(c);
        if (clip) lane.clips.push_back({clip->start, static_cast<int64_t>(clip->start) + clip->length});
      }
      if (!lane.clips.empty()) lanes.push_back(std::move(lane));
    }
  }
  return lanes;
}

std::string vantFormatTime(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u.%03u", ms / 60000, ms / 1000 % 60, ms % 1000);
  return text;
}

vantOverlay::vantOverlay(vantWindow& window, const vantTransport& transport) : window(window), transport(transport) {}

vantOverlay::~vantOverlay() {
  window.SetSwapHook(nullptr, nullptr);
  window.SetEventHook(nullptr, nullptr);
  ui.Shutdown();
}

void vantOverlay::Toggle() {
  if (failed) return;
  if (!visible && !ui.Started()) {
    if (!ui.Init(window)) {
      std::fputs("vant-player: the overlay cannot start (ImGui's SDL2 or OpenGL 3 backend failed)\n", stderr);
      failed = true;
      return;
    }
  }
  visible = !visible;
  ui.ShowPointer(visible);
  haveSwap = false;
  window.SetEventHook(visible ? &OnEvent : nullptr, this);
  window.SetSwapHook(visible ? &OnSwap : nullptr, this);
}

void vantOverlay::ShowCrash(const std::string& line) {
  crash = line;
  if (!crash.empty() && !visible) Toggle();
}

void vantOverlay::DrawNotes() {
  if (reloading) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0.95f, 0.8f, 0.3f, 1.0f), "reloading");
  }
  if (!crash.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.8f);
    ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.35f, 1.0f), "the demo crashed:\n%s", crash.c_str());
    ImGui::TextDisabled("watching for the next change (F5 reloads, Escape quits)");
    ImGui::PopTextWrapPos();
  }
}

bool vantOverlay::TakeSeek(uint32_t* time) {
  if (!seekWanted) return false;
  seekWanted = false;
  *time = seekTime;
  return true;
}

void vantOverlay::OnEvent(const void* event, void* user) { static_cast<vantOverlay*>(user)->ui.ProcessEvent(event); }

void vantOverlay::OnSwap(void* user) {
  vantOverlay* self = static_cast<vantOverlay*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (self->haveSwap) {
    const double ms = std::chrono::duration<double, std::milli>(now - self->lastSwap).count();
    self->frameMs = self->frameMs > 0.0 ? self->frameMs * 0.9 + ms * 0.1 : ms;
  }
  self->lastSwap = now;
  self->haveSwap = true;
  self->ui.NewFrame();
  self->Draw();
  self->ui.Render();
}

void vantOverlay::Draw() {
  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav;
  ImGui::SetNextWindowPos(ImVec2(8.0f, 8.0f));
  ImGui::SetNextWindowBgAlpha(0.7f);
  ImGui::Begin("vant", nullptr, fixed | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::Text("%s%s", vantFormatTime(frameTime).c_str(), framePaused ? "  paused" : "");
  DrawNotes();
  int bar = 0, beat = 0;
  if (transport.Grid().BarBeat(frameTime, &bar, &beat))
    ImGui::Text("bar %d : beat %d", bar, beat);
  else
    ImGui::TextDisabled("no rhythm");
  if (frameMs > 0.0)
    ImGui::Text("%.1f fps  %.2f ms", 1000.0 / frameMs, frameMs);
  else
    ImGui::TextDisabled("-- fps");
  if (transport.MarkCount() == 1)
    ImGui::Text("loop from %s ...", vantFormatTime(transport.LoopStart()).c_str());
  else if (transport.MarkCount() == 2)
    ImGui::Text("loop %s - %s", vantFormatTime(transport.LoopStart()).c_str(),
                vantFormatTime(transport.LoopEnd()).c_str());
  if (!error.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.6f);
    ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.35f, 1.0f), "reload failed:\n%s", error.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::End();
  DrawTimeline();
}

void vantOverlay::DrawTimeline() {
  const ImGuiIO& io = ImGui::GetIO();
  // The strip keeps to the lower third of the window; lanes beyond are counted.
  const float room = io.DisplaySize.y * 0.33f - kRulerHeight;
  const size_t fit = room > kLaneHeight ? static_cast<size_t>(room / kLaneHeight) : 1;
  const size_t shown = std::min(timeline.size(), std::min(kMaxLanes, fit));
  const float padding = 6.0f;
  const float stripHeight = kRulerHeight + kLaneHeight * static_cast<float>(shown);
  const float height = stripHeight + 2.0f * padding + (timeline.size() > shown ? ImGui::GetTextLineHeight() : 0.0f);
  ImGui::SetNextWindowPos(ImVec2(0.0f, io.DisplaySize.y - height));
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, height));
  ImGui::SetNextWindowBgAlpha(0.7f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::Begin("timeline", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float labels = std::min(kLabelWidth, width * 0.3f);
  const float x0 = origin.x + labels;
  const float x1 = origin.x + width;
  const double length = transport.Length() > 0 ? transport.Length() : 1.0;
  auto xOf = [&](double ms) {
    const double share = std::min(1.0, std::max(0.0, ms / length));
    return static_cast<float>(x0 + share * (x1 - x0));
  };

  // The strip takes the mouse: a click or a drag seeks to the time under it.
  ImGui::SetCursorScreenPos(ImVec2(x0, origin.y));
  ImGui::InvisibleButton("strip", ImVec2(std::max(1.0f, x1 - x0), stripHeight));
  if (ImGui::IsItemActive() && io.MouseDown[0]) {
    const float x = std::min(x1, std::max(x0, io.MousePos.x));
    if (x != lastSeekX) {
      lastSeekX = x;
      seekWanted = true;
      seekTime = static_cast<uint32_t>((x - x0) / (x1 - x0) * length + 0.5);
    }
  } else {
    lastSeekX = -1.0f;
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float bottom = origin.y + stripHeight;
  draw->AddRectFilled(ImVec2(x0, origin.y), ImVec2(x1, bottom), Colour(30, 30, 34, 200));
  // Ruler: a tick every second, or every ten when seconds would crowd it.
  const double step = (x1 - x0) / (length / 1000.0) >= 6.0 ? 1000.0 : 10000.0;
  for (double t = 0; t <= length; t += step) {
    const float tick = kRulerHeight * (std::fmod(t, step * 10) == 0 ? 0.8f : 0.4f);
    draw->AddLine(ImVec2(xOf(t), origin.y), ImVec2(xOf(t), origin.y + tick), Colour(150, 150, 150));
  }
  for (size_t i = 0; i < shown; ++i) {
    const float y = origin.y + kRulerHeight + kLaneHeight * static_cast<float>(i);
    draw->AddText(ImVec2(origin.x, y - 2.0f), Colour(200, 200, 200), timeline[i].label.c_str());
    for (const auto& clip : timeline[i].clips) {
      // At least a pixel wide, and a pixel short of the next clip so that clips that touch stay apart.
      const float from = xOf(static_cast<double>(clip.first));
      const float to = std::max(xOf(static_cast<double>(clip.second)) - 1.0f, from + 1.0f);
      draw->AddRectFilled(ImVec2(from, y + 2.0f), ImVec2(to, y + kLaneHeight - 2.0f), Colour(80, 140, 220));
    }
  }
  if (transport.MarkCount() >= 1) {
    const float a = xOf(transport.LoopStart());
    if (transport.MarkCount() == 2)
      draw->AddRectFilled(ImVec2(a, origin.y), ImVec2(xOf(transport.LoopEnd()), bottom), Colour(240, 200, 60, 50));
    draw->AddLine(ImVec2(a, origin.y), ImVec2(a, bottom), Colour(240, 200, 60), 2.0f);
    if (transport.MarkCount() == 2)
      draw->AddLine(ImVec2(xOf(transport.LoopEnd()), origin.y), ImVec2(xOf(transport.LoopEnd()), bottom),
                    Colour(240, 200, 60), 2.0f);
  }
  const float head = xOf(frameTime);
  draw->AddLine(ImVec2(head, origin.y), ImVec2(head, bottom), Colour(255, 255, 255), 2.0f);
  if (timeline.size() > shown) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom + 2.0f));
    ImGui::TextDisabled("%zu more parameters", timeline.size() - shown);
  }
  ImGui::End();
  ImGui::PopStyleVar();
}
