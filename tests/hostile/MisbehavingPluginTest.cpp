// Plugins that misbehave on purpose (the "faulty" fixture, told what to do by
// VANT_TEST_FAULT or a file), run through the real player: every crash, exit
// and hang names its call, effect and plugin; --check always ends with its
// report line; an author's --watch session outlives a crash.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hostile/HostileCorpus.h"
#include "tests/support/vantSilentWav.h"
#include "tests/support/vantXDisplay.h"

namespace {

// Whether the player and its plugins run under AddressSanitizer, whose own
// signal handlers change how a crash ends. This file itself is built without
// instrumentation even then (tests/CMakeLists.txt), so the build says so.
#if defined(VANT_SANITIZED_BUILD)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A player process with its standard error (and output) read through pipes.
class PlayerRun {
public:
  PlayerRun(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            int limitMs = 60000)
      : deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {
    std::vector<std::string> all = {VANT_PLAYER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int err[2], out[2];
    if (pipe(err) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      for (int fd : {err[0], err[1], out[0], out[1]}) close(fd);
      for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
      execv(VANT_PLAYER, argv.data());
      _exit(127);
    }
    close(err[1]);
    close(out[1]);
    errFd = err[0];
    outFd = out[0];
  }
  ~PlayerRun() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (errFd >= 0) close(errFd);
    if (outFd >= 0) close(outFd);
  }

  // Reads until standard error holds `text` `times` times, both pipes close or the time is up.
  bool ReadUntil(const std::string& text, int times = 1) {
    while (Count(text) < times && ReadMore()) {
    }
    return Count(text) >= times;
  }
  // Reads until standard error holds a whole line that starts with `prefix`.
  bool ReadLine(const std::string& prefix) {
    for (;;) {
      const size_t at = err.find(prefix);
      if (at != std::string::npos && err.find('\n', at) != std::string::npos) return true;
      if (!ReadMore()) return false;
    }
  }
  int Wait() {
    ReadUntil(std::string(1, '\0'));
    if (overran) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
  }
  void Signal(int signal) const { kill(pid, signal); }
  long Pid() const { return pid; }
  bool Alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string err, out;
  bool overran = false;

private:
  int Count(const std::string& text) const {
    int n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  }
  bool ReadMore() {
    if (errFd < 0 && outFd < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      overran = true;
      return false;
    }
    pollfd p[2] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) > 0) {
      ReadFrom(p[0], errFd, err);
      ReadFrom(p[1], outFd, out);
    }
    return true;
  }
  static void ReadFrom(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP))) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  std::chrono::steady_clock::time_point deadline;
  pid_t pid = -1;
  int errFd = -1, outFd = -1;
  int status = -1;
};

