// The hostile corpus through the player itself (--batch, under a private
// TMPDIR): exit status 1 for a failed load and 0 for a sound one, the error
// log's lines on standard error, and no temporary file left, also when the
// player is interrupted or terminated while it loads or plays.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sndfile.h>

#include "tests/hostile/HostileCorpus.h"
#include "tests/hostile/HostileTestSupport.h"
#include "tests/support/SynthSound.h"
#include "tests/support/vantPlayerProcess.h"

namespace {

// Whether the player and its plugins run under AddressSanitizer, whose own
// signal handlers change how a crash ends. This file itself is built without
// instrumentation even then (tests/CMakeLists.txt), so the build says so.
#if defined(VANT_SANITIZED_BUILD)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The longest a player run may take in this harness (a sanitizer build loads
// slowly); past it the player is killed and the run fails.
constexpr int kRunLimitMs = 120000;

// Options that make a demo which loads end soon: a few frames rendered offline
// into `dir` (a demo without music would otherwise last an hour), replacing
// the frames of the case before.
std::vector<std::string> ShortCapture(const std::string& dir) {
  return {"--capture", dir, "--overwrite", "--duration", "200", "--fps", "5", "--size", "160x90"};
}

// The player on one case, under the case's TMPDIR, its standard error read as
// it comes, killed when it overruns its time.
class Player {
public:
  Player(const std::vector<std::string>& options, const std::string& archive, const std::string& tmp,
         int limitMs = kRunLimitMs)
      : deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)),
        process(Arguments(options, archive), Options(tmp)) {}

  // Reads standard error until it holds `text`, the player closes it or the
  // time is up.
  bool ReadUntil(const std::string& text) {
    const bool seen = process.WaitForOutput(text, SecondsLeft());
    err = process.Err();
    overran = !seen && SecondsLeft() == 0;
    return seen;
  }
  // Reads the rest of standard error and waits for the player to end; kills it
  // (and sets `overran`) when it has not ended in time.
  int Wait() {
    const int status = process.Wait(SecondsLeft());
    err = process.Err();
    overran = process.TimedOut();
    peakKb = process.PeakKb();
    return status;
  }
  void Signal(int signal) { kill(process.Pid(), signal); }

  std::string err;
  bool overran = false;
  long peakKb = 0;  // the player's peak resident memory, once it has ended

private:
  static std::vector<std::string> Arguments(const std::vector<std::string>& options, const std::string& archive) {
    std::vector<std::string> args = {VANT_PLAYER};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    return args;
  }
  static vantProcessOptions Options(const std::string& tmp) {
    vantProcessOptions options;
    options.tmpdir = tmp;
    return options;
  }
  int SecondsLeft() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>((left.count() + 999) / 1000) : 0;
  }

  std::chrono::steady_clock::time_point deadline;
  vantProcess process;
};

// True when the expected lines appear in `lines` in this order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : lines)
    if (at < expected.size() && HostileLineMatches(line, expected[at])) ++at;
  return at == expected.size();
}

