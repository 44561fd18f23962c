// The author's loop through the real player under X: an unpacked folder plays
// as its packed archive does, --start, pause, seeks by key and by the overlay's
// timeline, loop marks, and --watch reloading a changed description (and
// keeping the last good demo when the change is broken). The probe effect's
// colour tells the drawn time (red = 255 t / span), its log line the exact
// time; the overlay is off whenever a picture is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

constexpr unsigned long kSpace = 0x20;
constexpr unsigned long kKeyL = 0x6c;
constexpr unsigned long kLeft = 0xff51;
constexpr unsigned long kRight = 0xff53;
constexpr unsigned long kHome = 0xff50;
constexpr unsigned long kTab = 0xff09;
constexpr unsigned long kEscape = 0xff1b;
constexpr unsigned long kF5 = 0xffc2;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kMusicMs = 12000;

// A probe demo whose t follows the demo time over its whole length, 12 s of
// test music, and whose colour divides t by `span`.
std::string Description(int span) {
  vantProbeDemo demo;
  demo.span = kMusicMs;
  std::string xml = vantProbeDescription(demo);
  const std::string from = "<static value='" + std::to_string(kMusicMs) + "'/>";
  xml.replace(xml.find(from), from.size(), "<static value='" + std::to_string(span) + "'/>");
  return xml;
}

std::vector<std::pair<std::string, std::string>> Entries(int span) {
  return {{"vant.xml", Description(span)},
          {"probe.so", vantReadFile(VANT_PROBE_PLUGIN)},
          {"song.wav", vantMakeTestMusic(kMusicMs * 441 / 10)}};
}

// The entries as an unpacked folder `work/name`; returns its path.
std::string WriteFolder(const vantTestFolder& folder, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string dir = folder.work + "/" + name;
  EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const auto& entry : entries) folder.Write(name + "/" + entry.first, entry.second);
  return dir;
}

uint32_t Red(int64_t t, int span) {
  const double share = std::min(1.0, std::max(0.0, static_cast<double>(t) / span));
  return static_cast<uint32_t>(std::lround(255.0 * share));
}

// One player with a user at the keyboard.
class Session {
public:
  Session(const std::vector<std::string>& args, const vantTestFolder& folder, const std::vector<std::string>& env = {})
      : player(Argv(args), Options(folder, env)) {}

  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vantPlayerPath(), "--no-setup", "--windowed", "--size",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  static vantProcessOptions Options(const vantTestFolder& folder, const std::vector<std::string>& env) {
    vantProcessOptions options = vantPlayerOptions(folder);
    for (const std::string& pair : env) {
      const std::string name = pair.substr(0, pair.find('='));
      auto& env = options.setEnv;
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; }),
                env.end());
      options.setEnv.push_back(pair);
    }
    return options;
  }

  // Waits for the main loop and the window; false (with the log) when neither comes.
  bool Start() {
    if (!player.WaitForOutput("Precache done...", kPlayerBoundSeconds)) return false;
    window = x.WaitForWindow(kVantPlayerTitle, player.Pid(), 30);
    return window != 0 && WaitFor([&] { return !Times().empty(); });
  }

  // Reads the log until `done` holds, for at most `seconds`.
  template <class F>
  bool WaitFor(F done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (!player.Running()) return done();
      player.ReadFor(50);
    }
    return done();
  }
  // Lets the log run for `ms`.
  void Run(int ms) { player.ReadFor(ms); }

  std::vector<long> Times() const { return vantLoopTimes(player.Err()); }
  size_t Count() const { return Times().size(); }
  long Last() const {
    const std::vector<long> t = Times();
    return t.empty() ? -1 : t.back();
  }
  // The main loop's times logged after the first `from` of them.
  std::vector<long> Since(size_t from) const {
    const std::vector<long> t = Times();
    return std::vector<long>(t.begin() + static_cast<long>(std::min(from, t.size())), t.end());
  }

  // Presses a key and waits until two more frames have been drawn, so the
  // key has been acted on.
  void Press(unsigned long key, bool shift = false) {
    const size_t before = Count();
    ASSERT_TRUE(shift ? x.PressShiftedKey(window, key) : x.PressKey(window, key));
    ASSERT_TRUE(WaitFor([&] { return Count() >= before + 3; })) << player.Err();
  }
  std::vector<uint32_t> Picture() {
    int w = 0, h = 0;
    return x.Grab(window, &w, &h);
  }
  uint32_t CentreRed() {
    const std::vector<uint32_t> p = Picture();
    return p.size() == static_cast<size_t>(kWidth * kHeight) ? (p[kWidth * (kHeight / 2) + kWidth / 2] >> 16) & 0xFF
                                                             : 0x100;
  }
  // Quits with Escape: exit status 0.
  void Quit() {
    ASSERT_TRUE(x.PressKey(window, kEscape));
    const int status = player.Wait(kPlayerBoundSeconds);
    EXPECT_FALSE(player.TimedOut()) << player.Err();
    EXPECT_EQ(vantExitCode(status), 0) << player.Err();
  }

  vantXDisplay x;
  vantProcess player;
  unsigned long window = 0;
};

