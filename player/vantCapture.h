// Offline capture: the demo rendered frame by frame at a fixed rate, without a
// sound device and without waiting for real time. Frame i shows demo time
// floor(i * 1000 / fps) ms. Into a folder, frame i is written as
// DIR/frame_NNNNNN.png (i counted from time 0, whatever --start says) and the
// music of exactly the captured frames as DIR/audio.wav (44,100 Hz, stereo,
// 16-bit). Into a .mp4, .mkv or .webm file, the same frames and music are
// encoded as a video. Into a .wav file, the music alone, the same bytes as the
// folder's audio.wav, without rendering a frame. The same demo gives the same
// files on every run.
//
// The audio of frames [a, b) is samples floor(a * 44100 / fps) up to
// floor(b * 44100 / fps) of the music, so segments captured with --start and
// --duration tile one whole capture exactly, pictures and sound alike.
#pragma once

#include <cstdint>
#include <string>

#include "player/vantCommandLine.h"

struct vantVideoSettings;

class vantDemo;
class vantRenderer;

class vantCapture {
public:
  // Prepares the target of options.captureDir for frames of width x height:
  // creates the folder when needed, or checks the video settings. Reports and
  // returns false when that fails.
  bool Begin(const VANT_OPTIONS& options, int width, int height);
  // Renders and writes the frames from --start up to `length` ms (or only those
  // before start + duration when a duration was given), and their audio. Stops
  // early when the renderer's quit flag is set, keeping what was captured.
  // Reports and returns false when a file cannot be written.
  bool Record(vantDemo& demo, vantRenderer& renderer, uint32_t length);

private:
  bool RecordSound(vantDemo& demo, vantRenderer& renderer, int64_t first, int64_t end);
  // The encoder's settings for this capture's size, rate and quality.
  vantVideoSettings VideoSettings() const;

  std::string target;
  bool video = false;
  bool soundOnly = false;
  int fps = 60;
  int startMs = 0;
  int durationMs = -1;
  int crf = -1;
  bool quiet = false;
  int width = 0;
  int height = 0;
};
