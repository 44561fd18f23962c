// The player program run without typing into it: what it prints and the status
// it exits with when there is nothing to play, a wrong command line or a failing
// load; a test demo played to its end; and offline capture, frame by frame and
// sample by sample. Every run has a TMPDIR of its own that must end up free of
// the plugins' temporary files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

struct PlayerRun {
  int status = -1;
  bool timedOut = false;
  std::string err;
};

PlayerRun RunPlayer(const vantTestFolder& folder, const std::vector<std::string>& args,
                    const std::vector<std::string>& unsetEnv = {}) {
  vantXDisplay::HoldServer();
  std::vector<std::string> argv = {vantPlayerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  vantProcessOptions options = vantPlayerOptions(folder);
  options.unsetEnv = unsetEnv;
  vantProcess player(argv, options);
  PlayerRun run;
  run.status = player.Wait(kPlayerBoundSeconds);
  run.timedOut = player.TimedOut();
  run.err = player.Err();
  return run;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// ---- Outcomes ----

struct OutcomeCase {
  const char* name;
  bool withArchive;               // a demo whose music file is missing, "demo.zab"
  std::vector<std::string> args;  // "ARCHIVE" stands for the archive's path
  bool withoutDisplay;
  int status;
  std::vector<std::string> log;  // the tagged lines on standard error, all of them, in order
  std::string line;              // a line that must appear exactly once (when not empty)
};

TEST(PlayerOutcome, EachCaseEndsWithItsStatusAndItsMessagesInOrder) {
  const std::vector<std::string> missingMusic = {
      "[sound] Music file not found in archive: 'song.wav'",
      "[demo] Loading music failed",
      "[demo] Unable to load demo sound",
  };
  const std::vector<OutcomeCase> cases = {
      {"no archive, batch", false, {"--batch"}, false, 1, {}, "wat no demo"},
      // Without a display the box cannot be shown: the text still reaches standard error.
      {"no archive, plain command, no display", false, {}, true, 1, {}, "wat no demo"},
      {"wrong command line", false, {"--frobnicate"}, false, 2, {}, "vant-player: unknown option '--frobnicate'"},
      {"archive that does not exist", false, {"--batch", "--windowed", "nowhere.zab"}, false, 1,
       {"[demo] Unable to open archive 'nowhere.zab': No such file or directory", "[demo] Unable to load 'vant.xml'",
        "[demo] Unable to load main demo XML"},
       ""},
      {"failing load, named archive", true, {"--batch", "--windowed", "--size", "64x36", "ARCHIVE"}, false, 1,
       missingMusic, ""},
      {"failing load, found in the folder", true, {"--batch", "--windowed", "--size", "64x36"}, false, 1,
       missingMusic, ""},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    vantTestFolder folder;
    std::string archive;
    if (c.withArchive) {
      vantProbeDemo demo;
      demo.musicFrames = -1;
      archive = folder.Write("demo.zab", vantProbeArchive(demo));
    }
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "ARCHIVE") a = archive;
    std::vector<std::string> unset;
    if (c.withoutDisplay) unset.push_back("DISPLAY");
    const PlayerRun run = RunPlayer(folder, args, unset);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(vantExitCode(run.status), c.status) << run.err;
    EXPECT_EQ(vantTaggedLines(run.err), c.log) << run.err;
    if (!c.line.empty()) {
      EXPECT_EQ(Count(vantLines(run.err), c.line), 1) << run.err;
    }
    EXPECT_EQ(run.err.find("Start precache..."), std::string::npos) << run.err;
    EXPECT_TRUE(folder.TempFiles().empty());
  }
}

// A demo that would play, run where nothing can be seen: SDL's drivers that
// draw into memory, chosen by name or fallen back to for want of a display. The
// run is refused before anything is loaded; offline capture may use them.
TEST(PlayerOutcome, WithoutAVisibleDisplayOnlyCaptureRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> env;  // "NAME=VALUE" to set, "NAME" to unset
    const char* driver;
    bool drawsGL;  // the dummy driver has no OpenGL: capture cannot draw with it either
  };
  const std::vector<Case> cases = {
      {"offscreen driver", {"SDL_VIDEODRIVER=offscreen"}, "offscreen", true},
      {"dummy driver", {"SDL_VIDEODRIVER=dummy"}, "dummy", false},
      {"DISPLAY unset", {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}, "offscreen", true},
      {"DISPLAY wrong", {"SDL_VIDEODRIVER", "DISPLAY=:97", "WAYLAND_DISPLAY"}, "offscreen", true},
  };
  vantTestFolder folder;
  const std::string archive = folder.Write("demo.zab", vantProbeArchive(vantProbeDemo()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool capture : {false, true}) {
      vantXDisplay::HoldServer();
      std::vector<std::string> argv = {vantPlayerPath(), "--batch", "--windowed", "--size", "64x36"};
      const std::string dir = folder.root + "/capture-" + std::to_string(&c - cases.data());
      if (capture) argv.insert(argv.end(), {"--capture", dir, "--duration", "200", "--fps", "10"});
      argv.push_back(archive);
      vantProcessOptions options = vantPlayerOptions(folder);
      for (const std::string& e : c.env) {
        if (e.find('=') == std::string::npos) {
          options.unsetEnv.push_back(e);
          options.setEnv.erase(std::remove_if(options.setEnv.begin(), options.setEnv.end(),
                                              [&](const std::string& s) { return s.compare(0, e.size() + 1, e + "=") == 0; }),
                               options.setEnv.end());
        } else {
          options.setEnv.push_back(e);
        }
      }
      vantProcess player(argv, options);
      const int status = player.Wait(kPlayerBoundSeconds);
      ASSERT_FALSE(player.TimedOut()) << player.Err();
      if (capture) {
        EXPECT_EQ(player.Err().find("[main] No display"), std::string::npos) << player.Err();
        if (c.drawsGL) {
          EXPECT_EQ(vantExitCode(status), 0) << player.Err();
          EXPECT_EQ(Count(vantFolderEntries(dir), "frame_000001.png"), 1) << player.Err();
        }
      } else {
        EXPECT_EQ(vantExitCode(status), 1) << player.Err();
        EXPECT_EQ(vantTaggedLines(player.Err()),
                  (std::vector<std::string>{"[main] No display to show the demo on (video driver '" +
                                                std::string(c.driver) + "'): set DISPLAY, or render offline with --capture",
                                            "[main] Unable to initialize renderer"}))
            << player.Err();
        EXPECT_EQ(player.Err().find("Start precache..."), std::string::npos) << player.Err();
      }
    }
  }
}

