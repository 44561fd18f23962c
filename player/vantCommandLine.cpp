/*
 * Turns the command line into a VANT_OPTIONS with one table of rows: the parser looks each
 * argument up in it and the help text is laid out from it. A row sets a flag, reads a bounded
 * integer through a member pointer, or calls a handler that may refuse the value or change several
 * fields. Whatever fits no row is the archive name or an error. Combinations with --capture,
 * --watch and --check are judged only after the last argument, so their order on the line does not
 * matter.
 */
#include "player/vantCommandLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Parses a whole decimal integer in [min, max].
bool ParseInt(const char* text, int min, int max, int& out) {
  if (!text || !*text) return false;
  // strtol reports overflow through errno and does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Text left after the digits ("60fps") or no digits at all ("abc") leaves *end non-zero. The
  // range is checked while the value is still a long, before it is narrowed, and `out` keeps its
  // old value on failure.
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
  // Only the last path part counts, so "a.b/c" and "out/" are folders, as are ".hidden" (dot
  // first) and "run." (dot last).
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return true;
  std::string extension = last.substr(dot + 1);
  bool letters = false;
  for (char& c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) return true;  // "run.2024-01", not an extension
    letters = letters || std::isalpha(u);
    // Lower-cased in this copy only: "Clip.MP4" matches mp4 while the target itself stays as
    // typed.
    c = static_cast<char>(std::tolower(u));
  }
  // All digits ("run.2024") or more than five characters ("x.backup") is taken as part of a
  // folder's name.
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
  // Splits at the first 'x', lower case only. "1920x1080x2" fails because the second part,
  // "1080x2", is not a whole number. A bad height can leave `w` already written, but the caller
  // then reports an error.
  const char* x = text ? std::strchr(text, 'x') : nullptr;
  if (!x) return false;
  const std::string width(text, x);
  return ParseInt(width.c_str(), 1, 16384, w) && ParseInt(x + 1, 1, 16384, h);
}

// The three kinds of row.
VANT_OPTION Flag(const char* name, bool VANT_OPTIONS::*flag, const char* help, const char* alias = nullptr) {
  // The values follow the field order of VANT_OPTION, so a change to that struct must be carried
  // into all three helpers. A null `argument`, as here, is what tells the parser not to consume a
  // value.
  return {name, alias, nullptr, help, flag, nullptr, 0, 0, nullptr, nullptr, nullptr};
}
VANT_OPTION Number(const char* name, const char* argument, int VANT_OPTIONS::*number, int min, int max,
                   const char* needs, const char* notA, const char* help) {
  return {name, nullptr, argument, help, nullptr, number, min, max, nullptr, needs, notA};
}
VANT_OPTION Custom(const char* name, const char* argument, bool (*apply)(VANT_OPTIONS&, const char*, std::string&),
                   const char* needs, const char* help) {
  return {name, nullptr, argument, help, nullptr, nullptr, 0, 0, apply, needs, nullptr};
}

// Repeating the same mode is accepted; a second, different one is refused. This works because -1
// marks a mode not chosen yet.
bool WindowMode(VANT_OPTIONS& o, int mode, std::string& error) {
  if (o.windowMode >= 0 && o.windowMode != mode) {
    error = "choose one of --windowed, --fullscreen and --borderless";
    return false;
  }
  o.windowMode = mode;
  return true;
}

// These rows take no argument, so the parser passes null here and the handlers leave the parameter
// unnamed.
bool Windowed(VANT_OPTIONS& o, const char*, std::string& error) { return WindowMode(o, 0, error); }
bool Fullscreen(VANT_OPTIONS& o, const char*, std::string& error) { return WindowMode(o, 1, error); }
bool Borderless(VANT_OPTIONS& o, const char*, std::string& error) { return WindowMode(o, 2, error); }

bool Size(VANT_OPTIONS& o, const char* value, std::string& error) {
  if (ParseSize(value, o.width, o.height)) return true;
  error = std::string("not a size: '") + value + "' (expected WxH, e.g. 1920x1080)";
  return false;
}

// The target must not be empty, since an empty captureDir is how the parser recognises that no
// capture was asked for.
bool Capture(VANT_OPTIONS& o, const char* value, std::string& error) {
  if (!CheckCaptureTarget(value, error)) return false;
  o.captureDir = value;
  o.batch = true;
  return true;
}

// Decimal seconds, more than 0 and at most a day, kept in milliseconds (at least 1).
bool CheckTimeout(VANT_OPTIONS& o, const char* value, std::string& error) {
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // Written as !(seconds > 0.0) so that "nan", which strtod accepts, is refused too; "inf" fails
  // the upper limit.
  if (end == value || *end || !(seconds > 0.0) || seconds > 86400.0) {
    error = std::string("not a time in seconds from 0 to 86400: '") + value + "'";
    return false;
  }
  // Rounds to the nearest millisecond: 1.5 gives 1500, while 0.0004 would give 0 and is raised to
  // 1. The largest value, 86,400,000, fits an int.
  o.checkTimeoutMs = std::max(1, static_cast<int>(seconds * 1000.0 + 0.5));
  return true;
}

constexpr int kLongest = 0x7FFFFFFF;

// Where the help text starts on its line.
constexpr size_t kHelpColumn = 29;

}  // namespace

