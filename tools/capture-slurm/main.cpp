// vant-capture-slurm: a long capture on many machines through Slurm. One job
// array captures the segments (a task each) and the whole demo's sound (one
// small task), one join job that depends on the whole array puts them into one
// video; this program submits both, follows them and reports what failed.
//
// The array's tasks and the join run this same program (--run-task and
// --run-join) from job scripts whose text never holds a name from the command
// line: the work folder and this program's path are the script's arguments,
// everything else is in the folder's plan.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/capture-slurm/vantSlurmJoin.h"
#include "tools/capture-slurm/vantSlurmPlan.h"
#include "tools/capture-slurm/vantSlurmProcess.h"

namespace {

// The defaults quoted here are set elsewhere: 60000 at the end of ParseOptions, and the choice
// between waiting and returning in Finish. A changed default has to be changed in both places.
const char kUsage[] =
    "usage: vant-capture-slurm [options] DEMO OUT.mp4|OUT.mkv|OUT.webm [-- SBATCH_ARGS...]\n"
    "       vant-capture-slurm --resume WORKDIR [options] [-- SBATCH_ARGS...]\n"
    "Captures DEMO on a Slurm cluster: a job array of segment captures and the sound, and a join job\n"
    "that puts them into OUT, the same file a capture on one machine gives.\n"
    "  --segments N           split into N segments of about the same length\n"
    "  --segment-length MS    segments of MS milliseconds of the demo (default 60000)\n"
    "  --fps N, --size WxH, --crf N   frame rate, picture size and quality, as for a capture by vant-player\n"
    "  --partition NAME, --time LIMIT, --mem SIZE   passed to sbatch for every job\n"
    "  --workdir DIR          the work folder, on storage every node sees (default: beside OUT)\n"
    "  --keep                 keep the work folder after the join\n"
    "  --wait, --no-wait      follow the jobs to the end (default on a terminal), or print their ids and return\n"
    "  --resume WORKDIR       submit again the parts of WORKDIR that are not complete, then join\n"
    "  -- SBATCH_ARGS...      more options for sbatch\n"
    "  --help, --version\n";

// The job scripts. Their text is fixed; sbatch passes the program and the work
// folder to them as arguments.
const char kTaskScript[] =
    "#!/bin/sh\n"
    "# One task of a vant-capture-slurm job array: arguments PROGRAM WORKDIR.\n"
    "exec \"$1\" --run-task \"$2\" \"$SLURM_ARRAY_TASK_ID\"\n";
// As in the task script, exec replaces the shell by the program, so the job's exit status is the
// one RunJoin returns. The quotes keep a work folder with spaces in its name one argument.
const char kJoinScript[] =
    "#!/bin/sh\n"
    "# The join job of vant-capture-slurm: arguments PROGRAM WORKDIR.\n"
    "exec \"$1\" --run-join \"$2\"\n";

// These names are relative to the work folder. The submitting side, the tasks and the join find
// each other's files by them, and --resume looks for them in a folder made by an earlier run, so a
// renamed one makes such a folder unreadable.
const char kPlan[] = "plan";
const char kJobs[] = "jobs";
// The final name stands for finished sound: TaskComplete looks for this file alone. RunTask
// therefore captures under the .part name below and renames at the end.
const char kSound[] = "sound.wav";
const char kSoundPart[] = "sound.part.wav";
const char kJoinLog[] = "logs/join.log";
// Written by RunJoin once the video is in place, when the work folder stays. WaitForJobs takes it
// as success and Resume refuses a folder that has it.
const char kJoined[] = "joined";

// What the command line gave. Zero, -1 or an empty string means "not given", so that later code
// can leave the matching option out of the player's or sbatch's arguments. A non-empty `resume`
// excludes `demo`, `out` and `workdir`.
struct Options {
  std::string demo, out, workdir, resume;
  int segments = 0;
  int64_t segmentLength = 0;
  int fps = 60;
  int width = 0, height = 0;
  int crf = -1;
  std::string partition, time, mem;
  bool keep = false;
  bool shaped = false;  // --segments, --segment-length, --fps, --size or --crf given
  int wait = -1;        // -1: on a terminal
  std::vector<std::string> sbatch;
};

// Only prints; the caller still has to return its own failure status.
void Fail(const std::string& message) { std::fprintf(stderr, "vant-capture-slurm: %s\n", message.c_str()); }

// Takes a decimal number only if the whole text is used: "12x" stops at the x, so *end is not zero
// and it is refused. Null, empty, overflowing (errno) and out-of-range text give false too, and
// `out` then keeps its old value.
bool ParseInt(const char* text, int64_t min, int64_t max, int64_t& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

// 0: parsed; 1: --help or --version printed; 2: an error, reported.
int ParseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null when `arg` is the last word. A branch that uses the value must also step `i` over it,
    // or the value would be read again as an option or a positional.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Checks only that a next word exists, not what it looks like: "--fps --keep" passes here and
    // is then refused by ParseInt, which finds no number in "--keep".
    auto need = [&](const char* what) {
      if (value) return true;
      Fail(arg + " needs " + what);
      return false;
    };
    int64_t n = 0;
    // Noted apart from the values, because a default cannot be told from the same value typed by
    // hand: --fps 60 leaves `fps` as it was, and --resume must still refuse it.
    if (arg == "--segments" || arg == "--segment-length" || arg == "--fps" || arg == "--size" || arg == "--crf")
      o.shaped = true;
    if (arg == "--") {
      // Runs `i` up to argc, which ends the outer loop as well: words after "--" go to sbatch
      // unread, even those that are options of this program.
      for (++i; i < argc; ++i) o.sbatch.push_back(argv[i]);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    } else if (arg == "--version") {
      std::printf("vant-capture-slurm %s\n", VANT_VERSION);
      return 1;
    } else if (arg == "--segments") {
      if (!need("a number of segments")) return 2;
      if (!ParseInt(value, 1, 100000, n)) {
        Fail(std::string("not a number of segments from 1 to 100000: '") + value + "'");
        return 2;
      }
      o.segments = static_cast<int>(n);
      ++i;
    } else if (arg == "--segment-length") {
      if (!need("a length in milliseconds")) return 2;
      if (!ParseInt(value, 1, 0x7FFFFFFF, o.segmentLength)) {
        Fail(std::string("not a segment length in milliseconds: '") + value + "'");
        return 2;
      }
      ++i;
    } else if (arg == "--fps") {
      if (!need("a frame rate")) return 2;
      if (!ParseInt(value, 1, 1000, n)) {
        Fail(std::string("not a frame rate from 1 to 1000: '") + value + "'");
        return 2;
      }
      o.fps = static_cast<int>(n);
      ++i;
    } else if (arg == "--size") {
      if (!need("a size such as 1920x1080")) return 2;
      // Splits at the first x: "1920x1080" gives "1920" and "1080". For "640x480x2" the second
      // part is "480x2", which ParseInt refuses, and 1921x1080 fails the test for even numbers.
      const char* x = std::strchr(value, 'x');
      int64_t w = 0, h = 0;
      if (!x || !ParseInt(std::string(value, x).c_str(), 2, 16384, w) || !ParseInt(x + 1, 2, 16384, h) || w % 2 ||
          h % 2) {
        Fail(std::string("not an even size: '") + value + "' (expected WxH with even numbers, e.g. 1920x1080)");
        return 2;
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
      ++i;
    } else if (arg == "--crf") {
      if (!need("a quality number")) return 2;
      // 63 is the widest range of the formats taken. The lower bound for H.264 is checked after
      // the loop, since --crf may come before the name of the video that decides the format.
      if (!ParseInt(value, 0, 63, n)) {
        Fail(std::string("not a quality from 0 to 63: '") + value + "'");
        return 2;
      }
      o.crf = static_cast<int>(n);
      ++i;
    } else if (arg == "--partition" || arg == "--time" || arg == "--mem" || arg == "--workdir" || arg == "--resume") {
      if (!need("a value")) return 2;
      std::string& target = arg == "--partition" ? o.partition
                            : arg == "--time"    ? o.time
                            : arg == "--mem"     ? o.mem
                            : arg == "--workdir" ? o.workdir
                                                 : o.resume;
      target = value;
      // An empty string stands for "not given" in Options, so an empty value would be dropped
      // silently later, and an empty --resume would start a new capture.
      if (target.empty()) {
        Fail(arg + " needs a value, not an empty one");
        return 2;
      }
      ++i;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--wait") {
      o.wait = 1;
    } else if (arg == "--no-wait") {
      o.wait = 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option '" + arg + "' (see --help)");
      return 2;
    } else {
      // A lone "-" lands here too, as the branch for unknown options asks for more than one
      // character.
      positional.push_back(arg);
    }
  }
  // Both are at least 1 when given, so zero reliably means absent. The default length is filled in
  // only at the end of the function; set earlier, it would make --segments alone fail here.
  if (o.segments > 0 && o.segmentLength > 0) {
    Fail("choose one of --segments and --segment-length");
    return 2;
  }
  // What shapes the parts must not change between runs, since the complete ones are reused.
  // --keep, the waiting choice and the options for sbatch may still be given with --resume.
  if (!o.resume.empty()) {
    if (!positional.empty() || !o.workdir.empty() || o.shaped) {
      Fail(
          "--resume takes the work folder alone: the demo, the video, the segments, --fps, --size and --crf are "
          "in its plan");
      return 2;
    }
    return 0;
  }
  if (positional.size() != 2) {
    Fail(positional.size() < 2 ? "needs a DEMO and an OUT video (see --help)" : "more than one DEMO and OUT given");
    return 2;
  }
  o.demo = positional[0];
  o.out = positional[1];
  if (vantVideoExtension(o.out).empty()) {
    Fail("the video '" + o.out + "' must end in .mp4, .mkv or .webm");
    return 2;
  }
  if (o.crf > 51 && vantVideoExtension(o.out) != ".webm") {
    Fail("the quality (--crf) of H.264 goes from 0 to 51");
    return 2;
  }
  if (o.segments == 0 && o.segmentLength == 0) o.segmentLength = 60000;
  return 0;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Uses lstat, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A link is not a regular file to lstat, so a link under a part's final name does not make that
// part complete.
bool IsFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only puts the current folder in front; "." and ".." stay in the path, and a failing getcwd gives
// the path back as it was. The work folder needs this because its path is passed to jobs that
// start in another folder.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// "/data/film.mp4" gives "/data", "/film.mp4" gives "/" and "film.mp4" gives ".", so the result
// can always be joined with a name again.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes to a ".part" name and renames it over the target, so that a reader on another node, such
// as ReadProgress, finds the old text or the new one and not a half-written file. The text is
// expected to go out in one write; a short one counts as failure. O_NOFOLLOW refuses a link at the
// temporary name.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  const std::string temp = path + ".part";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close may overwrite errno, so the reason of a failed write is kept for the message.
  const int saved = errno;
  // The order matters: close runs in every case, so the descriptor is not leaked, and the rename
  // is reached only when both the write and the close succeeded.
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// A missing or unreadable file gives an empty string. The callers build on that: ReadProgress
// takes it as 0, LoadJobs as no jobs, and LastLines prints its note about an empty log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cuts at the right end only; leading spaces stay.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The last `count` lines of a log, each indented; long lines and control
// characters are cut so that a log cannot take over the terminal.
std::string LastLines(const std::string& path, int count) {
  std::string text = ReadFile(path);
  // Only the last 64 KiB are looked at, so the first line considered may have lost its start.
  if (text.size() > 65536) text = text.substr(text.size() - 65536);
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);  // a redrawn progress line: its last state
    std::string clean;
    // Control bytes, the escape character among them, become '?'. Bytes from 0x80 up pass, which
    // keeps UTF-8 text readable.
    for (unsigned char c : line) clean += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    if (clean.size() > 300) clean = clean.substr(0, 300) + "...";
    if (!clean.empty()) lines.push_back(clean);
  }
  std::string out;
  const size_t from = lines.size() > static_cast<size_t>(count) ? lines.size() - count : 0;
  for (size_t i = from; i < lines.size(); ++i) out += "    " + lines[i] + "\n";
  return out.empty() ? "    (the log is empty)\n" : out;
}

