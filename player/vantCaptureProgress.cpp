/*
 * Turns a count of finished frames into progress lines, with the rate averaged over the whole time
 * since Begin. Begin sets the total and the clock and prints a first line, Update drops reports
 * that come too soon after the last one it let through, and End prints regardless of the interval.
 * All three go through Print, which takes its text from Line and stays silent without a stream.
 */
#include "player/vantCaptureProgress.h"

#include <unistd.h>

#include <cinttypes>

namespace {

// Plain lines this far apart: often enough to see a capture move, rare enough for a log.
constexpr double kPlainIntervalSeconds = 5.0;
// A terminal is redrawn at most this often; each frame would flood a slow terminal.
constexpr double kTerminalIntervalSeconds = 0.1;
constexpr int kBarWidth = 24;

std::string ClockText(double seconds) {
  // Rounded to the nearest second: 59.6 gives "1:00", and 3725 gives "1:02:05".
  const int64_t s = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", s / 3600, static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return text;
}

}  // namespace

vantCaptureProgress::vantCaptureProgress(FILE* file, bool isTerminal) : out(file), terminal(isTerminal) {}

vantCaptureProgress vantCaptureProgress::ForStandardError(bool quiet) {
  return vantCaptureProgress(quiet ? nullptr : stderr, !quiet && isatty(STDERR_FILENO) == 1);
}

std::string vantCaptureProgress::Line(int64_t done, int64_t total, double seconds) {
  // Rounded down, so 2219 of 2220 still shows 99%. A total of zero counts as complete and avoids
  // the division.
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::string text = "frame " + std::to_string(done) + "/" + std::to_string(total) + "  " + std::to_string(percent) + "%";
  // Without a finished frame the rate would be zero and the time left a division by it.
  if (seconds > 0.0 && done > 0) {
    const double fps = done / seconds;
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
    text += rate;
    // With 120 of 2220 frames at 41.2 fps, 2100 / 41.2 is about 51 seconds: "0:51 left".
    if (done < total) text += "  " + ClockText((total - done) / fps) + " left";
  }
  if (done >= total) text += "  " + ClockText(seconds) + " in all";
  return text;
}

void vantCaptureProgress::Begin(int64_t frames) {
  total = frames;
  start = last = Clock::now();
  Print(0, false);
}

void vantCaptureProgress::Update(int64_t done) {
  if (!out) return;
  const Clock::time_point now = Clock::now();
  const double since = std::chrono::duration<double>(now - last).count();
  if (since < (terminal ? kTerminalIntervalSeconds : kPlainIntervalSeconds)) return;
  // Moved only when a line is printed; otherwise frequent updates would keep postponing the next
  // one.
  last = now;
  Print(done, false);
}

void vantCaptureProgress::End(int64_t done, bool finished) {
  Print(done, true);
  if (out && !finished) std::fputs("capture: stopped before its end\n", out);
}

void vantCaptureProgress::Print(int64_t done, bool final) {
  if (!out) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string line = Line(done, total, seconds);
  if (terminal) {
    const int filled = total > 0 ? static_cast<int>(done * kBarWidth / total) : kBarWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    // Pads with dots to the full width: 120 of 2220 frames fill 120 * 24 / 2220 = 1 cell, leaving
    // 23 dots.
    bar.resize(kBarWidth, '.');
    // \r and "erase to the end of the line" redraw the one line in place.
    std::fprintf(out, "\r\x1b[2Kcapture [%s] %s", bar.c_str(), line.c_str());
    if (final) std::fputc('\n', out);
  } else {
    std::fprintf(out, "capture: %s\n", line.c_str());
  }
  // The terminal line has no newline until the end, so a buffered stream could hold it back.
  std::fflush(out);
}