TEST(HostilePlayerTest, EveryCaseEndsWithItsStatusMessagesAndNoTemporaryFile) {
  vantTestFolder dir;
  for (const HostileCase& c : HostileCorpus(dir.tmp)) {
    SCOPED_TRACE(c.name);
    Player player(ShortCapture(dir.root + "/capture"), dir.Put(c.name + ".zab", c.archive), dir.tmp);
    const int status = player.Wait();
    ASSERT_FALSE(player.overran) << player.err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << player.err;
    const bool fails = c.anyStageMessage || !c.log.empty();
    EXPECT_EQ(WEXITSTATUS(status), fails ? 1 : 0) << player.err;
    const std::vector<std::string> lines = vantLines(player.err);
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

TEST(HostilePlayerTest, AnInterruptWhileLoadingLeavesNoTemporaryFile) {
  vantTestFolder dir;
  const std::string archive = dir.Put(
      "slow.zab",
      HostileGoodArchive("<demo><plugin file='slow.so'/><resource loaderfuid='slow' index='0' file='x'/></demo>",
                         {{"slow.so", HostileReadFile(HostilePluginPath("test_slow"))}, {"x", "x"}}));
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    Player player({"--batch", "--windowed", "--size", "160x90"}, archive, dir.tmp);
    ASSERT_TRUE(player.ReadUntil("slow loader: loading")) << player.err;
    EXPECT_TRUE(dir.TempFiles().empty());  // the plugin was loaded from memory
    player.Signal(signal);
    const int status = player.Wait();
    EXPECT_FALSE(player.overran) << player.err;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n" << player.err;
    EXPECT_TRUE(dir.TempFiles().empty());
  }
}

// A plugin that crashes while the demo loads or plays: one line says that plugin
// code crashed, the player dies by the same signal, and no file is left. A
// plugin that throws while drawing does not stop the demo, which plays to its end.
TEST(HostilePlayerTest, PluginCodeThatCrashesOrThrowsIsNamedAndLeavesNothing) {
  vantTestFolder dir;
  const std::string archive = dir.Put(
      "faulty.zab", HostileGoodArchive("<demo><plugin file='f.so'/><resource loaderfuid='faulty' index='0' file='r'/>"
                                       "<effect index='0' name='e' effectfuid='faulty.fx'/>"
                                       "<node index='0' type='effect' effectid='0'/><node index='1' type='output'/>"
                                       "<nodeconnection index='0' source='0' target='1' targetinput='x'/></demo>",
                                       {{"f.so", HostileReadFile(HostilePluginPath("test_faulty"))}, {"r", "r"}}));
  struct Case {
    const char* fault;
    int signal;  // 0: the player exits 0
    const char* line;
  };
  const Case cases[] = {
      {"load:segv", SIGSEGV,
       "[demo] Plugin code crashed (SIGSEGV, invalid memory access) in LoadFromFile for 'r' (f.so)"},
      {"render:segv", SIGSEGV,
       "[demo] Plugin code crashed (SIGSEGV, invalid memory access) in Render of effect 0 'e' (f.so)"},
      {"init:abort", SIGABRT, "[demo] Plugin code crashed (SIGABRT, aborted) in Initialize of effect 0 'e' (f.so)"},
      {"render:throw", 0, nullptr},  // a run that plays shows no error log
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    setenv("VANT_TEST_FAULT", c.fault, 1);
    Player player(ShortCapture(dir.root + "/capture"), archive, dir.tmp);
    const int status = player.Wait();
    unsetenv("VANT_TEST_FAULT");
    ASSERT_FALSE(player.overran) << player.err;
    if (c.signal) {
      // A sanitizer build hands the fault on to the sanitizer, whose report ends the process with a status instead.
      const bool ended = WIFSIGNALED(status) ? WTERMSIG(status) == c.signal : kSanitized && WEXITSTATUS(status) != 0;
      EXPECT_TRUE(ended) << "status " << status << "\n" << player.err;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << player.err;
    }
    const std::vector<std::string> lines = vantLines(player.err);
    if (c.line) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line)), 1) << player.err;
    }
    EXPECT_TRUE(dir.TempFiles().empty());
  }
}