// Removes the work folder: what the tool put there, never following a link.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DEPTH reports a folder after its contents, as FTW_DP, so it is empty by the time of rmdir.
  // With FTW_PHYS a link is reported as itself and unlink removes the link, not its target. A
  // nonzero result stops the walk and becomes nftw's own.
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

bool RemoveWorkFolder(const std::string& dir) { return nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0; }

// ---- Slurm ----

struct Submitted {
  // Empty when the submission failed; `error` then says why. Callers test this field and not the
  // message.
  std::string id;
  std::string error;
};

// The options that the array and the join share. --parsable makes sbatch print the bare job id
// instead of a sentence, which Sbatch depends on when it reads the output.
std::vector<std::string> SbatchBase(const Options& o) {
  std::vector<std::string> args = {"sbatch", "--parsable"};
  if (!o.partition.empty()) args.push_back("--partition=" + o.partition);
  if (!o.time.empty()) args.push_back("--time=" + o.time);
  if (!o.mem.empty()) args.push_back("--mem=" + o.mem);
  return args;
}

// The order of the arguments is fixed by sbatch: options first, then the script, then the script's
// own arguments. The user's extra options therefore go in before `script`; after it they would be
// handed to the script.
Submitted Sbatch(std::vector<std::string> args, const Options& o, const std::vector<std::string>& script) {
  for (const std::string& a : o.sbatch) args.push_back(a);
  for (const std::string& a : script) args.push_back(a);
  const vantProcessResult r = vantRunProcess(args);
  Submitted s;
  if (!r.started) {
    s.error = r.err + " (sbatch comes with Slurm's client commands, Debian package slurm-client)";
    return s;
  }
  std::string id = Trim(r.out);
  const size_t semicolon = id.find(';');  // "id;cluster" on a federation
  if (semicolon != std::string::npos) id = id.substr(0, semicolon);
  // Only digits pass, because the id is built into --dependency, --jobs and the keys looked up in
  // the queue. "123;alpha" has become "123" by now; empty output or a message is treated as a
  // failed submission even with exit status 0.
  bool numeric = !id.empty();
  for (char c : id) numeric = numeric && c >= '0' && c <= '9';
  if (r.status != 0 || !numeric) {
    s.error = "sbatch failed: " + Trim(r.err.empty() ? r.out : r.err);
    return s;
  }
  s.id = id;
  return s;
}