// A folder laid out as pack lays out an archive captures, frame for frame and
// sample for sample, what the packed archive captures.
TEST(AuthorLoop, AFolderCapturesAsItsPackedArchive) {
  vantTestFolder folder;
  const auto entries = Entries(10000);
  const std::string archive = folder.Write("probe.zab", vantMakeArchive(entries));
  const std::string dir = WriteFolder(folder, "probe", entries);
  std::vector<std::string> captures;
  for (const std::string& source : {archive, dir}) {
    const std::string out = folder.work + "/capture" + std::to_string(captures.size());
    vantProcess player({vantPlayerPath(), "--size", "64x36", "--capture", out, "--fps", "10", "--duration", "600",
                        source},
                       vantPlayerOptions(folder));
    const int status = player.Wait(kPlayerBoundSeconds);
    ASSERT_EQ(vantExitCode(status), 0) << source << "\n" << player.Err();
    std::string all;
    for (int i = 0; i < 6; ++i) {
      const std::string frame = vantReadFile(out + "/" + vantFrameName(i));
      ASSERT_FALSE(frame.empty()) << source << " frame " << i;
      all += frame;
    }
    const std::string audio = vantReadFile(out + "/audio.wav");
    ASSERT_GT(audio.size(), 44u);
    captures.push_back(all + audio);
  }
  EXPECT_TRUE(captures[0] == captures[1]) << "the folder's capture differs from the archive's";
}

// --start begins the main loop at the time asked, and the clock runs on from it.
TEST(AuthorLoop, StartBeginsAtTheTimeAsked) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string archive = folder.Write("probe.zab", vantMakeArchive(Entries(10000)));
  Session s({"--start", "6000", archive}, folder);
  ASSERT_TRUE(s.Start()) << s.player.Err();
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= 6300; })) << s.player.Err();
  const std::vector<long> times = s.Times();
  EXPECT_GE(times.front(), 6000);
  EXPECT_LT(times.front(), 6300) << "the first frame is not at the start time";
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  s.Quit();
}

// F5 loads a rewritten archive anew, without --watch, and carries on at the
// same (paused) time.
TEST(AuthorLoop, F5ReloadsTheArchive) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string archive = folder.Write("probe.zab", vantMakeArchive(Entries(kMusicMs)));
  Session s({"--start", "3000", archive}, folder);
  ASSERT_TRUE(s.Start()) << s.player.Err();
  s.Press(kSpace);
  const long held = s.Last();
  s.Run(200);
  EXPECT_NEAR(static_cast<int>(s.CentreRed()), static_cast<int>(Red(held, kMusicMs)), 1);
  folder.Write("probe.zab", vantMakeArchive(Entries(6000)));
  s.Run(500);
  EXPECT_EQ(s.player.Err().find("reloading"), std::string::npos) << "reloaded without --watch or F5";
  s.Press(kF5);
  const uint32_t wanted = Red(held, 6000);
  ASSERT_TRUE(s.WaitFor([&] { return s.CentreRed() == wanted; }, 20)) << "F5 did not reload\n" << s.player.Err();
  // The reload shows its frame at the held time first, then sweeps the demo
  // (the probe logs those times too) before the loop draws on: the held time
  // comes back once the sweep is done.
  EXPECT_TRUE(s.WaitFor([&] { return s.Last() == held; }, 20)) << "the reload did not carry on at " << held;
  s.Quit();
}

