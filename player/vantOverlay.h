// vantOverlay: what the author sees on Tab. The demo time as mm:ss.mmm and as
// bar:beat, frames per second and frame time, the last reload error and the
// unsaved edits over the picture's corner, and the timeline panel docked
// under the picture (which is presented letterboxed above it), where the
// demo's splines are shown and edited. It draws on the window's framebuffer
// from the window's swap hook, after the demo's frame, so a capture never
// holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "overlay/vantOverlayUI.h"
#include "overlay/vantTimeline.h"
#include "overlay/vantWaveform.h"

class vantDemo;
class vantEditSession;
class vantTransport;
class vantWindow;

// The music files of `demo` as the waveform reads them.
std::vector<vantWaveform::Track> vantMusicOf(vantDemo& demo);

// `ms` as mm:ss.mmm (minutes go past 99 when they must).
std::string vantFormatTime(uint32_t ms);

class vantOverlay {
public:
  // Draws nothing until Toggle shows it; `transport` gives the length, bars
  // and loop marks, `session` the rows and the editing; both must outlive the
  // overlay.
  vantOverlay(vantWindow& window, const vantTransport& transport, vantEditSession& session);
  // Takes its hooks off the window and shuts ImGui down (the GL context must
  // still be current).
  ~vantOverlay();
  vantOverlay(const vantOverlay&) = delete;
  vantOverlay& operator=(const vantOverlay&) = delete;

  // Shows or hides it; ImGui starts on the first show. When ImGui cannot
  // start, the reason goes to standard error and the overlay stays off.
  void Toggle();

  // A demo (re)loaded: its music for the waveform, read when first shown.
  void SetDemo(vantDemo& demo);
  // Zooms the timeline in or out around the play head.
  void Zoom(int steps);
  // Whether a number field of the timeline has the keyboard.
  bool TakesTyping() const { return visible && timeline.TakesTyping(); }
  bool Visible() const { return visible; }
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
  void StartWaveform();
  void DrawNotes();

  vantWindow& window;
  const vantTransport& transport;
  vantEditSession& session;
  vantOverlayUI ui;
  bool visible = false;
  bool failed = false;
  vantTimeline timeline;
  vantWaveform waveform;
  std::vector<vantWaveform::Track> music;
  bool musicPending = false;
  std::string error;
  std::string crash;
  bool reloading = false;
  uint32_t frameTime = 0;
  bool framePaused = false;
  // Frame rate from the time between shown frames, smoothed.
  std::chrono::steady_clock::time_point lastSwap;
  bool haveSwap = false;
  double frameMs = 0.0;
};
