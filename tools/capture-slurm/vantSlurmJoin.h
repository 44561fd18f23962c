// Joins captured segments into one video without encoding their pictures
// again: the segments' video packets are copied one after another with their
// timestamps moved on by the frames before them, and the sound of the whole
// demo, captured once as a WAV, is encoded beside them with the settings of the
// player's own capture (AAC at 256 kb/s for .mp4 and .mkv, Opus at 160 kb/s for
// .webm). The result holds exactly the frames and samples of one capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vantJoinInput {
  std::vector<std::string> segments;  // in order
  std::vector<int64_t> frames;        // the frames each segment must hold
  std::string sound;                  // the WAV of the whole demo
  int fps = 60;
};

// Writes the joined video to `path` (its container from `extension`: ".mp4",
// ".mkv" or ".webm"). False with the reason in `error`; `path` may then hold a
// partial file, which the caller removes.
bool vantJoinSegments(const vantJoinInput& input, const std::string& path, const std::string& extension,
                      std::string& error);
