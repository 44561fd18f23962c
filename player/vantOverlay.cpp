/*
 * Shows the demo's time, state and timeline over the picture, driven by the window's two hooks.
 * Toggle installs them; OnEvent hands input to ImGui, and OnSwap measures the frame, builds the
 * panel through Draw and renders it. The setters store state that the next Draw reads, together
 * with what the transport and the edit session hold at that moment. Music waits in a member until
 * the overlay is visible, so a hidden overlay starts no waveform.
 */
#include "player/vantOverlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "app/vantMusicPlayer.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/window/vantWindow.h"
#include "player/vantEditSession.h"
#include "player/vantTransport.h"
#include "resources/vantEffectContainer.h"

std::vector<vantWaveform::Track> vantMusicOf(vantDemo& demo) {
  std::vector<vantWaveform::Track> tracks;
  const vantMusicPlayer& music = demo.GetMusicPlayer();
  for (int i = 0; i < music.GetTrackCount(); ++i) {
    const VANT_MUSICTRACK& track = music.GetTrack(i);
    // Skipped tracks leave no gap, so an index in the result need not match the music player's.
    if (!track.data || track.size <= 0) continue;
    tracks.push_back(
        {std::string(reinterpret_cast<const char*>(track.data), static_cast<size_t>(track.size)), track.offset});
  }
  return tracks;
}

std::string vantFormatTime(uint32_t ms) {
  char text[32];
  // 83456 ms gives 83456 / 60000 = 1, 83 % 60 = 23 and 456, so "01:23.456".
  std::snprintf(text, sizeof text, "%02u:%02u.%03u", ms / 60000, ms / 1000 % 60, ms % 1000);
  return text;
}

vantOverlay::vantOverlay(vantWindow& window, const vantTransport& transport, vantEditSession& session)
    : window(window), transport(transport), session(session) {}

vantOverlay::~vantOverlay() {
  waveform.Stop();
  window.SetReservedBottom(0);
  // Both hooks carry `this` and lead into `ui`, so they come off before ImGui shuts down and the
  // object dies.
  window.SetSwapHook(nullptr, nullptr);
  window.SetEventHook(nullptr, nullptr);
  ui.Shutdown();
}

void vantOverlay::Toggle() {
  // A failed start is remembered, so later calls return here without trying ImGui or printing
  // again.
  if (failed) return;
  if (!visible && !ui.Started()) {
    if (!ui.Init(window)) {
      std::fputs("vant-player: the overlay cannot start (ImGui's SDL2 or OpenGL 3 backend failed)\n", stderr);
      failed = true;
      return;
    }
  }
  visible = !visible;
  if (visible) StartWaveform();
  // The panel's rows are kept from the first frame on: the picture goes above them.
  int w = 0, h = 0;
  window.GetDrawableSize(&w, &h);
  window.SetReservedBottom(visible ? static_cast<int>(timeline.Height(static_cast<float>(h))) : 0);
  ui.ShowPointer(visible);
  // Forgets the last swap, or the time spent hidden would enter the average as one very long
  // frame.
  haveSwap = false;
  window.SetEventHook(visible ? &OnEvent : nullptr, this);
  window.SetSwapHook(visible ? &OnSwap : nullptr, this);
}

void vantOverlay::ShowCrash(const std::string& line) {
  crash = line;
  // An empty line clears the text but leaves the overlay open. Toggle flips the state, so it must
  // not run when the overlay already shows.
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

bool vantOverlay::TakeSeek(uint32_t* time) { return timeline.TakeSeek(time); }

void vantOverlay::SetDemo(vantDemo& demo) {
  waveform.Stop();
  music = vantMusicOf(demo);
  // Marks the music as not yet handed over; if the overlay is hidden, Toggle starts it on the next
  // show.
  musicPending = true;
  if (visible) StartWaveform();
}

void vantOverlay::StartWaveform() {
  if (!musicPending) return;
  musicPending = false;
  waveform.Start(std::move(music));
  // A moved-from vector has unspecified contents, and Draw tests music.empty(), so it is emptied
  // explicitly.
  music.clear();
}

void vantOverlay::Zoom(int steps) { timeline.Zoom(steps, frameTime); }

void vantOverlay::OnEvent(const void* event, void* user) { static_cast<vantOverlay*>(user)->ui.ProcessEvent(event); }

void vantOverlay::OnSwap(void* user) {
  vantOverlay* self = static_cast<vantOverlay*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (self->haveSwap) {
    const double ms = std::chrono::duration<double, std::milli>(now - self->lastSwap).count();
    // The first measurement is taken whole, later ones count a tenth: an average of 16 ms and a
    // frame of 36 ms give 14.4 + 3.6 = 18 ms.
    self->frameMs = self->frameMs > 0.0 ? self->frameMs * 0.9 + ms * 0.1 : ms;
  }
  self->lastSwap = now;
  self->haveSwap = true;
  self->ui.NewFrame();
  self->Draw();
  self->ui.Render();
  // Repeated after every drawn frame, so the rows kept for the panel follow a change of the
  // display's height.
  const float panel = self->timeline.Height(ImGui::GetIO().DisplaySize.y);
  self->window.SetReservedBottom(static_cast<int>(panel));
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
  const std::vector<std::string> unsaved = session.UnsavedNames();
  if (!unsaved.empty()) {
    std::string names;
    for (size_t i = 0; i < unsaved.size(); ++i) names += (i ? ", " : "") + unsaved[i];
    ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.6f);
    ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.4f, 1.0f), "unsaved: %s%s", names.c_str(),
                       session.IsFolder() ? "  (Ctrl+S saves)" : "  (.zab: read only)");
    ImGui::PopTextWrapPos();
  }
  if (!error.empty()) {
    ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x * 0.6f);
    ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.35f, 1.0f), "reload failed:\n%s", error.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::End();

  // The input points into the session, so the timeline's changes to rows and selection land there
  // without a copy back.
  vantTimelineInput in;
  in.rows = session.MutableRows();
  in.selectedRow = session.SelectedRowPointer();
  in.editor = &session.Editor();
  in.head = frameTime;
  in.paused = framePaused;
  in.length = transport.Length();
  in.frameMs = transport.FrameMs();
  if (!transport.Grid().Empty()) {
    const vantBarGrid& grid = transport.Grid();
    // Left unset without a rhythm. The lambda refers to the transport's own grid and caps one
    // request at 20000 beats, which bounds the work on a long range.
    in.beats = [&grid](int64_t from, int64_t to) {
      std::vector<vantTimelineBeat> beats;
      for (const vantBarGrid::Beat& b : grid.Beats(from, to, 20000)) beats.push_back({b.start, b.bar, b.beat});
      return beats;
    };
  }
  // Passed once StartWaveform has taken the music; null while tracks still wait to be handed over.
  in.waveform = music.empty() && !musicPending ? &waveform : nullptr;
  in.loopMarks = transport.MarkCount();
  in.loopStart = transport.LoopStart();
  in.loopEnd = transport.LoopEnd();
  in.status = session.Status();
  timeline.Draw(in);
}
