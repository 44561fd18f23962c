// vantOverlay: what the author sees over the demo on Tab. The demo time as
// mm:ss.mmm and as bar:beat, frames per second and frame time, the last reload
// error, and a timeline strip of the whole demo with the clips of each
// effect's parameters, the loop marks and the play head; a click or drag on
// the strip asks for a seek. It draws on the window's framebuffer from the
// window's swap hook, after the demo's frame, so a capture never holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "overlay/vantOverlayUI.h"

class vantDemo;
class vantTransport;
class vantWindow;

// One row of the timeline: an effect's animated parameter and its clips.
struct vantTimelineLane {
  std::string label;  // "effect.parameter"
  std::vector<std::pair<int64_t, int64_t>> clips;  // start and end in ms
};

// The lanes of every spline parameter with clips, by effect index, then in
// the order the effect declared its parameters.
std::vector<vantTimelineLane> vantTimelineOf(vantDemo& demo);

// `ms` as mm:ss.mmm (minutes go past 99 when they must).
std::string vantFormatTime(uint32_t ms);

class vantOverlay {
public:
  // Draws nothing until Toggle shows it; `transport` gives the length, bars
  // and loop marks and must outlive the overlay.
  vantOverlay(vantWindow& window, const vantTransport& transport);
  // Takes its hooks off the window and shuts ImGui down (the GL context must
  // still be current).
  ~vantOverlay();
  vantOverlay(const vantOverlay&) = delete;
  vantOverlay& operator=(const vantOverlay&) = delete;

  // Shows or hides it; ImGui starts on the first show. When ImGui cannot
  // start, the reason goes to standard error and the overlay stays off.
  void Toggle();

  void SetLanes(std::vector<vantTimelineLane> lanes) { timeline = std::move(lanes); }
  // The last reload's error; empty when the demo loaded.
  void SetError(const std::string& text) { error = text; }
  // The frame about to be drawn.
  void SetFrame(uint32_t time, bool paused) {
    frameTime = time;
    framePaused = paused;
  }
  // While a reload loads: a small "reloading" mark by the time.
  void SetReloading(bool on) { reloading = on; }
  // The demo crashed (its line): shown, with the overlay, until cleared with "".
  void ShowCrash(const std::string& line);
  // A seek the strip asked for since the last call.
  bool TakeSeek(uint32_t* time);

private:
  static void OnEvent(const void* event, void* user);
  static void OnSwap(void* user);
  void Draw();
  void DrawTimeline();
  void DrawNotes();

  vantWindow& window;
  const vantTransport& transport;
  vantOverlayUI ui;
  bool visible = false;
  bool failed = false;
  std::vector<vantTimelineLane> timeline;
  std::string error;
  std::string crash;
  bool reloading = false;
  uint32_t frameTime = 0;
  bool framePaused = false;
  bool seekWanted = false;
  uint32_t seekTime = 0;
  float lastSeekX = -1.0f;
  // Frame rate from the time between shown frames, smoothed.
  std::chrono::steady_clock::time_point lastSwap;
  bool haveSwap = false;
  double frameMs = 0.0;
};
