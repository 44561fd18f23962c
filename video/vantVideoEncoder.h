// vantVideoEncoder: a video file with one picture and one sound stream, written
// through FFmpeg's libavformat and libavcodec. The container follows the file's
// extension: .mp4 and .mkv hold H.264 (libx264) with AAC, .webm holds VP9
// (libvpx) with Opus. Pictures come in as RGBA rows top first and are stored as
// yuv420p in limited range with BT.709 tags, what players assume of HD video;
// sound comes in as the player's 44,100 Hz 16-bit stereo.
//
// Frame n of the file starts at n / fps seconds and the sound starts with the
// picture at 0, so a file made of frames [a, b) of a capture and its audio from
// sample A(a) to A(b) joins the file of [b, c) without a gap.
//
// One thread at a time: the capture drives it from a worker thread.
#pragma once

#include <cstdint>
#include <string>

struct vantVideoSettings {
  int width = 0;
  int height = 0;
  int fps = 60;
  int crf = -1;  // constant rate factor; -1: 18 for H.264 (visually lossless), 24 for VP9
};

class vantVideoEncoder {
public:
  vantVideoEncoder();
  // A file that was opened and not finished is closed and removed.
  ~vantVideoEncoder();
  vantVideoEncoder(const vantVideoEncoder&) = delete;
  vantVideoEncoder& operator=(const vantVideoEncoder&) = delete;

  // True when `path` ends in .mp4, .mkv or .webm (any letter case).
  static bool IsVideoPath(const std::string& path);
  // Checks the settings alone (even sizes, quality in the codec's range) for
  // `path`; false with the reason in `error`.
  static bool CheckSettings(const std::string& path, const vantVideoSettings& settings, std::string& error);

  // Creates the file and its two streams. `path` is always a local file, never
  // one of FFmpeg's protocols. The container follows `namedAs` (the name the
  // file will have once finished, such as "out.mp4" for "out.mp4.part"), or
  // `path` when that is empty. False with the reason in `error`.
  //
  // MP4 is written fragmented, a fragment each second: a file cut off by
  // a kill or a power loss plays up to its last whole fragment. Matroska and
  // WebM play up to their last cluster as they are.
  bool Open(const std::string& path, const vantVideoSettings& settings, std::string& error,
            const std::string& namedAs = std::string());
  // Encodes the next picture: width * height * 4 bytes of RGBA, rows top first.
  bool AddFrame(const uint8_t* rgba, std::string& error);
  // Encodes the next `frames` stereo frames of 16-bit sound at 44,100 Hz.
  bool AddAudio(const int16_t* samples, int frames, std::string& error);
  // Drains the encoders and closes the file. False (and the file removed) on failure.
  bool Finish(std::string& error);

  // True when a finished file at `path` (named as `namedAs`) is fragmented and
  // wants Defragment before it is kept.
  static bool IsFragmented(const std::string& namedAs);
  // Copies the fragmented MP4 at `from` into a plain one at `to` (created, or
  // replaced), stream for stream without decoding: one index that states each
  // stream's exact length and the encoder's priming, as players expect of a
  // finished file. False with the reason in `error` (and `to` removed).
  // `soundFrames` is the length of the sound at 44,100 Hz (SoundFrames()),
  // which the fragments do not keep to the sample.
  static bool Defragment(const std::string& from, const std::string& to, int fps, int64_t soundFrames,
                         std::string& error);
  // Stereo frames of sound given to AddAudio so far.
  int64_t SoundFrames() const;

private:
  struct State;
  State* state;
};