// Demos whose length could not be known or was out of all measure: each run
// ends (captured in full, without --duration) or is refused naming the length.
// A run that does not end is killed at the time limit and fails.
TEST(HostilePlayerTest, EveryRunEndsOrIsRefusedForItsLength) {
  vantTestFolder dir;
  const std::vector<int16_t> tone = Sine(3 * 44100, 2, 441.0, 44100);
  const std::vector<unsigned char> ogg = SynthFile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, tone);
  std::vector<unsigned char> flac = SynthFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone);
  flac[8 + 13] |= 0x0F;  // STREAMINFO's total sample count: 2^36 - 1
  for (int i = 14; i < 18; ++i) flac[8 + i] = static_cast<unsigned char>(0xFF);
  const std::string cutOgg(ogg.begin(), ogg.begin() + ogg.size() * 9 / 10);
  const std::string lyingFlac(flac.begin(), flac.end());
  const std::string threeSeconds = vantSilentWav(3 * 44100, 2);

  const std::string effect = "<plugin file='f.so'/><effect index='0' name='e' effectfuid='faulty.fx'>"
                             "<parameter name='p' type='simplespline'><clip start='START' length='1000'>"
                             "<point time='0' value='0' interpolation='linear'/>"
                             "<point time='1000' value='1' interpolation='linear'/></clip></parameter></effect>"
                             "<node index='0' type='effect' effectid='0'/><node index='1' type='output'/>"
                             "<nodeconnection index='0' source='0' target='1' targetinput='x'/>";
  auto withClipAt = [&](const std::string& start) {
    std::string body = effect;
    body.replace(body.find("START"), 5, start);
    return body;
  };
  struct Case {
    const char* name;
    std::string properties;  // attributes of <properties>
    std::string music;       // bytes of m.snd
    std::string body;
    int mostFrames;          // frames a run that plays may capture; -1: refused; 0: of no length
    std::string lengthMs;    // named in the refusal
  };
  const std::string refusal = "[demo] The demo is LENGTH ms long (its music or its parameter clips), "
                              "more than the 24 hours a demo may last";
  const std::vector<Case> cases = {
      {"offset more negative than the music is long", "musicoffset='-5000'", threeSeconds, "", 0, ""},
      {"offset below the smallest int", "musicoffset='-2147483649'", threeSeconds, "", 0, ""},
      {"offset of 1e20", "musicoffset='1e20'", threeSeconds, "", 21, ""},
      {"ogg vorbis cut short", "", cutOgg, "", 16, ""},
      {"flac claiming 2^36 samples", "", lyingFlac, "", 16, ""},
      {"a clip ending near 2^31 ms", "", threeSeconds, withClipAt("2147480000"), -1, "2147481000"},
      {"a clip ending before 0", "", threeSeconds, withClipAt("-5000"), 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = "<demo><properties music='m.snd' " + c.properties + "/>" + c.body + "</demo>";
    const std::string archive = dir.Put(
        "length.zab",
        HostileGoodArchive(xml, {{"m.snd", c.music}, {"f.so", HostileReadFile(HostilePluginPath("test_faulty"))}}));
    const std::string capture = dir.root + "/capture-" + std::to_string(&c - cases.data());
    Player player({"--capture", capture, "--fps", "5", "--size", "64x36"}, archive, dir.tmp, 60000);
    const int status = player.Wait();
    ASSERT_FALSE(player.overran) << player.err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << player.err;
    const std::vector<std::string> lines = vantLines(player.err);
    if (c.mostFrames < 0) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << player.err;
      std::string line = refusal;
      line.replace(line.find("LENGTH"), 6, c.lengthMs);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << player.err;
      EXPECT_EQ(player.err.find("Start precache..."), std::string::npos) << player.err;
    } else if (c.mostFrames == 0) {
      // Nothing to capture: a command-line error, as a --start past the end is.
      EXPECT_EQ(WEXITSTATUS(status), 2) << player.err;
      EXPECT_NE(player.err.find("Nothing to capture from --start 0: the demo is 0 ms"), std::string::npos)
          << player.err;
      EXPECT_NE(access(capture.c_str(), F_OK), 0) << "a capture folder for nothing";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << player.err;
      int frames = 0;
      for (int i = 0; access((capture + "/frame_" + (i < 10 ? "00000" : "0000") + std::to_string(i) + ".png").c_str(),
                             F_OK) == 0;
           ++i)
        ++frames;
      EXPECT_GE(frames, 1);
      EXPECT_LE(frames, c.mostFrames);
    }
  }
}