// State of each job in the queue: "123_4" or "124" to its state name. False
// when squeue itself failed.
bool QueueStates(const std::vector<std::string>& jobs, std::map<std::string, std::string>& states, std::string& error) {
  // Cleared first, so after a failure or an empty job list the caller holds no states of an
  // earlier round.
  states.clear();
  std::string list;
  for (const std::string& j : jobs)
    if (!j.empty()) list += (list.empty() ? "" : ",") + j;
  // Happens when the ids are all empty, for example for a work folder without a jobs file. An
  // empty --jobs= is not passed to squeue.
  if (list.empty()) return true;
  // --array gives each task its own line, such as "123_4|RUNNING", which becomes the key "123_4".
  // --states=all adds jobs that have ended but are still known to Slurm; that is how WaitForJobs
  // can name a state such as FAILED.
  const vantProcessResult r =
      vantRunProcess({"squeue", "--noheader", "--array", "--states=all", "--jobs=" + list, "--format=%i|%T"});
  if (!r.started || r.status != 0) {
    // A job that has left the controller's memory makes squeue fail for it.
    if (r.err.find("Invalid job id") != std::string::npos) return true;
    error = "squeue failed: " + Trim(r.err);
    return false;
  }
  std::stringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    states[Trim(line.substr(0, bar))] = Trim(line.substr(bar + 1));
  }
  return true;
}

// True while a job may still run or is winding down. COMPLETING is included, so a task is not
// judged before it is really over. The empty state of a job not found, and end states such as
// COMPLETED, FAILED or CANCELLED, give false.
bool IsActive(const std::string& state) {
  return state == "PENDING" || state == "RUNNING" || state == "CONFIGURING" || state == "COMPLETING" ||
         state == "SUSPENDED" || state == "REQUEUED" || state == "RESIZING" || state == "SIGNALING" ||
         state == "STAGE_OUT" || state == "REQUEUE_HOLD" || state == "REQUEUE_FED";
}

// ---- The work folder ----

struct Work {
  // An absolute path, since it is passed on to jobs that do not share this process's current
  // folder.
  std::string dir;
  vantCapturePlan plan;
  // `arrayJob` stays empty when a resumed folder lacks nothing but the join; code that builds
  // arguments from it checks for that.
  std::string arrayJob, joinJob;
  // Indices into the plan: 0 to segments.size() - 1 are segments and the one after them is the
  // sound. WaitForJobs uses the list to tell a task that was never queued from one that has
  // vanished.
  std::vector<size_t> submitted;  // the array's task indices
};

// Three lines, for example "array 123", "join 124" and "tasks 0 1 2". LoadJobs reads them by their
// first word, so their order is free.
bool SaveJobs(const Work& w, std::string& error) {
  std::string text = "array " + w.arrayJob + "\njoin " + w.joinJob + "\ntasks";
  for (size_t t : w.submitted) text += " " + std::to_string(t);
  return WriteFile(Join(w.dir, kJobs), text + "\n", 0600, error);
}

// A missing file, or an "array" line without an id, leaves the fields empty, which QueueStates
// skips. The task list read here is replaced when Submit runs.
void LoadJobs(Work& w) {
  std::stringstream in(ReadFile(Join(w.dir, kJobs)));
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "array") fields >> w.arrayJob;
    if (key == "join") fields >> w.joinJob;
    if (key == "tasks") {
      size_t t;
      while (fields >> t) w.submitted.push_back(t);
    }
  }
}

// Decided by the final file name alone. RunTask gives a part that name only after the player ended
// with status 0, so a task killed halfway leaves its part incomplete and Submit queues it again.
bool TaskComplete(const Work& w, size_t task) {
  const size_t sound = vantSoundTask(w.plan);
  return IsFile(Join(w.dir, task == sound ? kSound : vantSegmentFile(w.plan, task)));
}

