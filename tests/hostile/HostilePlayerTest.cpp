// The hostile corpus through the player itself (--batch, under a private
// TMPDIR): exit status 1 for a failed load and 0 for a sound one, the error
// log's lines on standard error, and no temporary file left, also when the
// player is interrupted or terminated while it loads or plays.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/hostile/HostileCorpus.h"
#include "tests/hostile/HostileTestSupport.h"

namespace {

// The longest a player run may take in this harness (a sanitizer build loads
// slowly); past it the player is killed and the run fails.
constexpr int kRunLimitMs = 120000;

// Options that make a demo which loads end soon: a few frames rendered offline
// into `dir` (a demo without music would otherwise last an hour).
std::vector<std::string> ShortCapture(const std::string& dir) {
  return {"--capture", dir, "--duration", "200", "--fps", "5", "--size", "160x90"};
}

// A running player whose standard error is read through a pipe, ended by force
// when it overruns its time.
class Player {
public:
  Player(const std::vector<std::string>& options, const std::string& archive, const std::string& tmp)
      : deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs)) {
    std::vector<std::string> args = {VANT_PLAYER};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    int err[2];
    if (pipe(err) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      close(err[0]);
      close(err[1]);
      setenv("TMPDIR", tmp.c_str(), 1);
      execv(VANT_PLAYER, argv.data());
      _exit(127);
    }
    close(err[1]);
    fd = err[0];
  }
  ~Player() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (fd >= 0) close(fd);
  }

  // Reads standard error until it holds `text`, the player closes it or the
  // time is up.
  bool ReadUntil(const std::string& text) {
    char buffer[4096];
    while (fd >= 0 && err.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        overran = true;
        break;
      }
      pollfd p = {fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;  // the deadline check above ends the loop
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      err.append(buffer, static_cast<size_t>(n));
    }
    return err.find(text) != std::string::npos;
  }
  // Reads the rest of standard error and waits for the player to end; kills it
  // (and sets `overran`) when it has not ended in time.
  int Wait() {
    ReadUntil(std::string(1, '\0'));
    if (overran) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
  }
  void Signal(int signal) const { kill(pid, signal); }

  std::string err;
  bool overran = false;

private:
  std::chrono::steady_clock::time_point deadline;
  pid_t pid = -1;
  int fd = -1;
  int status = -1;
};

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// True when the expected lines appear in `lines` in this order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : lines)
    if (at < expected.size() && HostileLineMatches(line, expected[at])) ++at;
  return at == expected.size();
}

TEST(HostilePlayerTest, EveryCaseEndsWithItsStatusMessagesAndNoTemporaryFile) {
  HostileTempDir dir;
  for (const HostileCase& c : HostileCorpus(dir.tmp)) {
    SCOPED_TRACE(c.name);
    Player player(ShortCapture(dir.root + "/capture"), dir.Write(c.name + ".zab", c.archive), dir.tmp);
    const int status = player.Wait();
    ASSERT_FALSE(player.overran) << player.err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << player.err;
    const bool fails = c.anyStageMessage || !c.log.empty();
    EXPECT_EQ(WEXITSTATUS(status), fails ? 1 : 0) << player.err;
    const std::vector<std::string> lines = Lines(player.err);
    if (c.anyStageMessage) {
      const std::vector<std::string>& stages = HostileStageMessages();
      bool found = false;
      for (const std::string& line : lines) found = found || std::find(stages.begin(), stages.end(), line) != stages.end();
      EXPECT_TRUE(found) << player.err;
    } else {
      EXPECT_TRUE(InOrder(lines, c.log)) << player.err;
    }
    EXPECT_TRUE(dir.TempFiles().empty());
  }
}

// A stereo 16-bit WAV of `seconds` of silence at 44100 Hz.
std::string SilentWav(int seconds) {
  const int frames = 44100 * seconds;
  std::string wav = "RIFF....WAVEfmt ";
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  };
  put32(wav, 16);
  wav += std::string("\x01\x00\x02\x00", 4);
  put32(wav, 44100);
  put32(wav, 44100 * 4);
  wav += std::string("\x04\x00\x10\x00", 4);
  wav += "data";
  put32(wav, static_cast<uint32_t>(frames * 4));
  wav += std::string(static_cast<size_t>(frames) * 4, '\0');
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(riff >> (8 * i));
  return wav;
}

// SIGINT or SIGTERM while a plugin is loaded, during loading (a loader that takes
// its time) or once a 20-second demo plays: the player ends by the signal and its
// plugin's temporary file is gone.
TEST(HostilePlayerTest, AnInterruptWhileLoadingOrPlayingLeavesNoTemporaryFile) {
  HostileTempDir dir;
  struct Case {
    const char* name;
    std::string archive;
    const char* reached;  // the line of standard error the signal waits for
  };
  const Case cases[] = {
      {"while loading",
       dir.Write("slow.zab",
                 HostileGoodArchive("<demo><plugin file='slow.so'/><resource loaderfuid='slow' index='0' file='x'/></demo>",
                                    {{"slow.so", HostileReadFile(HostilePluginPath("test_slow"))}, {"x", "x"}})),
       "slow loader: loading"},
      {"while playing",
       dir.Write("long.zab",
                 HostileGoodArchive("<demo><properties music='long.wav'/><plugin file='blob.so'/></demo>",
                                    {{"long.wav", SilentWav(20)},
                                     {"blob.so", HostileReadFile(HostilePluginPath("test_blob"))}})),
       "Precache done..."},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signal));
      Player player({"--batch", "--windowed", "--size", "160x90"}, c.archive, dir.tmp);
      ASSERT_TRUE(player.ReadUntil(c.reached)) << player.err;
      EXPECT_EQ(dir.TempFiles().size(), 1u);
      player.Signal(signal);
      const int status = player.Wait();
      EXPECT_FALSE(player.overran) << player.err;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n" << player.err;
      EXPECT_TRUE(dir.TempFiles().empty());
    }
  }
}

}  // namespace
