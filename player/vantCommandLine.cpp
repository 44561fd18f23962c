#include "player/vantCommandLine.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Parses a whole decimal integer in [min, max].
bool ParseInt(const char* text, int min, int max, int& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno || *end || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// What a capture target names, by its last part: a file the capture writes
// (.mp4, .mkv, .webm, .wav), a folder (no extension, or a folder that exists),
// or something it does not write, such as x.avi or x.gif. False for the last,
// with the reason.
bool CheckCaptureTarget(const std::string& target, std::string& error) {
  if (target.empty()) {
    error = "--capture needs a folder or a file name, not an empty one";
    return false;
  }
  const size_t slash = target.find_last_of('/');
  const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return true;
  std::string extension = last.substr(dot + 1);
  bool letters = false;
  for (char& c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) return true;  // "run.2024-01", not an extension
    letters = letters || std::isalpha(u);
    c = static_cast<char>(std::tolower(u));
  }
  if (!letters || extension.size() > 5) return true;
  if (extension == "mp4" || extension == "mkv" || extension == "webm" || extension == "wav") return true;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;  // a folder that happens to have a dot
  error = "a capture does not write ." + extension +
          " files: give a name ending in .mp4, .mkv, .webm or .wav, or a "
          "folder";
  return false;
}

bool ParseSize(const char* text, int& w, int& h) {
  const char* x = text ? std::strchr(text, 'x') : nullptr;
  if (!x) return false;
  const std::string width(text, x);
  return ParseInt(width.c_str(), 1, 16384, w) && ParseInt(x + 1, 1, 16384, h);
}

}  // namespace

const char* vantUsage() {
  return "usage: vant-player [options] [ARCHIVE.zab | FOLDER]\n"
         "Plays a .zab demo, or a folder laid out as 'zab pack' packs it. Without one, plays the first *.zab\n"
         "of the current directory.\n"
         "  --no-setup                 no setup dialog: defaults, or the options below\n"
         "  --windowed | --fullscreen | --borderless\n"
         "  --size WxH                 back-buffer size\n"
         "  --no-vsync\n"
         "  --batch                    no dialog and no message boxes (errors on standard error only)\n"
         "  --capture DIR              render offline into DIR/frame_NNNNNN.png and DIR/audio.wav (implies --batch)\n"
         "  --capture FILE.mp4|.mkv|.webm\n"
         "                             render offline into a video: H.264 and AAC (.mp4, .mkv) or VP9 and Opus "
         "(.webm)\n"
         "  --capture FILE.wav         render the music alone, as the folder's audio.wav, without pictures\n"
         "  --fps N                    capture frame rate (default 60)\n"
         "  --duration MS              capture only the first MS milliseconds (after --start)\n"
         "  --start MS                 start playback or capture at MS\n"
         "  --crf N                    video quality, lower is better: 0-51 for H.264 (default 18), 0-63 for VP9\n"
         "                             (default 24)\n"
         "  --quiet                    no capture progress on standard error\n"
         "  --overwrite                remove a capture folder's earlier frame_*.png and audio.wav first\n"
         "  --watch                    reload the demo when its folder or archive changes\n"
         "  --check                    load the demo, report errors and warnings, play nothing\n"
         "  --help, --version\n"
         "While playing: Space pause, Left/Right seek 1 s (Shift: 10 s), PageUp/PageDown by bar, Home restart,\n"
         "L loop marks, F5 reload, Tab overlay, Escape quit.\n";
}

bool vantParseCommandLine(int argc, const char* const* argv, VANT_OPTIONS& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needsValue = [&](const char* what) {
      if (value) return true;
      error = arg + " needs " + what;
      return false;
    };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--no-setup") {
      o.noSetup = true;
    } else if (arg == "--windowed" || arg == "--fullscreen" || arg == "--borderless") {
      const int mode = arg == "--windowed" ? 0 : arg == "--fullscreen" ? 1 : 2;
      if (o.windowMode >= 0 && o.windowMode != mode) {
        error = "choose one of --windowed, --fullscreen and --borderless";
        return false;
      }
      o.windowMode = mode;
    } else if (arg == "--size") {
      if (!needsValue("a size such as 1920x1080")) return false;
      if (!ParseSize(value, o.width, o.height)) {
        error = std::string("not a size: '") + value + "' (expected WxH, e.g. 1920x1080)";
        return false;
      }
      ++i;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--no-vsync") {
      o.noVsync = true;
    } else if (arg == "--batch") {
      o.batch = true;
    } else if (arg == "--capture") {
      if (!needsValue("a folder")) return false;
      if (!CheckCaptureTarget(value, error)) return false;
      o.captureDir = value;
      o.batch = true;
      ++i;
    } else if (arg == "--fps") {
      if (!needsValue("a frame rate")) return false;
      if (!ParseInt(value, 1, 1000, o.fps)) {
        error = std::string("not a frame rate from 1 to 1000: '") + value + "'";
        return false;
      }
      ++i;
    } else if (arg == "--duration") {
      if (!needsValue("a number of milliseconds")) return false;
      if (!ParseInt(value, 1, 0x7FFFFFFF, o.durationMs)) {
        error = std::string("not a duration of 1 millisecond or more: '") + value + "'";
        return false;
      }
      ++i;
    } else if (arg == "--start") {
      if (!needsValue("a time in milliseconds")) return false;
      if (!ParseInt(value, 0, 0x7FFFFFFF, o.startMs)) {
        error = std::string("not a start time in milliseconds: '") + value + "'";
        return false;
      }
      ++i;
    } else if (arg == "--watch") {
      o.watch = true;
    } else if (arg == "--crf") {
      if (!needsValue("a quality number")) return false;
      if (!ParseInt(value, 0, 63, o.crf)) {
        error = std::string("not a quality from 0 to 63: '") + value + "'";
        return false;
      }
      ++i;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--overwrite") {
      o.overwrite = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (o.archive.empty()) {
      o.archive = arg;
    } else {
      error = "more than one archive given";
      return false;
    }
  }
  if (o.watch && !o.captureDir.empty()) {
    error = "--watch reloads a demo playing in its window; it does not go with --capture";
    return false;
  }
  if (o.check && !o.captureDir.empty()) {
    error = "choose one of --check and --capture";
    return false;
  }
  if (o.overwrite && o.captureDir.empty()) {
    error = "--overwrite needs --capture";
    return false;
  }
  if (o.captureDir.empty() && (o.durationMs >= 0)) {
    error = "--duration needs --capture";
    return false;
  }
  return true;
}
