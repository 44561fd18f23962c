// The player program with a user at the keyboard (under X, keys pressed through
// the test extension): Escape while a demo without music plays on the tick
// counter, Escape while the loading screen is up, and the setup dialog of the
// plain command, which shows the demo's name, plays on Enter and cancels on Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

constexpr unsigned long kKeyEscape = 0xff1b;
constexpr unsigned long kKeyReturn = 0xff0d;

std::vector<std::string> PlayerArgs(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {vantPlayerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Reads standard error until the main loop has drawn a frame at `time` ms or
// later, or the player ends, or `seconds` pass.
bool WaitForLoopTime(vantProcess& player, long time, int seconds) {
  for (int waited = 0; waited < seconds; ++waited) {
    const std::vector<long> times = vantLoopTimes(player.Err());
    if (!times.empty() && *std::max_element(times.begin(), times.end()) >= time) return true;
    if (!player.Running()) return false;
    player.WaitForOutput("\x01", 1);  // reads for a second; the text never comes
  }
  return false;
}

// The probe's frames between "Start precache..." and "Precache done...".
int PrecacheRenders(const std::string& err) {
  const size_t from = err.find("Start precache...");
  const size_t to = err.find("Precache done...");
  if (from == std::string::npos || to == std::string::npos || to < from) return -1;
  int count = 0;
  for (const std::string& line : vantLines(err.substr(from, to - from)))
    count += line.compare(0, 14, "probe: render ") == 0;
  return count;
}

// A demo without music runs on the tick counter (its length is at least an
// hour, so only the user ends it); Escape ends it after the current frame, with
// the whole tear-down, and exit status 0.
TEST(PlayerKeys, WithoutMusicTheTickCounterDrivesTheDemoUntilEscape) {
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  vantTestFolder folder;
  vantProbeDemo demo;
  demo.musicFile.clear();
  demo.span = 1000000;  // animation ends long before the hour that a demo without music lasts
  const std::string archive = folder.Write("silent.zab", vantProbeArchive(demo));
  vantProcess player(PlayerArgs({"--no-setup", "--windowed", "--size", "64x36", archive}), vantPlayerOptions(folder));

  ASSERT_TRUE(player.WaitForOutput("Precache done...", kPlayerBoundSeconds)) << player.Err();
  // The sweep runs once a second from the length down to 0: the length is the hour.
  EXPECT_EQ(PrecacheRenders(player.Err()), 3601) << player.Err().substr(0, 2000);
  ASSERT_TRUE(WaitForLoopTime(player, 1500, kPlayerBoundSeconds))
      << "the clock did not reach 1500 ms\n" << player.Err();
  EXPECT_TRUE(player.Running()) << player.Err();
  const unsigned long window = x.WaitForWindow(kVantPlayerTitle, player.Pid(), 30);
  ASSERT_NE(window, 0u) << "no window called '" << kVantPlayerTitle << "'";
  ASSERT_TRUE(x.PressKey(window, kKeyEscape));

  const int status = player.Wait(kPlayerBoundSeconds);
  ASSERT_FALSE(player.TimedOut()) << "Escape did not end the demo\n" << player.Err();
  EXPECT_EQ(vantExitCode(status), 0) << player.Err();
  EXPECT_TRUE(vantTaggedLines(player.Err()).empty()) << player.Err();
  const std::vector<long> times = vantLoopTimes(player.Err());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << player.Err();
  EXPECT_TRUE(folder.TempFiles().empty());
}

// Escape while the loading bar is shown: loading stops there, neither the
// precache sweep nor the main loop runs, and the run ends as cancelled.
TEST(PlayerKeys, EscapeWhileLoadingCancelsTheRun) {
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  vantTestFolder folder;
  vantProbeDemo demo;
  demo.slowLoad = true;
  const std::string archive = folder.Write("slow.zab", vantProbeArchive(demo));
  vantProcess player(PlayerArgs({"--no-setup", "--windowed", "--size", "64x36", archive}), vantPlayerOptions(folder));

  ASSERT_TRUE(player.WaitForOutput("slowbar: loading", kPlayerBoundSeconds)) << player.Err();
  const unsigned long window = x.WaitForWindow(kVantPlayerTitle, player.Pid(), 30);
  ASSERT_NE(window, 0u) << "no window called '" << kVantPlayerTitle << "'";
  ASSERT_TRUE(x.PressKey(window, kKeyEscape));

  const int status = player.Wait(kPlayerBoundSeconds);
  ASSERT_FALSE(player.TimedOut()) << player.Err();
  EXPECT_EQ(vantExitCode(status), 2) << player.Err();
  EXPECT_NE(player.Err().find("slowbar: quit seen"), std::string::npos) << "the key did not reach the loading screen\n"
                                                                           << player.Err();
  EXPECT_EQ(player.Err().find("Start precache..."), std::string::npos) << player.Err();
  EXPECT_TRUE(vantLoopTimes(player.Err()).empty()) << "the main loop ran\n" << player.Err();
  EXPECT_TRUE(vantTaggedLines(player.Err()).empty()) << player.Err();
  EXPECT_TRUE(folder.TempFiles().empty());
}

// Outside batch runs a failure is also shown in one message box, which holds
// the run until it is closed (here with Enter); nothing follows it.
TEST(PlayerKeys, AFailureShowsOneBoxAndEndsWhenItIsClosed) {
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  struct BoxCase {
    const char* name;
    bool withArchive;  // a demo whose music file is missing
    std::vector<std::string> args;
    const char* title;
    unsigned long closeKey;
    std::vector<std::string> log;
    const char* line;
  };
  const BoxCase cases[] = {
      {"no archive", false, {}, "", kKeyReturn, {}, "wat no demo"},
      {"failing load", true, {"--no-setup", "--windowed", "--size", "64x36"}, "ZAB error occured", kKeyReturn,
       {"[sound] Music file not found in archive: 'song.wav'", "[demo] Loading music failed",
        "[demo] Unable to load demo sound"},
       nullptr},
      {"closed by Escape", false, {}, "", kKeyEscape, {}, "wat no demo"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    vantTestFolder folder;
    if (c.withArchive) {
      vantProbeDemo demo;
      demo.musicFrames = -1;
      folder.Write("broken.zab", vantProbeArchive(demo));
    }
    vantProcess player(PlayerArgs(c.args), vantPlayerOptions(folder));
    const unsigned long box = x.WaitForWindow(c.title, player.Pid(), 60);
    ASSERT_NE(box, 0u) << "no box called '" << c.title << "'\n" << player.Err();
    // Standard error has the text already, and the run waits for the box.
    EXPECT_TRUE(player.Running());
    ASSERT_TRUE(x.PressKey(box, c.closeKey));
    const int status = player.Wait(kPlayerBoundSeconds);
    ASSERT_FALSE(player.TimedOut()) << "the box did not close\n" << player.Err();
    EXPECT_EQ(vantExitCode(status), 1) << player.Err();
    EXPECT_EQ(vantTaggedLines(player.Err()), c.log) << player.Err();
    if (c.line) {
      const std::vector<std::string> lines = vantLines(player.Err());
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << player.Err();
    }
    EXPECT_TRUE(folder.TempFiles().empty());
  }
}

// Without a display no box can open: the run still ends at once with its status
// and the whole text on standard error, instead of waiting for a box nobody sees.
TEST(PlayerKeys, WithoutADisplayTheBoxTextGoesToStandardErrorOnly) {
  vantTestFolder folder;
  vantProcessOptions options = vantPlayerOptions(folder);
  options.unsetEnv.push_back("DISPLAY");
  options.unsetEnv.push_back("WAYLAND_DISPLAY");
  vantProcess player(PlayerArgs({}), options);
  const int status = player.Wait(kPlayerBoundSeconds);
  ASSERT_FALSE(player.TimedOut()) << player.Err();
  EXPECT_EQ(vantExitCode(status), 1) << player.Err();
  const std::vector<std::string> lines = vantLines(player.Err());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "wat no demo"), 1) << player.Err();
}

// The plain command in a folder holding a demo: the setup dialog comes first,
// before anything is loaded. Its banner carries the demo's name (two demos whose
// names differ give dialogs that differ); Enter plays the demo to its end with
// status 0, Escape ends the run with status 2 without loading anything.
TEST(PlayerKeys, TheDialogShowsTheDemoNameEnterPlaysAndEscapeCancels) {
  vantXDisplay::HoldServer();
  vantXDisplay x;
  ASSERT_TRUE(x.Open()) << "no display";
  struct DialogRun {
    const char* name;
    unsigned long key;
    int status;
    bool plays;
  };
  const DialogRun runs[] = {
      {"vant e2e one", kKeyReturn, 0, true},
      {"vant e2e two", kKeyEscape, 2, false},
  };
  std::vector<std::vector<uint32_t>> looks;
  for (const DialogRun& r : runs) {
    SCOPED_TRACE(r.name);
    vantTestFolder folder;
    vantProbeDemo demo;
    demo.name = r.name;
    folder.Write("dialog.zab", vantProbeArchive(demo));
    vantProcess player(PlayerArgs({}), vantPlayerOptions(folder));

    const unsigned long dialog = x.WaitForWindow(kVantPlayerTitle, player.Pid(), 60);
    ASSERT_NE(dialog, 0u) << "no dialog\n" << player.Err();
    EXPECT_EQ(player.Err().find("Start precache..."), std::string::npos) << player.Err();
    int w = 0, h = 0;
    looks.push_back(x.GrabSettled(dialog, 30, &w, &h));
    EXPECT_FALSE(looks.back().empty()) << "the dialog was never drawn";
    ASSERT_TRUE(x.PressKey(dialog, r.key));

    const int status = player.Wait(kPlayerBoundSeconds);
    ASSERT_FALSE(player.TimedOut()) << player.Err();
    EXPECT_EQ(vantExitCode(status), r.status) << player.Err();
    EXPECT_EQ(player.Err().find("Precache done...") != std::string::npos, r.plays) << player.Err();
    if (r.plays) {
      EXPECT_FALSE(vantLoopTimes(player.Err()).empty()) << player.Err();
    }
    EXPECT_TRUE(vantTaggedLines(player.Err()).empty()) << player.Err();
    EXPECT_TRUE(folder.TempFiles().empty());
  }
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_TRUE(looks[0] != looks[1]) << "the dialogs of two differently named demos look the same";
}

}  // namespace