// Two archives in the folder: the one the directory listing returns first is
// played, and only that one.
TEST(PlayerOutcome, TheFirstArchiveOfTheFolderIsTheOneUsed) {
  vantTestFolder folder;
  for (const char* name : {"left", "right"}) {
    vantProbeDemo demo;
    demo.musicFile = std::string(name) + ".wav";
    demo.musicFrames = -1;
    folder.Write(std::string(name) + ".zab", vantProbeArchive(demo));
  }
  std::string first;
  if (DIR* dir = opendir(folder.work.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string n = entry->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".zab") == 0) {
        first = n.substr(0, n.size() - 4);
        break;
      }
    }
    closedir(dir);
  }
  ASSERT_FALSE(first.empty());
  const PlayerRun run = RunPlayer(folder, {"--batch", "--windowed", "--size", "64x36"});
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(vantExitCode(run.status), 1) << run.err;
  const std::vector<std::string> expected = {
      "[sound] Music file not found in archive: '" + first + ".wav'",
      "[demo] Loading music failed",
      "[demo] Unable to load demo sound",
  };
  EXPECT_EQ(vantTaggedLines(run.err), expected) << run.err;
}

// ---- A play to the end ----

TEST(PlayerOutcome, ATestDemoPlaysToItsEndAndExitsZero) {
  vantTestFolder folder;
  vantProbeDemo demo;  // one second of music
  const std::string archive = folder.Write("play.zab", vantProbeArchive(demo));
  const PlayerRun run = RunPlayer(folder, {"--no-setup", "--windowed", archive});
  ASSERT_FALSE(run.timedOut) << "the demo did not end\n" << run.err;
  EXPECT_EQ(vantExitCode(run.status), 0) << run.err;
  const std::vector<std::string> lines = vantLines(run.err);
  EXPECT_EQ(Count(lines, "Start precache..."), 1) << run.err;
  EXPECT_EQ(Count(lines, "Precache done..."), 1) << run.err;
  EXPECT_TRUE(vantTaggedLines(run.err).empty()) << run.err;
  // The main loop drew frames, all within the demo's second.
  const std::vector<long> times = vantLoopTimes(run.err);
  EXPECT_FALSE(times.empty()) << run.err;
  for (long t : times) EXPECT_TRUE(t >= 0 && t <= 1000) << t;
  EXPECT_TRUE(folder.TempFiles().empty());
}

// ---- Capture ----

class PlayerOutcomeCapture : public testing::Test {
protected:
  // Music of one second starting at 200 ms: the demo is 1200 ms long, and the
  // probe's red channel runs from 0 towards 255 over those 1200 ms.
  static constexpr int kOffsetMs = 200;
  static constexpr int kMusicFrames = 44100;
  static constexpr int kLengthMs = 1200;
  static constexpr int kFps = 10;

