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
// A capture holds the frames whose times lie in [start, end), where end is the
// demo's length or start + duration, whichever comes first, and the music's
// samples floor(start * 44100 / 1000) up to floor(end * 44100 / 1000): a whole
// capture has ceil(length * fps / 1000) frames and exactly the length of sound,
// and segments captured with --start and --duration tile it exactly, pictures
// and sound alike (see vantCaptureFrames).
//
// A file target is written as TARGET.part beside it and renamed over the
// target only once complete: a failure or a crash leaves an earlier file as it
// was and no .part (the crash report removes it). SIGINT, SIGTERM and SIGHUP
// stop the capture after the current frame with a complete, shorter file; a
// second one ends the process at once.
#pragma once

#include <cstdint>
#include <string>

#include "player/vantCommandLine.h"

struct vantCaptureRange;
struct vantVideoSettings;

class vantDemo;
class vantRenderer;

enum class vantCaptureOutcome {
  Finished,  // the whole span, or up to where the window was closed
  Stopped,   // stopped by a signal: the target holds what was captured
  Failed,    // the error log says why; an earlier target is left as it was
};

class vantCapture {
public:
  // Checks the target of options.captureDir for frames of width x height,
  // writing nothing: what it is (a folder, a video, a sound file, or a FIFO or
  // device it refuses), and the video settings. Reports and returns false when
  // the capture cannot go ahead; Refused() then tells whether the command line
  // asked for what cannot be (rather than the system failing).
  bool Begin(const VANT_OPTIONS& options, int width, int height);
  bool Refused() const { return refused; }
  // Checks that the span asked for holds something of a demo `length` ms long:
  // a duration that does not reach a frame's time has nothing to show (a sound
  // capture needs no frame). Reports and returns false when it does not.
  bool CheckSpan(uint32_t length) const;
  // Renders and writes the frames from --start up to `length` ms (or only those
  // before start + duration when a duration was given), and their audio. Stops
  // early when the renderer's quit flag is set or a stop signal comes, keeping
  // what was captured.
  vantCaptureOutcome Record(vantDemo& demo, vantRenderer& renderer, uint32_t length);

private:
  vantCaptureOutcome RecordSound(vantDemo& demo, vantRenderer& renderer, const vantCaptureRange& range);
  // The encoder's settings for this capture's size, rate and quality.
  vantVideoSettings VideoSettings() const;
  // Removes the files of an earlier capture from the folder target (--overwrite).
  bool ClearFolder();
  // Says where a capture that was stopped early ended.
  void ReportStop(int64_t done, int64_t total, int64_t endFrame) const;

  std::string target;
  bool video = false;
  bool soundOnly = false;
  bool overwrite = false;
  bool refused = false;
  int fps = 60;
  int startMs = 0;
  int durationMs = -1;
  int crf = -1;
  bool quiet = false;
  int width = 0;
  int height = 0;
};

// The files of an earlier capture in `folder`: frame_*.png and audio.wav.
int vantCountCaptureFiles(const std::string& folder);
