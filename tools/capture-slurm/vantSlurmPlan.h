// A capture split into segments for a job array, and the plan file that every
// task of the array reads from the shared work folder.
//
// Frame i of a capture shows demo time floor(i * 1000 / fps) ms, and a capture
// from --start S for --duration D holds the frames whose time lies in
// [S, S + D). A segment from frame a up to frame b therefore starts at the time
// of frame a and lasts up to the time of frame b; the last one has no duration
// and runs to the demo's end. With at most 1000 frames a second the times are
// distinct, so the segments hold exactly the frames of one whole capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vantSegment {
  int64_t first = 0;        // first frame
  int64_t end = 0;          // one past the last frame
  int64_t startMs = 0;      // --start
  int64_t durationMs = -1;  // --duration; -1: to the demo's end
};

// `count` segments of nearly equal frame counts (fewer when the capture has
// fewer frames) tiling frames [0, frames).
std::vector<vantSegment> vantSplitIntoSegments(int64_t frames, int fps, int count);
// Segments of `lengthMs` of demo time each, the last one shorter; spans that
// hold no frame (a length under one frame's time) are left out.
std::vector<vantSegment> vantSplitByLength(int64_t frames, int fps, int64_t lengthMs);

struct vantCapturePlan {
  std::string demo;    // absolute path of the archive or folder
  std::string out;     // absolute path of the video to write
  std::string player;  // vant-player, as found on the submitting machine
  int fps = 60;
  int width = 0, height = 0;  // 0: the demo's own size
  int crf = -1;
  bool keep = false;
  int64_t frames = 0;
  std::vector<vantSegment> segments;
};

// The extension of the plan's video (".mp4", ".mkv" or ".webm"), lower case.
std::string vantVideoExtension(const std::string& path);

// Files of the work folder.
std::string vantSegmentFile(const vantCapturePlan& plan, size_t index);      // complete segment
std::string vantSegmentPartFile(const vantCapturePlan& plan, size_t index);  // while capturing
std::string vantProgressFile(size_t index);
std::string vantTaskLogFile(size_t index);
// The sound task's index: one past the last segment.
inline size_t vantSoundTask(const vantCapturePlan& plan) { return plan.segments.size(); }

bool vantWritePlan(const std::string& path, const vantCapturePlan& plan, std::string& error);
bool vantReadPlan(const std::string& path, vantCapturePlan& plan, std::string& error);
