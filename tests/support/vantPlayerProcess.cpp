/*
 * Runs a program in its own process group, collects its output through a pipe and stops it when
 * time runs out. ReadSome is the one place that reads the pipe; ReadFor, WaitForOutput and Wait
 * call it repeatedly against a deadline and share the text gathered in `err`. The exit status is
 * collected once and then kept. The free functions prepare input for such runs, such as archives
 * and music, and take apart what comes out: exit codes, lines and WAV data.
 */
#include "tests/support/vantPlayerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/kelZABWriter.h"
#include "tests/support/SynthSound.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as waiting forever.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Sorted because readdir promises no order. Names starting with a dot are left out, and a folder
// that cannot be opened gives an empty list.
std::vector<std::string> vantFolderEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- vantProcess ----

vantProcess::vantProcess(const std::vector<std::string>& argv, const vantProcessOptions& options) {
  if (argv.empty()) return;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  std::vector<char*> args;
  // The pointers borrow the strings in `argv`; execv needs the null entry at the end.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid = fork();
  if (pid == 0) {
    // The child leads a new group, so Kill also reaches processes it starts that stay in the
    // group.
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    // Unless mergeOutput is set, standard output is discarded and only standard error reaches the
    // pipe.
    dup2(options.mergeOutput ? pipeFds[1] : null, 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Runs before execv, so a relative program path is resolved from the new folder. _exit keeps
    // the forked copy from running the parent's exit handlers.
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
    // Unsetting comes before setting, so a name in both lists ends up set.
    for (const std::string& name : options.unsetEnv) unsetenv(name.c_str());
    for (const std::string& pair : options.setEnv) {
      // Splits at the first '=': "A=b=c" sets A to "b=c". Entries without '=' are skipped.
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    execv(args[0], args.data());
    // Reached only if execv failed.
    _exit(127);
  }
  // If the parent kept the write end open, reading would never see end of file.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return;
  }
  // Also from here, so that a kill right after the fork reaches the group.
  setpgid(pid, pid);
  fd = pipeFds[0];
}

vantProcess::~vantProcess() {
  if (Running()) {
    Kill();
    // Reaps the killed child so that no zombie remains.
    waitpid(pid, &status, 0);
  }
  if (fd >= 0) close(fd);
}

bool vantProcess::Running() {
  if (pid <= 0 || ended) return false;
  // A successful waitpid reaps the child, so `ended` must be set to prevent a second wait on the
  // same pid.
  if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
  return !ended;
}

void vantProcess::Kill() {
  // A negative pid addresses the whole process group.
  if (pid > 0) kill(-pid, SIGKILL);
}

// False means the pipe is finished. True also covers a timeout with nothing read, so callers must
// check their own deadline.
bool vantProcess::ReadSome(int ms) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, ms);
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    close(fd);
    fd = -1;
    return false;
  }
  err.append(buffer, static_cast<size_t>(n));
  return true;
}

void vantProcess::ReadFor(int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (MsLeft(deadline) > 0)
    if (!ReadSome(MsLeft(deadline))) break;
}

// Searches everything gathered so far, so text that arrived before the call counts too.
bool vantProcess::WaitForOutput(const std::string& text, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (err.find(text) == std::string::npos && MsLeft(deadline) > 0)
    if (!ReadSome(MsLeft(deadline))) break;
  return err.find(text) != std::string::npos;
}

// Returns the raw wait status, to be decoded with vantExitCode, or -1 if no process was started.
int vantProcess::Wait(int seconds) {
  if (pid <= 0) return -1;
  if (ended) return status;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  // Standard error closes when the player (and whatever it started) ends.
  while (fd >= 0 && MsLeft(deadline) > 0) ReadSome(std::min(MsLeft(deadline), 200));
  rusage usage{};
  // The pipe can close before the process has ended, so its end is polled for every 20 ms.
  while (MsLeft(deadline) > 0) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      ended = true;
      peakKb = usage.ru_maxrss;
      return status;
    }
    usleep(20000);
  }
  // The kill comes before the blocking wait, which would otherwise last as long as the program
  // does.
  timedOut = true;
  Kill();
  wait4(pid, &status, 0, &usage);
  ended = true;
  peakKb = usage.ru_maxrss;
  while (fd >= 0 && ReadSome(0)) {
  }
  return status;
}

// ---- Text and files ----

int vantExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Blank lines are kept, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> vantLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> vantTaggedLines(const std::string& text) {
  std::vector<std::string> tagged;
  for (const std::string& line : vantLines(text))
    if (!line.empty() && line[0] == '[') tagged.push_back(line);
  return tagged;
}

std::string vantFrameName(int i) {
  char name[32];
  // Zero padding makes name order match frame order up to 999999; frame 42 is frame_000042.png.
  std::snprintf(name, sizeof name, "frame_%06d.png", i);
  return name;
}

// Accepts only the plain 44-byte header followed directly by 16-bit stereo PCM at 44100 Hz; files
// with extra chunks are refused.
bool vantReadWav(const std::string& bytes, std::vector<int16_t>& samples) {
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  auto le16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0)
    return false;
  if (le16(20) != 1 || le16(22) != 2 || le32(24) != 44100 || le16(34) != 16) return false;
  const uint32_t size = le32(40);
  // Both sizes must match the file exactly: one stereo frame has data size 4, file size 48 and
  // RIFF size 40.
  if (size != bytes.size() - 44 || le32(4) != bytes.size() - 8) return false;
  samples.resize(size / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return true;
}

std::string vantMakeArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
  kelZABWriter writer;
  for (const auto& entry : entries)
    if (!writer.AddEntry(entry.first, entry.second.data(), entry.second.size())) return {};
  // mkstemp creates the file and so reserves the name; the writer then opens it by path. Any
  // failure gives an empty string.
  char path[] = "/tmp/vant-e2e-archive-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return {};
  close(file);
  std::string bytes;
  if (writer.Write(path)) bytes = vantReadFile(path);
  unlink(path);
  return bytes;
}

int16_t vantTestMusicSample(int64_t i, int c) {
  // Stays within 1000 to 3999 for non-negative `i`, so silence and swapped channels are
  // detectable. Frame 100 gives 3700 % 3000 = 700, so 1700 left and -1700 right.
  const int v = 1000 + static_cast<int>((i * 37) % 3000);
  return static_cast<int16_t>(c == 0 ? v : -v);
}

std::string vantMakeTestMusic(int64_t frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) samples[static_cast<size_t>(2 * i + c)] = vantTestMusicSample(i, c);
  const std::vector<unsigned char> wav = SynthWav(44100, 2, samples);
  return std::string(wav.begin(), wav.end());
}

const char* vantPlayerPath() { return VANT_PLAYER; }