// A folder demo around the faulty plugin: effect 3 'Orb', drawn every frame.
class Demo {
public:
  explicit Demo(const std::string& extra = "", const std::string& clip = "start='0' length='1500'") {
    char pattern[] = "/tmp/vant-misbehaving-XXXXXX";
    root = mkdtemp(pattern) ? pattern : "";
    folder = root + "/demo";
    mkdir(folder.c_str(), 0700);
    Put("f.so", HostileReadFile(HostilePluginPath("test_faulty")));
    Put("r", "r");
    Put("vant.xml", Xml(extra, clip));
  }
  ~Demo() { std::system(("rm -rf '" + root + "'").c_str()); }
  static std::string Xml(const std::string& extra, const std::string& clip) {
    return "<demo>\n<plugin file='f.so'/>\n<resource loaderfuid='faulty' index='0' file='r'/>\n"
           "<effect index='3' name='Orb' effectfuid='faulty.fx'>\n"
           "<parameter name='p' type='simplespline'><clip " +
           clip +
           "><point time='0' value='0' interpolation='linear'/></clip></parameter>\n</effect>\n"
           "<node index='0' type='effect' effectid='3'/>\n<node index='1' type='output'/>\n"
           "<nodeconnection index='0' source='0' target='1' targetinput='x'/>\n" +
           extra + "</demo>\n";
  }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string root, folder;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

int CountLine(const std::string& text, const std::string& line) {
  int n = 0;
  for (const std::string& l : Lines(text)) n += l == line;
  return n;
}

const std::vector<std::pair<std::string, std::string>> kAudio = {{"SDL_AUDIODRIVER", "dummy"}};

std::vector<std::pair<std::string, std::string>> WithFault(const std::string& fault) {
  auto env = kAudio;
  env.push_back({"VANT_TEST_FAULT", fault});
  return env;
}

const char* const kSegv = "[demo] Plugin code crashed (SIGSEGV, invalid memory access)";

// While playing or loading (a short capture): each crash or exit of plugin
// code is one line naming the call, the effect and the plugin, and ends the
// run as it would have (a crash by its signal, an exit with status 1).
TEST(MisbehavingPluginTest, CrashesAndExitsNameTheirCulprit) {
  Demo demo;
  struct Case {
    const char* fault;
    int signal;  // 0: exits with `exitStatus`
    int exitStatus;
    std::string line;
  };
  const std::string orb = " of effect 3 'Orb' (f.so)";
  const Case cases[] = {
      {"render:segv", SIGSEGV, 0, kSegv + std::string(" in Render") + orb},
      {"load:segv", SIGSEGV, 0, kSegv + std::string(" in LoadFromFile for 'r' (f.so)")},
      {"version:segv", SIGSEGV, 0, kSegv + std::string(" in GetRuntimeVersion (f.so)")},
      {"init:thread-segv", SIGSEGV, 0, kSegv + std::string(" on thread 'vant-player' started in Initialize") + orb},
      {"init:thread-overflow", SIGSEGV, 0, kSegv + std::string(" on thread 'vant-player' started in Initialize") + orb},
      {"init:exit0", 0, 1, "[demo] Plugin code ended the player (exit 0) in Initialize" + orb},
      {"render:exit7", 0, 1, "[demo] Plugin code ended the player (exit 7) in Render" + orb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    PlayerRun run(
        {"--capture", demo.root + "/capture", "--fps", "5", "--duration", "600", "--size", "64x36", demo.folder},
        WithFault(c.fault));
    const int status = run.Wait();
    ASSERT_FALSE(run.overran) << run.err;
    if (kSanitized && std::string(c.fault).find("thread") != std::string::npos) {
      // The sanitizer starts threads itself, so the player cannot note who
      // asked for one: the plugin is found by the faulting instruction alone.
      int found = 0;
      for (const std::string& l : Lines(run.err))
        found += l.compare(0, std::strlen(kSegv), kSegv) == 0 && l.find("(f.so)") != std::string::npos;
      EXPECT_EQ(found, 1) << run.err;
    } else {
      EXPECT_EQ(CountLine(run.err, c.line), 1) << run.err;
    }
    if (c.signal) {
      const bool ended = WIFSIGNALED(status) ? WTERMSIG(status) == c.signal : kSanitized && WEXITSTATUS(status) != 0;
      EXPECT_TRUE(ended) << "status " << status << "\n" << run.err;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << "status " << status << "\n" << run.err;
    }
  }
}

// An exit(0) in the middle of a capture into a video is no finished video.
TEST(MisbehavingPluginTest, AnExitDuringACaptureIsAFailure) {
  Demo demo;
  const std::string video = demo.root + "/out.mkv";
  PlayerRun run({"--capture", video, "--fps", "5", "--duration", "600", "--size", "64x36", demo.folder},
                WithFault("render:exit0"));
  const int status = run.Wait();
  ASSERT_FALSE(run.overran) << run.err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << run.err;
  struct stat info;
  EXPECT_NE(stat(video.c_str(), &info), 0) << "a video was left at " << video;
}

// A run that plays to its end says what went into the error log (a Render or
// a Release that threw), and says at its end that it logged errors; it still
// ends as played.
TEST(MisbehavingPluginTest, ErrorsLoggedWhilePlayingAreShown) {
  Demo demo;
  for (const char* call : {"render", "release"}) {
    SCOPED_TRACE(call);
    PlayerRun run({"--capture", demo.root + "/capture-" + call, "--fps", "5", "--duration", "600", "--size", "64x36",
                   demo.folder},
                  WithFault(std::string(call) + ":throw"));
    const int status = run.Wait();
    ASSERT_FALSE(run.overran) << run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << run.err;
    EXPECT_EQ(CountLine(run.err, "[demo] Plugin code threw: faulty plugin: " + std::string(call) + " gave up"), 1)
        << run.err;
    EXPECT_EQ(CountLine(run.err, "vant-player: the demo played, with errors logged while it played (above)"), 1)
        << run.err;
  }
}

// A run that fails after its lines were said as they happened (a Render that
// threw while frames were drawn, then a capture folder that cannot be cleared)
// does not say them again when the failure's log is shown.
TEST(MisbehavingPluginTest, ARunFailingAfterItsEchoSaysEachLineOnce) {
  Demo demo;
  const std::string capture = demo.root + "/capture";
  mkdir(capture.c_str(), 0700);
  // A folder where a frame of an earlier capture would be: --overwrite cannot remove it.
  mkdir((capture + "/frame_000001.png").c_str(), 0700);
  std::ofstream(capture + "/frame_000001.png/keep") << "x";
  PlayerRun run(
      {"--capture", capture, "--overwrite", "--fps", "5", "--duration", "600", "--size", "64x36", demo.folder},
      WithFault("render:throw"));
  const int status = run.Wait();
  ASSERT_FALSE(run.overran) << run.err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << run.err;
  for (const std::string& line :
       {std::string("[demo] Plugin code threw: faulty plugin: render gave up"),
        "[main] Unable to remove '" + capture + "/frame_000001.png' of an earlier capture: Is a directory"}) {
    EXPECT_EQ(CountLine(run.err, line), 1) << line << "\n" << run.err;
  }
}

// Playing refuses a demo whose clip ends past the 32-bit range of times, as
// it refuses one of 25 hours, instead of playing it as 2 s long.
TEST(MisbehavingPluginTest, ADemoPastADayIsRefusedToPlay) {
  for (const char* clip : {"start='2147483000' length='1000'", "start='89999000' length='1000'"}) {
    SCOPED_TRACE(clip);
    Demo demo("", clip);
    PlayerRun run({"--capture", demo.root + "/capture", "--fps", "5", "--size", "64x36", demo.folder}, kAudio);
    const int status = run.Wait();
    ASSERT_FALSE(run.overran) << run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << run.err;
    EXPECT_NE(run.err.find("more than the 24 hours a demo may last"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Start precache..."), std::string::npos) << run.err;
  }
}

// --check ends, whatever the plugin does, with the culprit named and the
// report line; and it names what playing would refuse, and the typos behind
// a failure, each with its line.
TEST(MisbehavingPluginTest, CheckAlwaysEndsWithItsReport) {
  struct Case {
    const char* name;
    std::string fault;
    std::string extra;  // more elements of the description
    std::string clip;
    std::vector<std::string> lines;  // on standard error, in this order
    std::string report;
  };
  const std::string orb = " of effect 3 'Orb' (f.so)";
  const std::string tooLong = " ms long (its music or its parameter clips), more than the 24 hours a demo may last";
  const std::string clip = "start='0' length='1500'";
  const std::vector<Case> cases = {
      {"exit(0) in Initialize",
       "init:exit0",
       "",
       clip,
       {"[demo] Plugin code ended the player (exit 0) in Initialize" + orb},
       "0 warnings, 1 error"},
      {"exit(7) in Initialize",
       "init:exit7",
       "",
       clip,
       {"[demo] Plugin code ended the player (exit 7) in Initialize" + orb},
       "0 warnings, 1 error"},
      {"a hang in Initialize",
       "init:hang",
       "",
       clip,
       {"[demo] Plugin code did not return within 1 s in Initialize" + orb},
       "0 warnings, 1 error"},
      {"a crash in Initialize",
       "init:segv",
       "",
       clip,
       {kSegv + std::string(" in Initialize") + orb},
       "0 warnings, 1 error"},
      {"a clip ending past 2^31 ms",
       "",
       "",
       "start='2147483000' length='1000'",
       {"[demo] The demo is 2147484000" + tooLong},
       "0 warnings, 1 error"},
      {"25 hours",
       "",
       "",
       "start='89999000' length='1000'",
       {"[demo] The demo is 90000000" + tooLong},
       "0 warnings, 1 error"},
      {"23 days of music offset",
       "",
       "<properties music='m.wav' musicoffset='1987200000'/>\n",
       clip,
       {"[demo] The demo is 1987200100" + tooLong},
       "0 warnings, 1 error"},
      {"typos behind a failure",
       "finalize:throw",
       "<node index='2' type='resource' resourceid='0'/>\n"
       "<nodeconnection index='1' source='2' target='0' targetinput='imag'/>\n",
       clip,
       {"vant.xml:4: error: [demo] Resource finalization for effect failed: 'Orb'",
        "vant.xml:5: warning: effect 'Orb' declares no parameter 'pp' (did you mean 'p'?); the element is ignored",
        "vant.xml:11: warning: effect 'Orb' declares no input 'imag' (did you mean 'image'?)",
        "[demo] Unable to load initialize demo node graph"},
       "2 warnings, 3 errors"},
      {"a resource that fails to load",
       "load:throw",
       "",
       clip,
       {"vant.xml:3: error: [demo] Plugin code threw: faulty plugin: load gave up",
        "vant.xml:3: error: [demo] Initial resource loading for plugin failed: 'r'",
        "[demo] Unable to load demo resources"},
       "0 warnings, 3 errors"},
      {"an effect-id typo",
       "",
       "",
       clip,
       {"vant.xml:4: error: [demo] No effect loader is registered as 'faulty.fz'; did you mean 'faulty.fx'?"},
       "0 warnings, 3 errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demo demo(c.extra, c.clip);
    std::string xml = Demo::Xml(c.extra, c.clip);
    if (std::string(c.name) == "typos behind a failure") xml.replace(xml.find("name='p'"), 8, "name='pp'");
    if (std::string(c.name) == "an effect-id typo") xml.replace(xml.find("faulty.fx"), 9, "faulty.fz");
    demo.Put("vant.xml", xml);
    demo.Put("m.wav", vantSilentWav(4410, 2));  // 0.1 s
    PlayerRun run({"--check", "--check-timeout", "1", demo.folder}, c.fault.empty() ? kAudio : WithFault(c.fault));
    const int status = run.Wait();
    ASSERT_FALSE(run.overran) << run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << run.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = run.err.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << "no '" << line << "' after offset " << at << " in\n" << run.err;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(run.out, c.report + "\n") << run.err;
  }
}

// Under --watch, a plugin that segfaults while the demo plays ends that demo,
// not the session: the crash line is said, the window opens again where the
// author had moved it, and once the plugin is mended and the folder changes,
// the demo plays again from where it was. A reload is refused what a start is
// refused (a demo of 23 days), and the session goes on.
TEST(MisbehavingPluginTest, AWatchSessionOutlivesACrash) {
  Demo demo("", "start='0' length='60000'");
  const std::string faultFile = demo.root + "/fault";
  std::ofstream(faultFile) << "none\n";
  auto env = kAudio;
  env.push_back({"VANT_TEST_FAULT_FILE", faultFile});
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  PlayerRun run({"--no-setup", "--windowed", "--size", "96x54", "--watch", demo.folder}, env, 90000);
  ASSERT_TRUE(run.ReadUntil("Precache done...")) << run.err;
  const unsigned long first = x.WaitForWindow("quibar demo studio", run.Pid(), 10);
  ASSERT_NE(first, 0u);
  // Away from where a window opens by default (centred): Xvfb has no window
  // manager, so the new window stays where it is asked to open.
  ASSERT_TRUE(x.Move(first, 211, 137));
  int movedX = -1, movedY = -1;
  ASSERT_TRUE(x.Position(first, &movedX, &movedY));
  ASSERT_EQ(movedX, 211);
  ASSERT_EQ(movedY, 137);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  std::ofstream(faultFile) << "render:segv\n";
  ASSERT_TRUE(run.ReadUntil("vant-player: the demo crashed; the next change reloads it")) << run.err;
  EXPECT_EQ(CountLine(run.err, kSegv + std::string(" in Render of effect 3 'Orb' (f.so)")), 1) << run.err;
  EXPECT_TRUE(run.Alive());
  // The new child's window (X may give it the id the crashed one's had).
  const long crashed = x.OwnerPid(first);
  unsigned long reopened = 0;
  for (int i = 0; i < 100 && !reopened; ++i) {
    for (unsigned long w : x.FindWindows("quibar demo studio", run.Pid()))
      if (x.OwnerPid(w) != crashed) reopened = w;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(reopened, 0u) << run.err;
  int againX = -1, againY = -1;
  ASSERT_TRUE(x.Position(reopened, &againX, &againY));
  EXPECT_EQ(againX, movedX);
  EXPECT_EQ(againY, movedY);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::ofstream(faultFile) << "none\n";
  demo.Put("vant.xml", Demo::Xml("", "start='0' length='60000'"));
  const std::string again = "vant-player: playing again from ";
  ASSERT_TRUE(run.ReadLine(again)) << run.err;
  const std::string when = run.err.substr(run.err.find(again) + again.size(), 9);
  EXPECT_NE(when, "00:00.000") << run.err;  // the time it crashed at, not the start
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(run.Alive()) << run.err;

  demo.Put("vant.xml", Demo::Xml("", "start='1987200000' length='60000'"));
  ASSERT_TRUE(run.ReadUntil("vant-player: the reload failed; the last good demo plays on")) << run.err;
  EXPECT_EQ(CountLine(run.err,
                      "[demo] The demo is 1987260000 ms long (its music or its parameter clips), more than "
                      "the 24 hours a demo may last"),
            1)
      << run.err;
  EXPECT_TRUE(run.Alive()) << run.err;
  run.Signal(SIGTERM);
  const int status = run.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << "\n" << run.err;
}

// Escape while a demo loads ends the run as cancelled, long before the load
// would have ended (50 resources of 200 ms each: 10 s).
TEST(MisbehavingPluginTest, EscapeDuringLoadingCancels) {
  std::string resources;
  for (int i = 1; i <= 50; ++i)
    resources += "<resource loaderfuid='faulty' index='" + std::to_string(i) + "' file='r'/>\n";
  Demo demo(resources);
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  PlayerRun run({"--no-setup", "--windowed", "--size", "96x54", demo.folder}, WithFault("load:slow"));
  const unsigned long window = x.WaitForWindow("quibar demo studio", run.Pid(), 30);
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(x.PressKey(window, 0xff1b));  // Escape
  const int status = run.Wait();
  const auto took = std::chrono::steady_clock::now() - pressed;
  ASSERT_FALSE(run.overran) << run.err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status << "\n" << run.err;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000) << run.err;
}

}  // namespace