const std::vector<VANT_OPTION>& vantOptions() {
  // Built on the first call and kept until exit, so the row pointer the parser holds stays valid.
  static const std::vector<VANT_OPTION> options = {
      Flag("--no-setup", &VANT_OPTIONS::noSetup, "no setup dialog: defaults, or the options below"),
      Custom("--windowed", nullptr, Windowed, nullptr, "a window of the chosen size"),
      Custom("--fullscreen", nullptr, Fullscreen, nullptr, "exclusive fullscreen at the chosen size"),
      Custom("--borderless", nullptr, Borderless, nullptr, "a borderless window over the whole primary display"),
      Custom("--size", "WxH", Size, "a size such as 1920x1080", "back-buffer size"),
      Flag("--no-vsync", &VANT_OPTIONS::noVsync, "do not wait for the display's vertical refresh"),
      Flag("--batch", &VANT_OPTIONS::batch, "no dialog and no message boxes (errors on standard error only)"),
      Custom("--capture", "DIR|FILE", Capture, "a folder",
             "render offline into DIR/frame_NNNNNN.png and DIR/audio.wav (implies --batch);\n"
             "FILE.mp4|.mkv|.webm: into a video, H.264 and AAC (.mp4, .mkv) or VP9 and Opus (.webm);\n"
             "FILE.wav: the music alone, as the folder's audio.wav, without pictures"),
      Number("--fps", "N", &VANT_OPTIONS::fps, 1, 1000, "a frame rate", "a frame rate from 1 to 1000",
             "capture frame rate, 1 to 1000 (default 60)"),
      Number("--duration", "MS", &VANT_OPTIONS::durationMs, 1, kLongest, "a number of milliseconds",
             "a duration of 1 millisecond or more", "capture only the first MS milliseconds (after --start)"),
      Number("--start", "MS", &VANT_OPTIONS::startMs, 0, kLongest, "a time in milliseconds",
             "a start time in milliseconds", "start playback or capture at MS"),
      Number("--crf", "N", &VANT_OPTIONS::crf, 0, 63, "a quality number", "a quality from 0 to 63",
             "video quality, lower is better: 0-51 for H.264 (default 18), 0-63 for VP9\n(default 24)"),
      Flag("--quiet", &VANT_OPTIONS::quiet, "no capture progress on standard error"),
      Flag("--overwrite", &VANT_OPTIONS::overwrite,
           "remove a capture folder's earlier frame_*.png and audio.wav first"),
      Flag("--check", &VANT_OPTIONS::check, "load the demo, report errors and warnings, play nothing"),
      Custom("--check-timeout", "S", CheckTimeout, "a number of seconds",
             "--check: a plugin call not done in S seconds is an error (default 30)"),
      Flag("--watch", &VANT_OPTIONS::watch, "reload the demo when its folder or archive changes"),
      Flag("--help", &VANT_OPTIONS::help, "print the options and exit", "-h"),
      Flag("--version", &VANT_OPTIONS::version, "print the version and exit"),
  };
  return options;
}

const char* vantUsage() {
  // Static because the returned pointer refers to this string's own buffer.
  static const std::string usage = [] {
    std::string text =
        "usage: vant-player [options] [ARCHIVE.zab | FOLDER]\n"
        "Plays a .zab demo, or a folder laid out as 'zab pack' packs it. Without one, plays the first *.zab\n"
        "of the current directory.\n";
    for (const VANT_OPTION& option : vantOptions()) {
      std::string line = std::string("  ") + option.name;
      if (option.alias) line += std::string(", ") + option.alias;
      if (option.argument) line += std::string(" ") + option.argument;
      const std::string indent(kHelpColumn, ' ');
      // The option part shares its line with the help only if at least one space remains before
      // column 29. 28 characters still fit; 29 or more push the help to a new line.
      if (line.size() + 1 > kHelpColumn)
        line += "\n" + indent;
      else
        line.resize(kHelpColumn, ' ');
      // Each line break inside a help text gets the same indent, so continued lines start under
      // the first.
      for (const char* h = option.help; *h; ++h) line += *h == '\n' ? "\n" + indent : std::string(1, *h);
      text += line + "\n";
    }
    return text +
           "While playing: Space pause, Left/Right seek 1 s (Shift: 10 s), PageUp/PageDown by bar, Home restart,\n"
           "L loop marks, , and . frame step (Shift: beat), F5 reload, Tab overlay and timeline, Escape quit.\n"
           "Editing: Up/Down row, K key, [ ] previous/next key, Ctrl+Up/Down value (Shift: 10 %),\n"
           "Ctrl+Left/Right time, I interpolation, Delete, Ctrl+Z undo, Ctrl+Shift+Z redo, Ctrl+S save.\n";
  }();
  return usage.c_str();
}

// Options are applied as they are met, so on failure `o` may be partly filled. When a number
// option is repeated, the last value stands.
bool vantParseCommandLine(int argc, const char* const* argv, VANT_OPTIONS& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const VANT_OPTION* option = nullptr;
    // Names must match exactly; "--fps=30" finds no row and ends as an unknown option.
    for (const VANT_OPTION& row : vantOptions())
      if (arg == row.name || (row.alias && arg == row.alias)) option = &row;
    if (option) {
      const char* value = nullptr;
      if (option->argument) {
        if (i + 1 >= argc) {
          error = arg + " needs " + option->needs;
          return false;
        }
        // The next argument is the value even if it starts with a dash, so "--start -5" reaches
        // the range check and is reported as a wrong start time.
        value = argv[++i];
      }
      if (option->flag) {
        o.*option->flag = true;
      } else if (option->number) {
        if (!ParseInt(value, option->min, option->max, o.*option->number)) {
          error = std::string("not ") + option->notA + ": '" + value + "'";
          return false;
        }
      } else if (!option->apply(o, value, error)) {
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (o.archive.empty()) {
      // A lone "-" also comes here, because only longer arguments with a leading dash count as
      // options.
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
  // The field starts at -1 and --duration accepts nothing below 1, so a value of 0 or more means
  // the option was given. --start has no such check, since it applies to playback as well.
  if (o.captureDir.empty() && (o.durationMs >= 0)) {
    error = "--duration needs --capture";
    return false;
  }
  return true;
}
