// Offline capture: the demo rendered frame by frame at a fixed rate, without a
// sound device and without waiting for real time. Frame i shows demo time
// floor(i * 1000 / fps) ms and is written as DIR/frame_NNNNNN.png; the music
// for exactly the captured time is written as DIR/audio.wav (44,100 Hz,
// stereo, 16-bit). The same demo gives the same files on every run.
#pragma once

#include <cstdint>
#include <string>

class vantDemo;
class vantRenderer;

class vantCapture {
public:
  // Creates the folder `dir` when needed. Reports and returns false when it
  // cannot be made.
  bool Begin(const std::string& dir, int fps);
  // Renders and writes every frame up to `length` ms (or only those before
  // `durationMs` when that is not negative), then the audio. Stops early when
  // the renderer's quit flag is set. Reports and returns false when a file
  // cannot be written.
  bool Record(vantDemo& demo, vantRenderer& renderer, uint32_t length, int durationMs);

private:
  bool WriteFrame(vantRenderer& renderer, int64_t index);

  std::string dir;
  int fps = 60;
};
