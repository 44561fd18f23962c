/*
 * Cuts a capture into segments of whole frames, names the files that belong to each, and stores
 * the plan as text. Both split functions return segments that follow each other without gap or
 * overlap from frame 0 to the last. vantWritePlan saves them with the settings, one key and its
 * value per line, and vantReadPlan accepts the file only if every line parses and the segments
 * still tile the capture. Escaping keeps a path with a line break on one line.
 */
#include "tools/capture-slurm/vantSlurmPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Rounds down to whole milliseconds. The product stays in range for frames up to INT64_MAX / 1000,
// the limit vantReadPlan sets.
int64_t FrameTime(int64_t frame, int fps) { return frame * 1000 / fps; }

// The length is the difference of two rounded start times, so rounding never adds up across
// segments: at 60 fps, frames 100 to 200 start at 1666 ms and last 3333 - 1666 = 1667 ms. The
// segment that reaches the last frame gets -1 instead of a length.
vantSegment Segment(int64_t first, int64_t end, int64_t frames, int fps) {
  vantSegment s;
  s.first = first;
  s.end = end;
  s.startMs = FrameTime(first, fps);
  s.durationMs = end < frames ? FrameTime(end, fps) - s.startMs : -1;
  return s;
}

const char kMagic[] = "vant-capture-slurm plan 1";

// Values are one line each: a backslash and a line break are escaped.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses Escape. A backslash before `n` gives a line break, before another character that
// character itself, and a lone one at the end of the text is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Accepts a decimal number from min to max that fills the whole text, so "12x" fails. `out`
// changes only on success. errno is cleared first because strtoll sets it on overflow but does not
// reset it.
bool ParseNumber(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

// Segment lengths differ by at most one frame: 10 frames in 3 parts give 0-3, 3-6 and 6-10. The
// count is capped at the number of frames, so no segment is empty. Input that is zero or negative
// gives an empty list.
std::vector<vantSegment> vantSplitIntoSegments(int64_t frames, int fps, int count) {
  std::vector<vantSegment> out;
  if (frames <= 0 || fps <= 0 || count <= 0) return out;
  const int64_t n = count < frames ? count : frames;
  for (int64_t k = 0; k < n; ++k) out.push_back(Segment(k * frames / n, (k + 1) * frames / n, frames, fps));
  return out;
}

// Each cut is worked out from k, not from the cut before, so rounding does not pile up: at 30 fps
// and 50 ms the cuts fall on frames 2, 3 and 5.
std::vector<vantSegment> vantSplitByLength(int64_t frames, int fps, int64_t lengthMs) {
  std::vector<vantSegment> out;
  if (frames <= 0 || fps <= 0 || lengthMs <= 0) return out;
  int64_t first = 0;
  for (int64_t k = 1; first < frames; ++k) {
    // The first frame at or after k * length: ceil(k * length * fps / 1000).
    int64_t end = (k * lengthMs * fps + 999) / 1000;
    if (end > frames) end = frames;
    // A length shorter than one frame can give the same cut twice, as 50 ms at 10 fps does with 1,
    // 1, 2; the repeat is passed over instead of making an empty segment.
    if (end > first) {
      out.push_back(Segment(first, end, frames, fps));
      first = end;
    }
  }
  return out;
}

// Returns the ending in lower case, so "clip.MP4" gives ".mp4", or an empty string if it is not
// one of the three supported. A dot with a slash after it belongs to a folder name and does not
// count.
std::string vantVideoExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mp4" || ext == ".mkv" || ext == ".webm" ? ext : "";
}

// Four digits is a minimum width: index 7 gives "segment-0007", and larger numbers simply grow,
// for which `name` has room.
std::string vantSegmentFile(const vantCapturePlan& plan, size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "segment-%04zu", index);
  return name + vantVideoExtension(plan.out);
}

// The video extension stays last, after ".part", so the name still tells the container.
std::string vantSegmentPartFile(const vantCapturePlan& plan, size_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "segment-%04zu.part", index);
  return name + vantVideoExtension(plan.out);
}

std::string vantProgressFile(size_t index) { return "progress/" + std::to_string(index); }

std::string vantTaskLogFile(size_t index) { return "logs/task-" + std::to_string(index) + ".log"; }