// `end` is one past the last frame, hence the - 1: first 3600 and end 7200 read "frames 3600 to
// 7199". A startMs of 60500 reads "60.500 s". The index must be that of a segment or of the sound.
std::string TaskName(const Work& w, size_t task) {
  if (task == vantSoundTask(w.plan)) return "the sound";
  const vantSegment& s = w.plan.segments[task];
  char text[160];
  std::snprintf(text, sizeof text, "segment %zu (frames %lld to %lld, from %lld.%03lld s)", task,
                static_cast<long long>(s.first), static_cast<long long>(s.end - 1),
                static_cast<long long>(s.startMs / 1000), static_cast<long long>(s.startMs % 1000));
  return text;
}

// A file that is missing or holds no number counts as 0 frames; the value feeds only the progress
// line.
int64_t ReadProgress(const Work& w, size_t task) {
  int64_t n = 0;
  const std::string text = Trim(ReadFile(Join(w.dir, vantProgressFile(task))));
  return ParseInt(text.c_str(), 0, INT64_MAX, n) ? n : 0;
}

// Submits the array's tasks that are not complete and the join after them.
bool Submit(Work& w, const Options& o) {
  std::string error;
  // One more than the segments, for the sound, which takes the last index.
  const size_t tasks = w.plan.segments.size() + 1;
  std::vector<size_t> todo;
  for (size_t t = 0; t < tasks; ++t)
    if (!TaskComplete(w, t)) todo.push_back(t);
  const std::string taskScript = Join(w.dir, "task.sh"), joinScript = Join(w.dir, "join.sh");
  if (!WriteFile(taskScript, kTaskScript, 0700, error) || !WriteFile(joinScript, kJoinScript, 0700, error)) {
    Fail(error);
    return false;
  }
  const std::string self = vantSelfPath();
  w.arrayJob.clear();
  w.joinJob.clear();
  // Set even when nothing is to do, so that a resumed Work does not keep the list LoadJobs read.
  w.submitted = todo;
  if (!todo.empty()) {
    std::string list;
    for (size_t t : todo) {
      // For tasks 0, 3 and 4 the option becomes --array=0,3,4. Slurm's task number is thus the
      // plan's index, and RunTask finds its segment from it without any further table.
      list += (list.empty() ? "" : ",") + std::to_string(t);
      // What a task of an earlier run left.
      unlink(Join(w.dir, vantProgressFile(t)).c_str());
      unlink(Join(w.dir, t == vantSoundTask(w.plan) ? kSoundPart : vantSegmentPartFile(w.plan, t)).c_str());
    }
    std::vector<std::string> args = SbatchBase(o);
    args.push_back("--job-name=vant-capture");
    args.push_back("--array=" + list);
    // Relative to --chdir: Slurm expands % in an output name, and the work
    // folder's own name must not be.
    args.push_back("--chdir=" + w.dir);
    args.push_back("--output=logs/task-%a.log");
    // A resumed task writes to the same log name as before; appending keeps the earlier run's
    // messages in front of the new ones.
    args.push_back("--open-mode=append");
    const Submitted array = Sbatch(args, o, {taskScript, self, w.dir});
    if (array.id.empty()) {
      Fail(array.error);
      return false;
    }
    w.arrayJob = array.id;
  }
  std::vector<std::string> args = SbatchBase(o);
  args.push_back("--job-name=vant-capture-join");
  // Without an array, every part is already there and the join may start at once. Otherwise
  // afterok holds it back until all the tasks have ended with status 0, which is why RunTask must
  // return nonzero for any part it did not finish.
  if (!w.arrayJob.empty()) {
    args.push_back("--dependency=afterok:" + w.arrayJob);
    // A failed segment makes the dependency one that is never met: the join
    // is then cancelled rather than left waiting in the queue.
    args.push_back("--kill-on-invalid-dep=yes");
  }
  // The join writes its own log into the work folder, which it removes when
  // it succeeds; Slurm's output file would keep it busy.
  args.push_back("--output=/dev/null");
  args.push_back("--chdir=" + w.dir);
  const Submitted join = Sbatch(args, o, {joinScript, self, w.dir});
  if (join.id.empty()) {
    Fail(join.error);
    // Without a join the captured parts would never be put together, and NewCapture removes the
    // work folder after a failed Submit, so the queued tasks must not go on.
    if (!w.arrayJob.empty()) vantRunProcess({"scancel", w.arrayJob});
    return false;
  }
  w.joinJob = join.id;
  // Saved once both ids are known. Resume reads them back to refuse a folder whose jobs are still
  // in the queue.
  if (!SaveJobs(w, error)) {
    Fail(error);
    return false;
  }
  return true;
}