// Space holds the picture and the clock while frames go on being drawn; seeks
// by key land on the time asked, in the log and in the picture; the music seeks
// with them, to the sample; L marks a loop that the clock then stays in.
TEST(AuthorLoop, PauseSeekAndLoopByKey) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string archive = folder.Write("probe.zab", vantMakeArchive(Entries(kMusicMs)));
  const std::string heard = folder.root + "/heard.raw";
  Session s({archive}, folder, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + heard});
  ASSERT_TRUE(s.Start()) << s.player.Err();
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= 1500; })) << s.player.Err();

  // Unpaused, two pictures a second apart differ.
  const std::vector<uint32_t> running = s.Picture();
  s.Run(1000);
  EXPECT_NE(s.Picture(), running);

  s.Press(kSpace);
  const long held = s.Last();
  const size_t pausedAt = s.Count();
  const std::vector<uint32_t> first = s.Picture();
  s.Run(1000);
  EXPECT_EQ(s.Picture(), first) << "the paused picture changed";
  const std::vector<long> whilePaused = s.Since(pausedAt);
  EXPECT_GE(whilePaused.size(), 2u) << "frames stopped being drawn while paused";
  for (long t : whilePaused) ASSERT_EQ(t, held);

  // Seeks while paused land exactly, and the picture shows the time.
  const struct {
    unsigned long key;
    bool shift;
    long expected;
  } seeks[] = {{kRight, false, held + 1000}, {kLeft, false, held}, {kHome, false, 0},
               {kRight, true, 10000},        {kLeft, true, 0},       {kRight, false, 1000}};
  for (const auto& seek : seeks) {
    SCOPED_TRACE(testing::Message() << "key " << std::hex << seek.key << (seek.shift ? " with shift" : ""));
    s.Press(seek.key, seek.shift);
    EXPECT_EQ(s.Last(), seek.expected);
    s.Run(300);
    EXPECT_NEAR(static_cast<int>(s.CentreRed()), static_cast<int>(Red(seek.expected, kMusicMs)), 1);
  }

  // Resumed from 1000 ms: the first music heard after the pause (the test music
  // is never silent) is frame 44100 on, to the sample.
  const size_t resumedAt = s.Count();
  const size_t heardBefore = vantReadFile(heard).size() / 4 * 4;  // the music before the pause, then silence
  s.Press(kSpace);
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= 1600; })) << s.player.Err();
  const std::vector<long> after = s.Since(resumedAt);
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), 1000);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  {
    const std::string raw = vantReadFile(heard);
    size_t at = heardBefore;
    while (at + 4 <= raw.size() && raw.compare(at, 4, std::string(4, '\0')) == 0) at += 4;
    std::vector<int16_t> want;
    for (int64_t i = 44100; i < 44100 + 64; ++i)
      for (int c = 0; c < 2; ++c) want.push_back(vantTestMusicSample(i, c));
    const std::string needle(reinterpret_cast<const char*>(want.data()), want.size() * sizeof(int16_t));
    EXPECT_EQ(raw.compare(at, needle.size(), needle), 0) << "the music did not resume on the frame of 1000 ms";
  }

  // Loop marks at about 2 s and 3 s: the clock goes back to the start mark
  // and stays between the marks.
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= 2000; })) << s.player.Err();
  const long startLow = s.Last();  // the start mark is at or after this
  s.Press(kKeyL);
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= startLow + 1000; })) << s.player.Err();
  const size_t looping = s.Count();
  s.Press(kKeyL);
  ASSERT_TRUE(s.WaitFor([&] {
    const std::vector<long> t = s.Since(looping);
    return std::adjacent_find(t.begin(), t.end(), [](long a, long b) { return b < a; }) != t.end();
  })) << "the clock never went back to the loop's start\n" << s.player.Err();
  s.Run(1500);
  const std::vector<long> loop = s.Since(looping);
  const long endSeen = *std::max_element(loop.begin(), loop.end());  // the end mark, give or take a frame
  const auto back = std::adjacent_find(loop.begin(), loop.end(), [](long a, long b) { return b < a; });
  SCOPED_TRACE(testing::Message() << "loop from about " << startLow << " to " << endSeen);
  EXPECT_GE(*(back + 1), startLow);
  EXPECT_LT(*(back + 1), startLow + 500);
  for (auto t = back + 1; t != loop.end(); ++t) {
    ASSERT_GE(*t, startLow);
    ASSERT_LE(*t, endSeen);
  }
  EXPECT_GT(std::count_if(back + 1, loop.end(), [&](long t) { return t < startLow + 200; }), 0);
  const long loopEnd = endSeen;
  s.Press(kKeyL);  // cleared: the clock runs past the end mark again
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() > loopEnd + 1000; })) << s.player.Err();
  s.Quit();
}