// Memory bounded by what the description honestly holds: 20,000 connections
// between the same two nodes, and a description of 257 MiB of blanks (about a
// megabyte packed), refused before it is inflated. A sanitizer build
// takes about twice the memory of a plain one; both stay far below the bound.
TEST(HostilePlayerTest, MemoryStaysBoundedByTheDescription) {
  vantTestFolder dir;
  std::string connections = "<plugin file='f.so'/><effect index='0' name='e' effectfuid='faulty.fx'/>"
                            "<node index='0' type='effect' effectid='0'/><node index='1' type='output'/>";
  for (int i = 0; i < 20000; ++i)
    connections += "<nodeconnection index='" + std::to_string(i) + "' source='0' target='1' targetinput='x'/>";
  // Packed here and dropped at once: the player is forked from this process, and
  // a child's peak resident set starts from what its parent holds at the fork,
  // so 257 MiB kept alive would count against the player's bound.
  const std::string packedBlanks = [] {
    std::string blanks = "<demo>";
    blanks.append((257u << 20) - 13, ' ');
    blanks += "</demo>";
    return HostileGoodArchive(blanks);
  }();
  const struct {
    const char* name;
    std::string archive;
    std::vector<std::string> log;  // empty: the demo plays
  } cases[] = {
      {"20,000 copies of one connection",
       HostileGoodArchive("<demo>" + connections + "</demo>", {{"f.so", HostileReadFile(HostilePluginPath("test_faulty"))}}),
       {}},
      {"257 MiB of blanks", packedBlanks,
       {"[demo] The description 'vant.xml' is 269484032 bytes, more than the 268435456 bytes a description may hold",
        "[demo] Unable to load 'vant.xml'", "[demo] Unable to load main demo XML"}},
  };
  constexpr long kBoundKb = 1024 * 1024;  // 1 GiB; the connections once took 2.2 GB
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player player(ShortCapture(dir.root + "/capture"), dir.Put("big.zab", c.archive), dir.tmp, 60000);
    const int status = player.Wait();
    ASSERT_FALSE(player.overran) << player.err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << player.err;
    EXPECT_EQ(WEXITSTATUS(status), c.log.empty() ? 0 : 1) << player.err;
    if (!c.log.empty()) {
      EXPECT_TRUE(InOrder(vantLines(player.err), c.log)) << player.err;
    }
    EXPECT_LT(player.peakKb, kBoundKb);
  }
}

// A 20-second demo (its music) with a plugin: interrupted once it plays. A
// fatal signal outside plugin code is the player's own crash, said so in one line.
TEST(HostilePlayerTest, AnInterruptWhilePlayingLeavesNoTemporaryFile) {
  vantTestFolder dir;
  const std::string wav = vantSilentWav(44100 * 20, 2);
  const std::string archive =
      dir.Put("long.zab",
              HostileGoodArchive("<demo><properties music='long.wav'/><plugin file='blob.so'/></demo>",
                                 {{"long.wav", wav}, {"blob.so", HostileReadFile(HostilePluginPath("test_blob"))}}));
  for (int signal : {SIGINT, SIGTERM, SIGKILL, SIGBUS}) {
    SCOPED_TRACE(strsignal(signal));
    Player player({"--batch", "--windowed", "--size", "160x90"}, archive, dir.tmp);
    ASSERT_TRUE(player.ReadUntil("Precache done...")) << player.err;
    EXPECT_TRUE(dir.TempFiles().empty());
    player.Signal(signal);
    const int status = player.Wait();
    EXPECT_FALSE(player.overran) << player.err;
    const bool ended = WIFSIGNALED(status) ? WTERMSIG(status) == signal
                                           : signal == SIGBUS && kSanitized && WEXITSTATUS(status) != 0;
    EXPECT_TRUE(ended) << "status " << status << "\n" << player.err;
    EXPECT_TRUE(dir.TempFiles().empty());
    const std::vector<std::string> lines = vantLines(player.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[main] The player crashed (SIGBUS, bus error)"),
              signal == SIGBUS ? 1 : 0)
        << player.err;
  }
}

}  // namespace