  void SetUp() override {
    vantProbeDemo demo;
    demo.musicOffset = kOffsetMs;
    demo.musicFrames = kMusicFrames;
    demo.span = kLengthMs;
    archive = folder.Write("capture.zab", vantProbeArchive(demo));
  }

  // Captures into `dir` (under the folder's root) with the extra arguments.
  std::string Capture(const std::string& dir, const std::vector<std::string>& extra = {}) {
    const std::string path = folder.root + "/" + dir;
    std::vector<std::string> args = {"--capture", path, "--fps", std::to_string(kFps), "--size", "64x36"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(archive);
    const PlayerRun run = RunPlayer(folder, args);
    EXPECT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(vantExitCode(run.status), 0) << run.err;
    EXPECT_TRUE(vantTaggedLines(run.err).empty()) << run.err;
    EXPECT_TRUE(folder.TempFiles().empty());
    return path;
  }

  static std::vector<std::string> ExpectedFiles(int frames) {
    std::vector<std::string> names = {"audio.wav"};
    for (int i = 0; i < frames; ++i) names.push_back(vantFrameName(i));
    std::sort(names.begin(), names.end());
    return names;
  }

  vantTestFolder folder;
  std::string archive;
};

// Frames at 0, 100, ... 1100 ms, up to and not including the length. Each shows
// the probe's colour for its own time, and audio.wav holds exactly the music of
// the captured span, silent until the music's offset and after its end.
TEST_F(PlayerOutcomeCapture, FramesAndAudioFollowTheDemoTime) {
  const std::string dir = Capture("capture");
  const int frames = kLengthMs / (1000 / kFps);
  ASSERT_EQ(vantFolderEntries(dir), ExpectedFiles(frames));

  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(vantFrameName(i));
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load((dir + "/" + vantFrameName(i)).c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    const int red = static_cast<int>(std::lround(255.0 * (i * 1000 / kFps) / kLengthMs));
    int wrong = 0;
    for (int p = 0; p < w * h; ++p) {
      const unsigned char* px = pixels + 4 * p;
      // Within one step of red: the probe scales t in single precision.
      if (std::abs(px[0] - red) > 1 || px[1] != 0x80 || px[2] != 0x40 || px[3] != 0xFF) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2])
                        << " expected red " << red;
    stbi_image_free(pixels);
  }

  std::vector<int16_t> samples;
  ASSERT_TRUE(vantReadWav(vantReadFile(dir + "/audio.wav"), samples));
  // Exactly the demo's length of sound.
  const int64_t audioFrames = static_cast<int64_t>(kLengthMs) * 44100 / 1000;
  ASSERT_EQ(static_cast<int64_t>(samples.size()), 2 * audioFrames);
  const int64_t start = static_cast<int64_t>(kOffsetMs) * 44100 / 1000;
  int64_t wrong = 0, firstWrong = -1;
  for (int64_t i = 0; i < audioFrames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int16_t expected = i >= start && i < start + kMusicFrames ? vantTestMusicSample(i - start, c) : 0;
      if (samples[static_cast<size_t>(2 * i + c)] != expected && wrong++ == 0) firstWrong = i;
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong;
}

// Two captures of the same demo give the same files, byte for byte; a capture cut
// short with --duration gives the frames before that time and their audio, the
// same as the start of a whole capture.
TEST_F(PlayerOutcomeCapture, CapturesAreRepeatableAndDurationCutsThemShort) {
  const std::string a = Capture("first");
  const std::string b = Capture("second");
  const std::vector<std::string> files = vantFolderEntries(a);
  ASSERT_EQ(files, vantFolderEntries(b));
  ASSERT_EQ(files.size(), static_cast<size_t>(kLengthMs / (1000 / kFps) + 1));
  for (const std::string& name : files) EXPECT_EQ(vantReadFile(a + "/" + name), vantReadFile(b + "/" + name)) << name;

  const std::string cut = Capture("cut", {"--duration", "500"});
  ASSERT_EQ(vantFolderEntries(cut), ExpectedFiles(5));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(vantReadFile(cut + "/" + vantFrameName(i)), vantReadFile(a + "/" + vantFrameName(i))) << i;
  std::vector<int16_t> whole, part;
  ASSERT_TRUE(vantReadWav(vantReadFile(a + "/audio.wav"), whole));
  ASSERT_TRUE(vantReadWav(vantReadFile(cut + "/audio.wav"), part));
  ASSERT_EQ(part.size(), static_cast<size_t>(2 * 5 * 44100 / kFps));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
}

}  // namespace