// Tab shows the overlay; a click on its timeline strip seeks to the time under
// the pointer (the strip spans the demo's length, from after the labels to the
// window's right edge, along the bottom).
TEST(AuthorLoop, ClickingTheTimelineSeeks) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string archive = folder.Write("probe.zab", vantMakeArchive(Entries(10000)));
  Session s({archive}, folder);
  ASSERT_TRUE(s.Start()) << s.player.Err();
  s.Press(kSpace);
  const std::vector<uint32_t> plain = s.Picture();
  s.Press(kTab);
  s.Run(300);
  EXPECT_NE(s.Picture(), plain) << "no overlay drawn";
  // The panel is 120 px high at this size; its ruler starts 25 px below its
  // top edge, right of labels that take 30 % of the width (and 10 px more).
  const double x0 = kWidth * 0.3 + 10, x1 = kWidth - 8;
  const int x = static_cast<int>((x0 + x1) * 0.5);
  const size_t before = s.Count();
  ASSERT_TRUE(s.x.Click(s.window, x, kHeight - 120 + 25 + 12));
  ASSERT_TRUE(s.WaitFor([&] { return s.Count() > before + 3 && s.Last() != s.Times()[before - 1]; }))
      << "the click did not seek\n" << s.player.Err();
  EXPECT_NEAR(s.Last(), kMusicMs / 2, 200);
  // Hidden again, the picture is the demo's alone, at the new time.
  s.Press(kTab);
  s.Run(300);
  EXPECT_NEAR(static_cast<int>(s.CentreRed()), static_cast<int>(Red(s.Last(), 10000)), 1);
  s.Quit();
}

// With --watch a changed description is loaded anew and carries on at the same
// time (here paused, so the picture is still); a broken one keeps the last good
// demo drawing, with the reason on standard error.
TEST(AuthorLoop, WatchReloadsAChangedFolderAndKeepsTheLastGoodDemo) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string dir = WriteFolder(folder, "probe", Entries(10000));
  Session s({"--watch", dir}, folder);
  ASSERT_TRUE(s.Start()) << s.player.Err();
  ASSERT_TRUE(s.WaitFor([&] { return s.Last() >= 2000; })) << s.player.Err();
  s.Press(kSpace);
  const long held = s.Last();
  s.Run(200);
  EXPECT_NEAR(static_cast<int>(s.CentreRed()), static_cast<int>(Red(held, 10000)), 1);

  // The colour now divides by 5000: twice as red at the same time.
  const auto written = std::chrono::steady_clock::now();
  folder.Write("probe/vant.xml", Description(5000));
  const uint32_t wanted = Red(held, 5000);
  ASSERT_TRUE(s.WaitFor([&] { return s.CentreRed() == wanted; }, 20))
      << "the new picture never came\n" << s.player.Err();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
  RecordProperty("reload_seconds", std::to_string(seconds));
  std::printf("change to new picture: %.2f s\n", seconds);
  EXPECT_NE(s.player.Err().find("vant-player: reloaded"), std::string::npos);
  EXPECT_EQ(s.Last(), held) << "the reload did not carry on at the same time";

  const size_t before = s.player.Err().size();
  folder.Write("probe/vant.xml", "<demo><properties demoname='broken'");
  ASSERT_TRUE(s.player.WaitForOutput("the reload failed", 30)) << s.player.Err();
  EXPECT_NE(s.player.Err().find("[demo]", before), std::string::npos) << "no reason given\n" << s.player.Err();
  s.Run(500);
  EXPECT_EQ(s.CentreRed(), wanted) << "the last good demo is no longer drawn";
  EXPECT_TRUE(s.player.Running());
  s.Quit();
  EXPECT_TRUE(folder.TempFiles().empty());
}

}  // namespace
