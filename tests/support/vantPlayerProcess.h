// Support for tests that run the real player program: a private folder with a
// TMPDIR of its own, a child process whose standard error is read through a pipe
// and which is killed when it overruns its bound, archives and music made at
// test time, and the text helpers the checks need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/vantTestFolder.h"

struct vantProcessOptions {
  std::string folder;                  // current directory of the child
  std::string tmpdir;                  // its TMPDIR (unset: left as it is)
  std::vector<std::string> setEnv;     // "NAME=value" pairs to set
  std::vector<std::string> unsetEnv;   // names to remove
  bool mergeOutput = false;            // standard output into the pipe of standard error, as 2>&1
};

// One child process, stdin and stdout on /dev/null (or stdout with stderr),
// stderr read by the test. It
// runs in a process group of its own, so a timeout kills its helpers as well.
class vantProcess {
public:
  vantProcess(const std::vector<std::string>& argv, const vantProcessOptions& options);
  // Kills the group when the child is still running.
  ~vantProcess();
  vantProcess(const vantProcess&) = delete;
  vantProcess& operator=(const vantProcess&) = delete;

  // Reads standard error until it holds `text`, the child closes it, or
  // `seconds` pass; true when the text was seen.
  bool WaitForOutput(const std::string& text, int seconds);
  // Reads what standard error brings for `ms` (less once it is closed).
  void ReadFor(int ms);
  // Reads the rest of standard error and waits for the child to end. After
  // `seconds` the group is killed and TimedOut() becomes true. Returns the raw
  // wait status.
  int Wait(int seconds);

  // True while the child has not ended (reaps it when it has).
  bool Running();
  bool TimedOut() const { return timedOut; }
  pid_t Pid() const { return pid; }
  // The child's peak resident memory in KiB, once it has ended.
  long PeakKb() const { return peakKb; }
  // Standard error read so far.
  const std::string& Err() const { return err; }

private:
  // Reads what is waiting, for at most `ms`; false once the pipe is closed.
  bool ReadSome(int ms);
  void Kill();

  pid_t pid = -1;
  int fd = -1;
  bool ended = false;
  bool timedOut = false;
  int status = -1;
  long peakKb = 0;
  std::string err;
};

// The exit code of a raw wait status, -1 when the child did not exit normally.
int vantExitCode(int status);

// The lines of `text` without their line ends.
std::vector<std::string> vantLines(const std::string& text);
// The lines that begin with an area tag ("[demo] ...", "[sound] ...").
std::vector<std::string> vantTaggedLines(const std::string& text);

// The names in the folder at `path`, sorted, without those starting with a dot.
std::vector<std::string> vantFolderEntries(const std::string& path);

// "frame_NNNNNN.png", the name of capture frame `i`.
std::string vantFrameName(int i);
// The 16-bit samples of a capture's audio.wav (a canonical 44-byte PCM header,
// then the data); false unless it is 44,100 Hz 16-bit stereo with sizes that agree.
bool vantReadWav(const std::string& bytes, std::vector<int16_t>& samples);

// An archive of the given (stored name, bytes) entries, as the player reads it.
std::string vantMakeArchive(const std::vector<std::pair<std::string, std::string>>& entries);

// The sample value of frame `i`, channel `c` of the test music: never zero, and
// different from frame to frame and between the channels.
int16_t vantTestMusicSample(int64_t i, int c);
// A 16-bit stereo 44,100 Hz WAV file of `frames` frames of vantTestMusicSample
// (SynthWav).
std::string vantMakeTestMusic(int64_t frames);

// The player built with this tree.
const char* vantPlayerPath();