// The handler does nothing but set this flag, as little else is allowed in one; WaitForJobs looks
// at it once a round and does the printing.
volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// Follows the jobs until the join has ended or a task failed. 0: the video is
// complete; 1: a part failed, reported.
int WaitForJobs(Work& w) {
  const bool terminal = isatty(STDERR_FILENO);
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  const auto started = std::chrono::steady_clock::now();
  const size_t segments = w.plan.segments.size(), sound = vantSoundTask(w.plan);
  std::set<size_t> submitted(w.submitted.begin(), w.submitted.end());
  std::string lastLine;
  // An hour back, so that the first line is printed at once instead of after the five-second gap
  // used when standard error is not a terminal.
  auto lastPrint = std::chrono::steady_clock::now() - std::chrono::hours(1);
  std::map<size_t, std::string> failed;  // task to its state
  for (;;) {
    std::map<std::string, std::string> states;
    std::string error;
    if (!QueueStates({w.arrayJob, w.joinJob}, states, error) && !g_interrupted) {
      Fail(error);
      return 1;
    }
    // The join leaves its mark, or removes the work folder, when the video is complete.
    if (!Exists(w.dir) || Exists(Join(w.dir, kJoined))) {
      if (terminal) std::fputc('\n', stderr);
      std::fprintf(stderr, "vant-capture-slurm: %s holds %lld frames\n", w.plan.out.c_str(),
                   static_cast<long long>(w.plan.frames));
      return 0;
    }
    // A job just submitted may not show in squeue yet. For the first ten seconds its absence is
    // read as pending; later it means the job is gone.
    const bool young = std::chrono::steady_clock::now() - started < std::chrono::seconds(10);
    int pending = 0, running = 0, done = 0;
    // Adds whole segments that are done and the reported progress of those running: two done of
    // 3600 frames and one at 1200 give 8400.
    int64_t frames = 0;
    bool anyActive = false;
    failed.clear();
    // Runs up to and including `segments`, the sound's index. The sound is left out of the counts,
    // hence the repeated t < segments, but it can make the capture fail like any segment.
    for (size_t t = 0; t <= segments; ++t) {
      const auto found = states.find(w.arrayJob + "_" + std::to_string(t));
      const std::string state = found == states.end() ? "" : found->second;
      const bool active = IsActive(state);
      anyActive = anyActive || active;
      // The file gets its final name shortly before its job ends. Until Slurm reports the job
      // over, the task still counts as running, and the join is not expected yet.
      if (TaskComplete(w, t) && !active) {
        if (t < segments) {
          ++done;
          frames += w.plan.segments[t].end - w.plan.segments[t].first;
        }
        continue;
      }
      // Two cases that are no failure: the task was not in this submission, or it is too early for
      // it to show in the queue.
      if (!submitted.count(t) || (!active && state.empty() && young)) {
        if (t < segments) ++pending;
        continue;
      }
      if (state == "PENDING") {
        if (t < segments) ++pending;
      } else if (active) {
        if (t < segments) ++running;
        if (t < segments) frames += ReadProgress(w, t);
      } else {
        // Not active and without its file: the task ended without delivering, whatever state Slurm
        // gives, even COMPLETED.
        failed[t] = state.empty() ? "no longer in the queue" : state;
      }
    }
    int failedSegments = 0;
    for (const auto& f : failed) failedSegments += f.first < segments ? 1 : 0;
    const bool soundDone = TaskComplete(w, sound);
    char text[256];
    std::snprintf(text, sizeof text, "segments: %d pending, %d running, %d done, %d failed; sound %s; frames %lld/%lld",
                  pending, running, done, failedSegments,
                  soundDone             ? "done"
                  : failed.count(sound) ? "failed"
                                        : "to do",
                  static_cast<long long>(frames), static_cast<long long>(w.plan.frames));
    std::string line = text;
    const auto joinState = states.find(w.joinJob);
    const bool joinActive = joinState != states.end() && IsActive(joinState->second);
    if (!anyActive && failed.empty() && done == static_cast<int>(segments) && soundDone)
      line += joinActive ? "; joining" : "";
    const auto now = std::chrono::steady_clock::now();
    if (terminal) {
      // The carriage return goes back to the start of the line and the escape sequence clears the
      // rest of it, so a shorter text leaves nothing of a longer one behind.
      if (line != lastLine) std::fprintf(stderr, "\r%s\033[K", line.c_str());
    } else if (line != lastLine && now - lastPrint > std::chrono::seconds(5)) {
      std::fprintf(stderr, "%s\n", line.c_str());
      lastPrint = now;
    }
    lastLine = line;

    // A failure is reported only when no task is active any more. The others may finish their
    // parts meanwhile, and a later --resume then has less to capture.
    if (!failed.empty() && !anyActive) {
      if (terminal) std::fputc('\n', stderr);
      // The join can never start; it is cancelled if Slurm has not done so.
      vantRunProcess({"scancel", w.joinJob});
      for (const auto& f : failed) {
        std::fprintf(stderr, "vant-capture-slurm: %s failed: Slurm job %s_%zu %s; the last lines of %s:\n%s",
                     TaskName(w, f.first).c_str(), w.arrayJob.c_str(), f.first, f.second.c_str(),
                     Join(w.dir, vantTaskLogFile(f.first)).c_str(),
                     LastLines(Join(w.dir, vantTaskLogFile(f.first)), 8).c_str());
      }
      std::fprintf(stderr,
                   "vant-capture-slurm: the parts that are complete stay in %s; capture the rest and join with:\n"
                   "    vant-capture-slurm --resume %s\n",
                   w.dir.c_str(), w.dir.c_str());
      return 1;
    }
    // The join has ended without its mark: it failed.
    if (!anyActive && failed.empty() && !joinActive && (!young || !states.empty())) {
      // Back to the top of the loop, where the mark is found and reported as success.
      if (Exists(Join(w.dir, kJoined))) continue;  // it has just finished
      if (terminal) std::fputc('\n', stderr);
      const std::string state = joinState == states.end() ? "no longer in the queue" : joinState->second;
      std::fprintf(stderr, "vant-capture-slurm: the join failed: Slurm job %s %s; the last lines of %s:\n%s",
                   w.joinJob.c_str(), state.c_str(), Join(w.dir, kJoinLog).c_str(),
                   LastLines(Join(w.dir, kJoinLog), 8).c_str());
      std::fprintf(stderr, "vant-capture-slurm: try the join again with: vant-capture-slurm --resume %s\n",
                   w.dir.c_str());
      return 1;
    }
    // Tested after the other outcomes, so a result found in the same round is still reported. The
    // jobs are not cancelled: an interrupt ends the waiting, not the capture.
    if (g_interrupted) {
      if (terminal) std::fputc('\n', stderr);
      std::fprintf(stderr,
                   "vant-capture-slurm: stopped waiting; the jobs (array %s, join %s) go on. Follow them with squeue, "
                   "or cancel them with: scancel %s %s\n",
                   w.arrayJob.c_str(), w.joinJob.c_str(), w.arrayJob.c_str(), w.joinJob.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

int Finish(Work& w, const Options& o) {
  // -1 means neither --wait nor --no-wait was given; a terminal on standard error then decides.
  const bool wait = o.wait >= 0 ? o.wait == 1 : isatty(STDERR_FILENO) != 0;
  std::printf("work folder %s\n", w.dir.c_str());
  if (!w.arrayJob.empty())
    std::printf("capture job array %s (%zu task%s)\n", w.arrayJob.c_str(), w.submitted.size(),
                w.submitted.size() == 1 ? "" : "s");
  std::printf("join job %s\n", w.joinJob.c_str());
  // Standard output is buffered when it goes to a file or a pipe. Without the flush, the job ids
  // would show up only after a wait that may take hours.
  std::fflush(stdout);
  if (!wait) return 0;
  return WaitForJobs(w);
}

// A check-level load of the demo, then its frame count: the sound-only
// capture's progress states the whole capture's frames before any is written.
bool ProbeDemo(const Options& o, const std::string& player, const std::string& dir, int64_t& frames) {
  std::vector<std::string> check = {player, "--check"};
  if (o.width > 0) check.insert(check.end(), {"--size", std::to_string(o.width) + "x" + std::to_string(o.height)});
  check.push_back(o.demo);
  const vantProcessResult r = vantRunProcess(check);
  if (!r.started) {
    Fail(r.err);
    return false;
  }
  // Warnings are shown and do not stop the capture; errors do.
  int warnings = 0, errors = 0;
  const std::string summary = Trim(r.out);
  // Only the last line of the output is parsed, as the summary with its two counts.
  const size_t lastLine = summary.rfind('\n');
  // Two formats, because %*[s] needs at least one s: "2 warnings, 0 errors" matches the first,
  // while "1 warning, 0 errors" stops there after one number and is read by the second. If neither
  // gives two numbers, the exit status alone decides.
  if (std::sscanf(summary.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), "%d warning%*[s], %d error",
                  &warnings, &errors) < 2 &&
      std::sscanf(summary.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1), "%d warning, %d error",
                  &warnings, &errors) < 2) {
    errors = r.status == 0 ? 0 : 1;
  }
  // Its messages are shown when it found something.
  if (r.status != 0 && !r.err.empty()) std::fputs(r.err.c_str(), stderr);
  // A nonzero status with warnings and no errors goes through. One with neither is a failure that
  // the summary does not explain, and it stops here.
  if (errors > 0 || (r.status != 0 && warnings == 0)) {
    Fail("the demo '" + o.demo + "' does not load (vant-player --check: " + summary + "); nothing was submitted");
    return false;
  }

  // The sound alone at a small size: no picture is drawn and the precache is quick.
  const std::string probe = Join(dir, "probe.wav");
  vantChild child;
  std::string error;
  if (!vantStartProcess({player, "--capture", probe, "--fps", std::to_string(o.fps), "--size", "64x64", o.demo},
                        {"DISPLAY", "WAYLAND_DISPLAY"}, child, error)) {
    Fail(error);
    return false;
  }
  std::string output, line;
  // -1 means not seen yet. Zero is a real answer, a demo without frames, and gets its own message
  // below.
  frames = -1;
  char buffer[4096];
  ssize_t n;
  while (frames < 0 && (n = read(child.fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The text is kept for the error message and limited so that a talkative player cannot grow it
    // without end. Each round searches it from the start, since "frame 0/" may arrive split over
    // two reads.
    if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
    size_t at = output.find("frame 0/");
    while (at != std::string::npos) {
      long long total = 0;
      char end = 0;
      // The character after the number proves that the number is whole. If a read ended in "frame
      // 0/36" and the next began with "00 ", accepting the first would give 36 frames instead of
      // 3600.
      if (std::sscanf(output.c_str() + at, "frame 0/%lld%c", &total, &end) == 2 && (end == ' ' || end == '\n')) {
        frames = total;
        break;
      }
      at = output.find("frame 0/", at + 1);
    }
  }
  // The total is all that was wanted, so the player is stopped instead of capturing the whole
  // sound here. It is still waited for, before its files are removed.
  if (frames >= 0) kill(child.pid, SIGTERM);
  const int status = vantWaitProcess(child);
  unlink(probe.c_str());
  unlink((probe + ".part").c_str());
  if (frames < 0) {
    Fail("the demo '" + o.demo + "' did not start to capture (vant-player exit status " + std::to_string(status) +
         "):\n" + Trim(output));
    return false;
  }
  if (frames == 0) {
    Fail("the demo '" + o.demo + "' has no frame to capture");
    return false;
  }
  return true;
}

bool MakeWorkFolder(const Options& o, const std::string& out, std::string& dir) {
  if (o.workdir.empty()) {
    // For /data/film.mp4 this is /data/.film.mp4.capture-XXXXXX: hidden, beside the video, and
    // unique for each capture.
    std::string pattern = Join(Parent(out), "." + BaseName(out) + ".capture-XXXXXX");
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {  // mode 0700
      Fail("cannot make a work folder beside '" + out + "': " + std::strerror(errno));
      return false;
    }
    dir = name.data();
  } else {
    dir = Absolute(o.workdir);
    // An existing folder is refused, not reused. This also means that NewCapture, which removes
    // the folder after a failure, only removes one it has just made.
    if (mkdir(dir.c_str(), 0700) != 0) {
      Fail("cannot make the work folder '" + dir + "': " + std::strerror(errno) +
           (errno == EEXIST ? " (give a new folder; --resume continues an existing one)" : ""));
      return false;
    }
  }
  // Both must exist before the jobs start: Slurm's output option names a file in logs, and
  // WriteFile makes no folders for the progress files.
  if (mkdir(Join(dir, "logs").c_str(), 0700) != 0 || mkdir(Join(dir, "progress").c_str(), 0700) != 0) {
    Fail("cannot fill the work folder '" + dir + "': " + std::strerror(errno));
    return false;
  }
  return true;
}

// The cheap checks come first, before anything is on disk. Then the order is fixed: the folder,
// the frame count, the plan cut from that count, and the jobs that read the plan. A failed probe,
// plan or submission removes the folder again.
int NewCapture(const Options& o) {
  const std::string player = vantFindProgram("vant-player");
  if (player.empty()) {
    Fail("vant-player not found beside this program or in PATH");
    return 1;
  }
  if (vantFindProgram("sbatch").empty()) {
    Fail("sbatch not found in PATH: Slurm's client commands (Debian package slurm-client) submit the jobs");
    return 1;
  }
  char real[PATH_MAX];
  // The jobs run in the work folder, where a relative path to the demo would lead elsewhere.
  if (!realpath(o.demo.c_str(), real)) {
    Fail("cannot find the demo '" + o.demo + "': " + std::strerror(errno));
    return 1;
  }
  const std::string out = Absolute(o.out);
  char outParent[PATH_MAX];
  // Only the folder is resolved, because the video itself need not exist yet; its name is put back
  // behind the resolved folder.
  if (!realpath(Parent(out).c_str(), outParent)) {
    Fail("cannot find the folder of '" + o.out + "': " + std::strerror(errno));
    return 1;
  }
  Options opts = o;
  opts.demo = real;

  Work w;
  if (!MakeWorkFolder(opts, std::string(outParent) + "/" + BaseName(out), w.dir)) return 1;
  int64_t frames = 0;
  if (!ProbeDemo(opts, player, w.dir, frames)) {
    RemoveWorkFolder(w.dir);
    return 1;
  }
  w.plan.demo = real;
  w.plan.out = std::string(outParent) + "/" + BaseName(out);
  w.plan.player = player;
  w.plan.fps = o.fps;
  w.plan.width = o.width;
  w.plan.height = o.height;
  w.plan.crf = o.crf;
  w.plan.keep = o.keep;
  w.plan.frames = frames;
  // A positive count wins. Otherwise the length applies, which ParseOptions has set to its default
  // if neither was given.
  w.plan.segments = o.segments > 0 ? vantSplitIntoSegments(frames, o.fps, o.segments)
                                   : vantSplitByLength(frames, o.fps, o.segmentLength);
  std::string error;
  // Has to be complete before Submit, as a task may start the moment sbatch accepts it and reads
  // the plan first.
  if (!vantWritePlan(Join(w.dir, kPlan), w.plan, error)) {
    Fail(error);
    RemoveWorkFolder(w.dir);
    return 1;
  }
  std::fprintf(stderr, "vant-capture-slurm: %lld frames at %d fps in %zu segments\n", static_cast<long long>(frames),
               o.fps, w.plan.segments.size());
  if (!Submit(w, opts)) {
    RemoveWorkFolder(w.dir);
    return 1;
  }
  return Finish(w, opts);
}

int Resume(const Options& o) {
  Work w;
  w.dir = Absolute(o.resume);
  std::string error;
  if (!vantReadPlan(Join(w.dir, kPlan), w.plan, error)) {
    Fail(error);
    return 1;
  }
  LoadJobs(w);
  // Jobs of the earlier run still in the queue would capture the same parts twice.
  std::map<std::string, std::string> states;
  if (!QueueStates({w.arrayJob, w.joinJob}, states, error)) {
    Fail(error);
    return 1;
  }
  for (const auto& s : states) {
    if (IsActive(s.second)) {
      Fail("job " + s.first + " of this work folder is still " + s.second +
           "; wait for it to end, or cancel it with scancel " + s.first);
      return 1;
    }
  }
  if (Exists(Join(w.dir, kJoined))) {
    Fail(w.plan.out + " was joined already from " + w.dir);
    return 1;
  }
  // --keep can be added on a resume but not taken away. The plan is written again because the join
  // learns of it only from there.
  if (o.keep && !w.plan.keep) {
    w.plan.keep = true;
    if (!vantWritePlan(Join(w.dir, kPlan), w.plan, error)) {
      Fail(error);
      return 1;
    }
  }
  // RunJoin appends to this log. Removing it keeps the messages of a failed earlier join out of
  // what WaitForJobs would show for the new one.
  unlink(Join(w.dir, kJoinLog).c_str());
  size_t complete = 0;
  for (size_t t = 0; t < w.plan.segments.size(); ++t) complete += TaskComplete(w, t) ? 1 : 0;
  std::fprintf(stderr, "vant-capture-slurm: %zu of %zu segments complete%s\n", complete, w.plan.segments.size(),
               TaskComplete(w, vantSoundTask(w.plan)) ? ", the sound too" : "");
  // Unlike in NewCapture, the folder stays after a failure: it holds the parts captured so far.
  if (!Submit(w, o)) return 1;
  return Finish(w, o);
}

// ---- Inside the jobs ----

// One task of the array: captures its segment (or the sound) through a
// temporary name and renames it when vant-player has finished it.
int RunTask(const std::string& dir, const std::string& indexText) {
  vantCapturePlan plan;
  std::string error;
  int64_t index = 0;
  if (!vantReadPlan(Join(dir, kPlan), plan, error)) {
    Fail(error);
    return 1;
  }
  // The upper bound is the number of segments itself, not one less, since that index is the
  // sound's.
  if (!ParseInt(indexText.c_str(), 0, static_cast<int64_t>(plan.segments.size()), index)) {
    Fail("no task " + indexText + " in " + dir);
    return 1;
  }
  const size_t task = static_cast<size_t>(index);
  const bool sound = task == vantSoundTask(plan);
  // The player found on the submitting machine, or this node's own beside this program.
  if (access(plan.player.c_str(), X_OK) != 0) plan.player = vantFindProgram("vant-player");
  if (plan.player.empty()) {
    Fail("vant-player not found on this node: install the vant-player package on every node");
    return 1;
  }
  const std::string part = Join(dir, sound ? kSoundPart : vantSegmentPartFile(plan, task));
  const std::string final = Join(dir, sound ? kSound : vantSegmentFile(plan, task));
  // The frame rate is passed for the sound as well; quality, start and duration apply to segments
  // only.
  std::vector<std::string> args = {plan.player, "--capture", part, "--fps", std::to_string(plan.fps)};
  if (sound) {
    // The music does not depend on the pictures: a small size keeps the load quick.
    args.insert(args.end(), {"--size", "64x64"});
  } else if (plan.width > 0) {
    args.insert(args.end(), {"--size", std::to_string(plan.width) + "x" + std::to_string(plan.height)});
  }
  if (!sound) {
    const vantSegment& s = plan.segments[task];
    if (plan.crf >= 0) args.insert(args.end(), {"--crf", std::to_string(plan.crf)});
    args.insert(args.end(), {"--start", std::to_string(s.startMs)});
    // A negative duration means no limit: the player then runs from the start time to the end of
    // the demo.
    if (s.durationMs >= 0) args.insert(args.end(), {"--duration", std::to_string(s.durationMs)});
  }
  args.push_back(plan.demo);
  char host[256] = "?";
  // One byte less than the array, whose last byte is zero from the initialisation, so the name is
  // terminated even if it is cut.
  gethostname(host, sizeof host - 1);
  std::fprintf(stderr, "vant-capture-slurm: %s on %s\n", sound ? "the sound" : ("segment " + indexText).c_str(), host);
  std::fflush(stderr);

  // A node renders without a display, whatever the submitting desktop had.
  vantChild child;
  if (!vantStartProcess(args, {"DISPLAY", "WAYLAND_DISPLAY"}, child, error)) {
    Fail(error);
    return 1;
  }
  // The player's progress goes on to the task's log; its frame count into the
  // progress file the submitting side reads.
  const std::string progress = Join(dir, vantProgressFile(task));
  // Holds the unfinished line between two reads, which can end anywhere in the text.
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child.fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    fwrite(buffer, 1, static_cast<size_t>(n), stderr);
    fflush(stderr);
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // A carriage return ends a line as much as a line feed does, because a progress line redrawn
    // in place may send no line feed until the end.
    while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      long long done = 0;
      const size_t at = line.find("frame ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "frame %lld/", &done) == 1) {
        std::string ignored;
        // "frame 1200/3600" stores 1200. A failed write is ignored: it only leaves the display
        // behind, and the capture goes on.
        WriteFile(progress, std::to_string(done) + "\n", 0600, ignored);
      }
    }
    // Text without any line end is dropped at 64 KiB, so memory stays bounded; it has already gone
    // to the log.
    if (pending.size() > 65536) pending.clear();
  }
  const int status = vantWaitProcess(child);
  // Status 0 without a file is a failure too. Returning 1 keeps the join's afterok condition
  // unmet, so no video is made with a part missing.
  if (status != 0 || !IsFile(part)) {
    unlink(part.c_str());
    Fail(std::string(sound ? "the sound" : "segment " + indexText) + " failed: vant-player exit status " +
         std::to_string(status));
    return 1;
  }
  // The step that makes the part complete for TaskComplete. Both names are in the work folder, so
  // the file appears under its final name in one piece.
  if (rename(part.c_str(), final.c_str()) != 0) {
    Fail("cannot rename " + part + " to " + final + ": " + std::strerror(errno));
    unlink(part.c_str());
    return 1;
  }
  // The last progress line read may stop short of the last frame, so the full length is stored:
  // 7200 - 3600 = 3600 for a segment from frame 3600 to 7199.
  if (!sound)
    WriteFile(progress, std::to_string(plan.segments[task].end - plan.segments[task].first) + "\n", 0600, error);
  return 0;
}

// The join job: the segments and the sound into the video, written under a
// temporary name beside it and renamed over it when complete.
int RunJoin(const std::string& dir) {
  const std::string logPath = Join(dir, kJoinLog);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log >= 0) {
    // Submit sends Slurm's own output for this job to /dev/null, so from here on messages, those
    // of Fail included, reach the user only through this log.
    dup2(log, STDERR_FILENO);
    close(log);
  }
  vantCapturePlan plan;
  std::string error;
  if (!vantReadPlan(Join(dir, kPlan), plan, error)) {
    Fail(error);
    return 1;
  }
  vantJoinInput input;
  input.fps = plan.fps;
  input.sound = Join(dir, kSound);
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    input.segments.push_back(Join(dir, vantSegmentFile(plan, i)));
    // Each segment's expected number of frames, at the same position as its file.
    input.frames.push_back(plan.segments[i].end - plan.segments[i].first);
  }
  // Beside the video and not in the work folder, so that the later rename stays within one file
  // system and replaces an older video in one step.
  std::string pattern = Join(Parent(plan.out), "." + BaseName(plan.out) + ".part-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    Fail("cannot write beside " + plan.out + ": " + std::strerror(errno));
    return 1;
  }
  // umask can only be read by setting it, hence the second call to put it back. mkstemp makes the
  // file readable by its owner alone; with a mask of 022 the video gets 0644, like any newly
  // created file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  const std::string temp = name.data();
  std::fprintf(stderr, "vant-capture-slurm: joining %zu segments into %s\n", plan.segments.size(), plan.out.c_str());
  // The extension is passed separately because the temporary name ends in random characters and
  // does not show the format.
  if (!vantJoinSegments(input, temp, vantVideoExtension(plan.out), error)) {
    unlink(temp.c_str());
    Fail("the join failed: " + error);
    return 1;
  }
  if (rename(temp.c_str(), plan.out.c_str()) != 0) {
    Fail("cannot rename " + temp + " to " + plan.out + ": " + std::strerror(errno));
    unlink(temp.c_str());
    return 1;
  }
  std::fprintf(stderr, "vant-capture-slurm: %s holds %lld frames\n", plan.out.c_str(),
               static_cast<long long>(plan.frames));
  std::string ignored;
  if (plan.keep) {
    // Comes after the rename, so the mark is not there before the video is.
    WriteFile(Join(dir, kJoined), plan.out + "\n", 0600, ignored);
    return 0;
  }
  // Moved aside in one step first: whoever follows the jobs sees the folder
  // whole or gone, never half removed.
  const std::string aside = dir + ".removing-" + std::to_string(getpid());
  // The video is complete by now, so a failure here does not fail the job. If the rename failed,
  // the mark in the folder tells WaitForJobs of the success; if only the removal failed, the old
  // name is already gone, which it reads the same way.
  if (rename(dir.c_str(), aside.c_str()) != 0 || !RemoveWorkFolder(aside)) {
    WriteFile(Join(dir, kJoined), plan.out + "\n", 0600, ignored);
    std::fprintf(stderr, "vant-capture-slurm: cannot remove the work folder: %s\n", std::strerror(errno));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Inside the jobs: the script's arguments, never typed by a user.
  if (argc == 4 && std::string(argv[1]) == "--run-task") return RunTask(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--run-join") return RunJoin(argv[2]);
  // A closed pipe then shows up as a write error instead of ending the program. The two job modes
  // above return before this and keep the default.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  // ParseOptions has already printed the help, the version or the error. Exit status 2 is for a
  // wrong command line, 1 for a failure later on.
  const int parsed = ParseOptions(argc, argv, o);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  return o.resume.empty() ? NewCapture(o) : Resume(o);
}