bool vantWritePlan(const std::string& path, const vantCapturePlan& plan, std::string& error) {
  std::ostringstream text;
  text << kMagic << "\n";
  text << "demo " << Escape(plan.demo) << "\n";
  text << "out " << Escape(plan.out) << "\n";
  text << "player " << Escape(plan.player) << "\n";
  text << "fps " << plan.fps << "\n";
  text << "size " << plan.width << " " << plan.height << "\n";
  text << "crf " << plan.crf << "\n";
  text << "keep " << (plan.keep ? 1 : 0) << "\n";
  text << "frames " << plan.frames << "\n";
  for (const vantSegment& s : plan.segments)
    text << "segment " << s.first << " " << s.end << " " << s.startMs << " " << s.durationMs << "\n";
  // Written whole under a temporary name, then renamed: a task never reads half a plan.
  const std::string temp = path + ".part";
  // Replaces a leftover temporary file, refuses to open a symbolic link in its place, and creates
  // the file for its owner only.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  const std::string bytes = text.str();
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int saved = errno;
  // close runs whether or not the write succeeded, and the rename happens only after both did, so
  // a failure leaves an existing plan at `path` as it was.
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool vantReadPlan(const std::string& path, vantCapturePlan& plan, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kMagic) {
    error = path + " is not the plan of a vant-capture-slurm work folder";
    return false;
  }
  // Drops whatever the caller's plan held, above all old segments, since segment lines are
  // appended. After a later failure `plan` may be half filled.
  plan = vantCapturePlan();
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    // Only the first space separates key and value, so paths may contain spaces.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream fields(value);
    std::string a, b, c, d;
    // Fields that are absent stay empty, and ParseNumber refuses empty text.
    fields >> a >> b >> c >> d;
    int64_t n[4] = {0, 0, 0, 0};
    bool ok = true;
    if (key == "demo") {
      plan.demo = Unescape(value);
    } else if (key == "out") {
      plan.out = Unescape(value);
    } else if (key == "player") {
      plan.player = Unescape(value);
    } else if (key == "fps") {
      ok = ParseNumber(a, 1, 1000, n[0]);
      plan.fps = static_cast<int>(n[0]);
    } else if (key == "size") {
      ok = ParseNumber(a, 0, 16384, n[0]) && ParseNumber(b, 0, 16384, n[1]);
      plan.width = static_cast<int>(n[0]);
      plan.height = static_cast<int>(n[1]);
    } else if (key == "crf") {
      ok = ParseNumber(a, -1, 63, n[0]);
      plan.crf = static_cast<int>(n[0]);
    } else if (key == "keep") {
      ok = ParseNumber(a, 0, 1, n[0]);
      plan.keep = n[0] != 0;
    } else if (key == "frames") {
      ok = ParseNumber(a, 1, INT64_MAX / 1000, plan.frames);
    } else if (key == "segment") {
      // Keeps a frame number times 1000 within 64 bits. Only the duration may be -1, the mark of
      // the last segment.
      const int64_t most = INT64_MAX / 1000;
      ok = ParseNumber(a, 0, most, n[0]) && ParseNumber(b, 0, most, n[1]) && ParseNumber(c, 0, most, n[2]) &&
           ParseNumber(d, -1, most, n[3]);
      plan.segments.push_back(vantSegment{n[0], n[1], n[2], n[3]});
    } else {
      ok = false;
    }
    if (!ok) {
      error = path + ":" + std::to_string(lineNo) + ": not a plan line";
      return false;
    }
  }
  // The segments tile the capture, as written.
  int64_t next = 0;
  // Each segment must start where the one before ended and hold at least one frame: 0-100 and
  // 100-200 pass, 0-100 and 101-200 do not.
  for (const vantSegment& s : plan.segments) {
    if (s.first != next || s.end <= s.first) {
      error = path + ": the segments do not tile the capture";
      return false;
    }
    next = s.end;
  }
  // The last segment must end exactly at the frame count, or the end of the capture would be lost.
  if (plan.segments.empty() || next != plan.frames || plan.demo.empty() || plan.out.empty() ||
      vantVideoExtension(plan.out).empty()) {
    error = path + ": the plan is incomplete";
    return false;
  }
  return true;
}
