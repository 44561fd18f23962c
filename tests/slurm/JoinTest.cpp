// The join on its own, without Slurm: segments captured by vant-player at a
// rate where the containers' timestamps matter (Matroska and WebM start the
// pictures later by the sound's priming, and leave the first decoding times
// unstated), joined and compared with one capture of the same span.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/slurm/vantCompareCaptures.h"
#include "tools/capture-slurm/vantSlurmJoin.h"
#include "tools/capture-slurm/vantSlurmPlan.h"
#include "tools/capture-slurm/vantSlurmProcess.h"

namespace {

constexpr int kFps = 30;
constexpr int kSpanMs = 2000;

struct Capture {
  vantChild child;
  std::string output;
};

// Starts `vant-player --capture target` of [startMs, startMs + durationMs), without a display.
Capture StartCapture(const std::string& target, int startMs, int durationMs) {
  Capture run;
  std::string error;
  const std::vector<std::string> args = {VANT_PLAYER,
                                         "--capture",
                                         target,
                                         "--fps",
                                         std::to_string(kFps),
                                         "--size",
                                         "64x36",
                                         "--crf",
                                         "0",
                                         "--start",
                                         std::to_string(startMs),
                                         "--duration",
                                         std::to_string(durationMs),
                                         SAMPLE_ARCHIVE};
  std::vector<std::string> wav = args;
  wav.erase(wav.begin() + 7, wav.begin() + 9);  // no --crf for a WAV
  EXPECT_TRUE(vantStartProcess(target.size() > 4 && target.substr(target.size() - 4) == ".wav" ? wav : args,
                               {"DISPLAY", "WAYLAND_DISPLAY"}, run.child, error))
      << error;
  return run;
}

bool Finish(Capture& run) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(run.child.fd, buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  return vantWaitProcess(run.child) == 0;
}

class JoinTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vant-slurm-join-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { vantRunProcess({"rm", "-rf", dir}); }
  std::string dir;
};

TEST_P(JoinTest, SegmentsJoinIntoTheWholeCapture) {
  const std::string ext = GetParam();
  std::vector<vantSegment> segments = vantSplitIntoSegments(kSpanMs * kFps / 1000, kFps, 3);
  segments.back().durationMs = kSpanMs - segments.back().startMs;
  vantJoinInput input;
  input.fps = kFps;
  input.sound = dir + "/sound.wav";
  std::vector<Capture> runs;
  runs.push_back(StartCapture(dir + "/whole" + ext, 0, kSpanMs));
  runs.push_back(StartCapture(input.sound, 0, kSpanMs));
  for (size_t i = 0; i < segments.size(); ++i) {
    input.segments.push_back(dir + "/segment-" + std::to_string(i) + ext);
    input.frames.push_back(segments[i].end - segments[i].first);
    runs.push_back(StartCapture(input.segments.back(), static_cast<int>(segments[i].startMs),
                                static_cast<int>(segments[i].durationMs)));
  }
  for (Capture& run : runs) ASSERT_TRUE(Finish(run)) << run.output;

  std::string error, report;
  const std::string joined = dir + "/joined" + ext;
  ASSERT_TRUE(vantJoinSegments(input, joined, ext, error)) << error;
  EXPECT_TRUE(vantCompareCaptures(dir + "/whole" + ext, joined, input.sound, 0.0, report)) << report;
  std::printf("%s: %s\n", ext.c_str(), report.c_str());

  // A segment that lacks a frame (a task cut short) is refused by name.
  input.frames[1] += 1;
  EXPECT_FALSE(vantJoinSegments(input, dir + "/short" + ext, ext, error));
  EXPECT_NE(error.find("segment-1" + ext + " holds " + std::to_string(input.frames[1] - 1) + " frames"),
            std::string::npos)
      << error;
}

INSTANTIATE_TEST_SUITE_P(Containers, JoinTest, ::testing::Values(".mp4", ".mkv", ".webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

}  // namespace
