// Progress of a capture on standard error. On a terminal: one line redrawn in
// place, a bar with frame n/N, percent, frames per second and time left. On a
// pipe or a file: a plain line when the capture starts, every few seconds and
// when it ends, so that logs stay short and readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class vantCaptureProgress {
public:
  // `out` null: silent. `terminal`: redraw one line in place.
  vantCaptureProgress(FILE* out, bool terminal);
  // For standard error, silent when `quiet`.
  static vantCaptureProgress ForStandardError(bool quiet);

  // Starts the count of `total` frames.
  void Begin(int64_t total);
  // `done` frames of the total are written.
  void Update(int64_t done);
  // The last line, ended; `finished` false when the capture stopped early.
  void End(int64_t done, bool finished);

  // The text of one report: "frame 120/2220  5%  41.2 fps  0:51 left".
  static std::string Line(int64_t done, int64_t total, double seconds);

private:
  using Clock = std::chrono::steady_clock;
  void Print(int64_t done, bool final);

  FILE* out;
  bool terminal;
  int64_t total = 0;
  Clock::time_point start;
  Clock::time_point last;
};
