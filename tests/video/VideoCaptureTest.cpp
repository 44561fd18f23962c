// Capture into video files, read back with libavformat and libavcodec as a
// player reads them. The probe demo (one colour a frame, red following the
// demo time; music made at test time) shows timing, colour and sound; the
// sample demo shows pictures with detail, compared with its PNG capture.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"
#include "tests/video/vantVideoReader.h"

namespace {

constexpr int kBoundSeconds = 120;
constexpr int kFps = 10;
constexpr int kLengthMs = 1200;  // music of one second from 200 ms
constexpr int kFrames = kLengthMs * kFps / 1000;  // 0 up to, not including, the length
constexpr int kAudioFramesPerFrame = 44100 / kFps;

struct PlayerRun {
  int exit = -1;
  std::string err;
};

PlayerRun Player(const vantTestFolder& folder, const std::vector<std::string>& args) {
  vantXDisplay::HoldServer();
  std::vector<std::string> argv = {vantPlayerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  vantProcess player(argv, vantPlayerOptions(folder));
  PlayerRun run;
  const int status = player.Wait(kBoundSeconds);
  run.exit = player.TimedOut() ? -2 : vantExitCode(status);
  run.err = player.Err();
  return run;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> LoadPNG(const std::string& path) {
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
  std::vector<uint8_t> rgba;
  if (pixels) rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return rgba;
}

// Signal-to-noise ratio in dB of `decoded` against `reference`, with `decoded`
// shifted by `lag` stereo frames, over `count` frames from `from` (all when
// negative). Each channel's mean is removed first: Opus filters out the
// constant part of a signal by design, and no one hears it.
double SNR(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int lag = 0, int64_t from = 0,
           int64_t count = -1) {
  const int64_t frames = static_cast<int64_t>(reference.size() / 2);
  const int64_t end = count < 0 ? frames : std::min(frames, from + count);
  double mean[2][2] = {};
  int64_t n = 0;
  for (int64_t i = from; i < end; ++i) {
    const int64_t j = i + lag;
    if (j < 0 || 2 * j + 1 >= static_cast<int64_t>(decoded.size())) continue;
    for (int c = 0; c < 2; ++c) {
      mean[0][c] += reference[2 * i + c];
      mean[1][c] += decoded[2 * j + c];
    }
    ++n;
  }
  if (n == 0) return -99;
  double signal = 0, noise = 0;
  for (int64_t i = from; i < end; ++i) {
    const int64_t j = i + lag;
    if (j < 0 || 2 * j + 1 >= static_cast<int64_t>(decoded.size())) continue;
    for (int c = 0; c < 2; ++c) {
      const double r = reference[2 * i + c] - mean[0][c] / n, d = decoded[2 * j + c] - mean[1][c] / n;
      signal += r * r;
      noise += (d - r) * (d - r);
    }
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 99;
}

// The lag (in stereo frames) within `window` of `expected` at which `decoded`
// best matches `reference`, judged on a stretch from its second tenth.
int BestLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int expected, int window) {
  const int64_t from = static_cast<int64_t>(reference.size() / 20), count = 8192;
  int best = expected;
  double bestSNR = -1e9;
  for (int lag = expected - window; lag <= expected + window; ++lag) {
    const double snr = SNR(reference, decoded, lag, from, count);
    if (snr > bestSNR) {
      bestSNR = snr;
      best = lag;
    }
  }
  return best;
}

class VideoCapture : public testing::Test {
protected:
  void SetUp() override {
    vantProbeDemo demo;
    demo.musicOffset = 200;
    demo.musicFrames = 44100;
    demo.span = kLengthMs;
    probe = folder.Write("probe.zab", vantProbeArchive(demo));
  }

  // Captures `archive` into `name` under the folder's root; the path, or empty after a failure.
  std::string Capture(const std::string& name, const std::vector<std::string>& extra, const std::string& archive,
                      PlayerRun* out = nullptr) {
    const std::string path = folder.root + "/" + name;
    std::vector<std::string> args = {"--capture", path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(archive);
    const PlayerRun run = Player(folder, args);
    if (out) *out = run;
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(vantTaggedLines(run.err).empty()) << run.err;
    return run.exit == 0 ? path : std::string();
  }
  std::string CaptureProbe(const std::string& name, const std::vector<std::string>& extra = {}, PlayerRun* out = nullptr,
                           int fps = kFps) {
    std::vector<std::string> args = {"--fps", std::to_string(fps), "--size", "160x90"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Capture(name, args, probe, out);
  }

  vantTestFolder folder;
  std::string probe;
};

// Each container holds its two streams as tagged, one frame every 100 ms from
// 0 to the length, each the probe's colour for its time; the sound is the WAV
// capture's within the codec's error and in step with it (no lag is closer);
// the progress reaches the pipe as a first and a last line.
TEST_F(VideoCapture, ContainersHoldTheCapturedPicturesAndSound) {
  std::vector<int16_t> wav;
  const std::string dir = CaptureProbe("wav");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(vantReadWav(vantReadFile(dir + "/audio.wav"), wav));
  ASSERT_EQ(wav.size(), static_cast<size_t>(2 * kFrames * kAudioFramesPerFrame));

  struct Case {
    const char* file;
    const char* container;
    const char* video;
    const char* audio;
    int sampleRate;
    double minPSNR, minSNR;
    int syncMs;  // how far the sound may be from the pictures
  };
  const Case cases[] = {
      {"probe.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 44100, 40, 25, 1},
      {"probe.mkv", "matroska,webm", "h264", "aac", 44100, 40, 25, 1},
      // libavformat writes Opus's 6.5 ms pre-skip into WebM both as a shift of every
      // stream and as the track's codec delay, and reads it back once: the sound
      // comes about 7 ms early by the timestamps, as in any file FFmpeg makes.
      // Opus codes this test tone's sharp edges loosely; its error is measured on the sample's music below.
      {"probe.webm", "matroska,webm", "vp9", "opus", 48000, 35, -99, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PlayerRun run;
    const std::string path = CaptureProbe(c.file, {}, &run);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(run.err.find("capture: frame 0/12  0%"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("capture: frame 12/12  100%"), std::string::npos) << run.err;

    const vantVideoFile v = vantReadVideo(path);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.container, c.container);
    EXPECT_EQ(v.streams, 2);
    EXPECT_EQ(v.videoCodec, c.video);
    EXPECT_EQ(v.width, 160);
    EXPECT_EQ(v.height, 90);
    EXPECT_EQ(v.pixelFormat, "yuv420p");
    EXPECT_TRUE(v.limitedRange);
    EXPECT_TRUE(v.bt709);
    EXPECT_EQ(v.rateNum * 1.0 / v.rateDen, double(kFps));
    EXPECT_NEAR(v.durationSeconds, kFrames * 1.0 / kFps, 0.03);
    ASSERT_EQ(v.frames.size(), static_cast<size_t>(kFrames));
    // Matroska states times in whole milliseconds and starts the pictures after the
    // sound's priming (AAC 23 ms, Opus 7 ms) instead of trimming it: in step all the same.
    EXPECT_LE(v.videoStart, 0.024);
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_NEAR(v.framePtsMs[i] - v.framePtsMs[0], i * 1000 / kFps, 1) << i;
      // Each frame carries its time.
      const int red = static_cast<int>(std::lround(255.0 * (i * 1000 / kFps) / kLengthMs));
      std::vector<uint8_t> expected(v.frames[i].size());
      for (size_t p = 0; p < expected.size(); p += 4) {
        expected[p] = static_cast<uint8_t>(red);
        expected[p + 1] = 0x80;
        expected[p + 2] = 0x40;
        expected[p + 3] = 0xFF;
      }
      EXPECT_GE(vantPSNR(v.frames[i], expected), c.minPSNR) << "frame " << i << " red " << red << " got "
                                                            << int(v.frames[i][0]);
    }

    EXPECT_EQ(v.audioCodec, c.audio);
    EXPECT_EQ(v.sampleRate, c.sampleRate);
    EXPECT_EQ(v.channels, 2);
    // Sound in step with the pictures: the WAV's sample for the first picture's
    // time is where the stream's timestamps put it, within a millisecond.
    const int expectedLag = static_cast<int>(std::lround((v.videoStart - v.audioStart) * 44100));
    const int lag = BestLag(wav, v.audio, expectedLag, 400);
    EXPECT_NEAR(lag, expectedLag, c.syncMs * 44.1) << "sound " << (lag - expectedLag) / 44.1 << " ms off the pictures";
    EXPECT_NEAR(static_cast<double>(v.audio.size() / 2 - lag), static_cast<double>(wav.size() / 2), 2048.0);
    EXPECT_GE(SNR(wav, v.audio, lag), c.minSNR);
  }
}

// The sample demo's pictures, full of edges, gradients and grain, in an MP4
// match its PNG capture of the same times at the default quality, and its
// music the WAV capture; a WebM likewise, at VP9's and Opus's default quality.
TEST_F(VideoCapture, PicturesAndSoundMatchTheFolderCaptureOfTheSameTimes) {
  const std::vector<std::string> span = {"--fps", "2", "--size", "160x90", "--start", "23000", "--duration", "3000"};
  const std::string dir = Capture("sample", span, SAMPLE_ARCHIVE);
  ASSERT_FALSE(dir.empty());
  // Frames 46 to 51 (23 to 25.5 s), named by their index in a whole capture.
  std::vector<std::string> expected = {"audio.wav"};
  for (int i = 46; i < 52; ++i) expected.push_back(vantFrameName(i));
  ASSERT_EQ(vantFolderEntries(dir), expected);
  std::vector<int16_t> wav;
  ASSERT_TRUE(vantReadWav(vantReadFile(dir + "/audio.wav"), wav));

  struct Case {
    const char* file;
    double minPSNR, minSNR;
  };
  for (const Case& c : {Case{"sample.mp4", 40, 25}, Case{"sample.webm", 35, 15}}) {
    SCOPED_TRACE(c.file);
    const std::string path = Capture(c.file, span, SAMPLE_ARCHIVE);
    ASSERT_FALSE(path.empty());
    const vantVideoFile v = vantReadVideo(path);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.planes.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      // Measured as video is, in the stream's own 4:2:0 format: the sample's grain
      // is finer than 4:2:0 colour holds, so in RGB even a lossless stream gives
      // about 34 dB at this size.
      const std::vector<uint8_t> yuv = vantToYUV420(LoadPNG(dir + "/" + vantFrameName(46 + i)), 160, 90);
      EXPECT_GE(vantPlanePSNR(yuv, v.planes[i]), c.minPSNR) << "frame " << 46 + i;
      // A frame from another time is far from it: the comparison sees what is shown.
      if (i > 0) {
        EXPECT_LT(vantPlanePSNR(yuv, v.planes[i - 1]), 30.0) << "frames " << 45 + i << " and " << 46 + i;
      }
    }
    const int lag = BestLag(wav, v.audio, static_cast<int>(std::lround((v.videoStart - v.audioStart) * 44100)), 700);
    EXPECT_GE(SNR(wav, v.audio, lag), c.minSNR);
  }
}

// Segments cut with --start and --duration hold the frames and the sound of one
// whole capture: in folders byte for byte (and a .wav capture is the folder's
// audio.wav); in MP4 files frame for frame, and each states the exact length of
// its sound, so the sound of the segments adds up to the whole capture's.
TEST_F(VideoCapture, SegmentsTileOneWholeCapture) {
  const std::string whole = CaptureProbe("whole");
  const std::string a = CaptureProbe("a", {"--duration", "450"});
  const std::string b = CaptureProbe("b", {"--start", "450"});
  ASSERT_FALSE(whole.empty() || a.empty() || b.empty());
  std::vector<std::string> joined = vantFolderEntries(a);
  for (const std::string& name : vantFolderEntries(b))
    if (name != "audio.wav") joined.push_back(name);
  std::sort(joined.begin(), joined.end());
  ASSERT_EQ(joined, vantFolderEntries(whole));
  EXPECT_EQ(vantFolderEntries(a).size(), 1u + 5);  // 0 to 400 ms
  for (const std::string& name : joined) {
    if (name == "audio.wav") continue;
    const std::string from = Exists(a + "/" + name) ? a : b;
    EXPECT_EQ(vantReadFile(from + "/" + name), vantReadFile(whole + "/" + name)) << name;
  }
  std::vector<int16_t> all, first, second;
  ASSERT_TRUE(vantReadWav(vantReadFile(whole + "/audio.wav"), all));
  ASSERT_TRUE(vantReadWav(vantReadFile(a + "/audio.wav"), first));
  ASSERT_TRUE(vantReadWav(vantReadFile(b + "/audio.wav"), second));
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_TRUE(first == all) << first.size() << " samples against " << all.size();
  // The music alone, as a long capture in segments takes it once for the whole.
  const std::string sound = CaptureProbe("sound.wav");
  const std::string soundPart = CaptureProbe("part.wav", {"--start", "450"});
  EXPECT_EQ(vantReadFile(sound), vantReadFile(whole + "/audio.wav"));
  EXPECT_EQ(vantReadFile(soundPart), vantReadFile(b + "/audio.wav"));

  // At 60 fps a frame's sound is 735 samples and most lengths are no whole
  // number of milliseconds: the files must still state them to the sample.
  const std::string wholeVideo = CaptureProbe("whole.mp4", {}, nullptr, 60);
  const std::string aVideo = CaptureProbe("a.mp4", {"--duration", "450"}, nullptr, 60);
  const std::string bVideo = CaptureProbe("b.mp4", {"--start", "450"}, nullptr, 60);
  ASSERT_FALSE(wholeVideo.empty() || aVideo.empty() || bVideo.empty());
  const vantVideoFile w = vantReadVideo(wholeVideo), va = vantReadVideo(aVideo), vb = vantReadVideo(bVideo);
  ASSERT_TRUE(w.ok && va.ok && vb.ok);
  // 0 to 433 ms, and 450 ms up to 1200 ms.
  ASSERT_EQ(va.frames.size(), 27u);
  ASSERT_EQ(w.frames.size(), 72u);
  ASSERT_EQ(va.frames.size() + vb.frames.size(), w.frames.size());
  for (size_t i = 0; i < w.frames.size(); ++i) {
    const std::vector<uint8_t>& part = i < 27 ? va.frames[i] : vb.frames[i - 27];
    EXPECT_GE(vantPSNR(part, w.frames[i]), 40.0) << "frame " << i;
  }
  EXPECT_NEAR(va.audioDuration * 44100, 27 * 735, 0.5);
  EXPECT_NEAR(vb.audioDuration * 44100, 45 * 735, 0.5);
  EXPECT_NEAR(w.audioDuration * 44100, 72 * 735, 0.5);
}

// The README's recipe for a long capture in segments, run as it stands there
// (its commands taken from the README, with a small picture at 10 fps, and
// segments of 30 s so that the 37 s sample needs two and the last is cut by the
// end): the joined file holds the frames of one whole capture, every 100 ms
// from 0 up to 36.9 s once each, and the sound is the demo's 37 s.
TEST_F(VideoCapture, TheReadmeSegmentRecipeGivesOneWholeCapture) {
  const std::string readme = vantReadFile(README_PATH);
  const size_t from = readme.find("**A long capture on many machines.**");
  const size_t to = readme.find("\n## ", from);
  ASSERT_NE(from, std::string::npos);
  std::string script = "set -e\nN=2\n";
  for (const std::string& line : vantLines(readme.substr(from, to - from)))
    if (line.compare(0, 4, "    ") == 0) script += line.substr(4) + "\n";
  auto replaceAll = [&script](const std::string& what, const std::string& with) {
    size_t n = 0;
    for (size_t at = script.find(what); at != std::string::npos; at = script.find(what, at + with.size()), ++n)
      script.replace(at, what.size(), with);
    return n;
  };
  ASSERT_EQ(replaceAll("60000", "30000"), 2u) << script;
  ASSERT_EQ(replaceAll("--size 3840x2160", "--size 64x36 --fps 10 --quiet"), 1u) << script;
  ASSERT_EQ(replaceAll("vant-player ", std::string(vantPlayerPath()) + " "), 2u) << script;
  ASSERT_EQ(replaceAll("demo.zab", SAMPLE_ARCHIVE), 2u) << script;
  ASSERT_EQ(replaceAll("ffmpeg ", "ffmpeg -loglevel error -nostdin "), 1u) << script;
  const std::string path = folder.Write("recipe.sh", script);
  vantXDisplay::HoldServer();
  vantProcess run({"/bin/bash", path}, vantPlayerOptions(folder));
  const int status = run.Wait(kBoundSeconds);
  ASSERT_EQ(vantExitCode(status), 0) << script << run.Err();

  const vantVideoFile first = vantReadVideo(folder.work + "/part-0.mp4");
  const vantVideoFile last = vantReadVideo(folder.work + "/part-1.mp4");
  EXPECT_EQ(first.frames.size(), 300u);
  EXPECT_EQ(last.frames.size(), 70u);
  std::vector<int16_t> sound;
  ASSERT_TRUE(vantReadWav(vantReadFile(folder.work + "/sound.wav"), sound));
  EXPECT_EQ(sound.size(), 2u * 37 * 44100);

  const vantVideoFile joined = vantReadVideo(folder.work + "/demo-4k.mp4");
  ASSERT_TRUE(joined.ok) << joined.error;
  ASSERT_EQ(joined.framePtsMs.size(), 370u);
  for (size_t i = 0; i < joined.framePtsMs.size(); ++i)
    ASSERT_NEAR(joined.framePtsMs[i] - joined.framePtsMs[0], 100.0 * i, 1) << "frame " << i;
  // AAC codes whole frames of 1024 samples: the encoder may round the end up to one.
  EXPECT_NEAR(joined.audio.size() / 2.0, 37 * 44100.0, 1024);
  const int lag = BestLag(sound, joined.audio, 0, 100);
  EXPECT_GE(SNR(sound, joined.audio, lag), 25);
}

// A span that holds nothing is a wrong command line (exit 2) that names the
// demo's length, when capturing and when playing, and leaves no file; a
// duration past the end is cut at the end.
TEST_F(VideoCapture, SpansOutsideTheDemoAreRefusedOrCutAtItsEnd) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string folderTarget = folder.root + "/refused";
  const Case cases[] = {
      {{"--capture", folderTarget, "--start", "1200"},
       "--start 1200 is at or after the end of the demo, which is 1200 ms (00:01.200) long"},
      {{"--capture", folderTarget + ".mp4", "--start", "2147483647"}, "--start 2147483647 is at or after the end"},
      {{"--capture", folderTarget + ".wav", "--start", "5000", "--duration", "10"}, "which is 1200 ms"},
      {{"--capture", folderTarget, "--duration", "0"}, "not a duration of 1 millisecond or more: '0'"},
      {{"--capture", folderTarget + ".mp4", "--start", "1110", "--duration", "50"}, "hold no frame at 10 fps"},
      {{"--batch", "--start", "20000"}, "--start 20000 is at or after the end of the demo, which is 1200 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fps", "10", "--size", "160x90", probe});
    const PlayerRun run = Player(folder, args);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Start precache"), std::string::npos) << run.err;
    for (const char* suffix : {"", ".mp4", ".wav", ".mp4.part", ".wav.part"})
      EXPECT_FALSE(Exists(folderTarget + suffix));
  }
  PlayerRun run;
  const std::string cut = CaptureProbe("cut.mp4", {"--start", "700", "--duration", "2147483647"}, &run);
  ASSERT_FALSE(cut.empty());
  const vantVideoFile v = vantReadVideo(cut);
  EXPECT_EQ(v.frames.size(), 5u);  // 700 .. 1100 ms
  EXPECT_NEAR(v.audioDuration * 44100, 500 * 44.1, 0.5);
}

// --quiet leaves standard error to the player's own lines. Targets that cannot
// be written fail with a reason, exit 1 and leave no file; a target the
// options cannot go with is a wrong command line, exit 2.
TEST_F(VideoCapture, QuietRunsAndTargetsThatCannotBeWritten) {
  PlayerRun quiet;
  ASSERT_FALSE(CaptureProbe("quiet.mp4", {"--quiet"}, &quiet).empty());
  EXPECT_EQ(quiet.err.find("capture:"), std::string::npos) << quiet.err;

  struct Case {
    std::string target;
    std::vector<std::string> args;
    const char* reason;
    int exit = 1;
  };
  const Case cases[] = {
      {"odd.mp4", {"--size", "161x90"}, "even width and height"},
      {"loud.mp4", {"--size", "160x90", "--crf", "52"}, "from 0 to 51"},
      // Asking for what cannot be is a wrong command line.
      {"folder", {"--size", "160x90", "--crf", "20"}, "--crf sets the quality of a video", 2},
      {"sound.wav", {"--crf", "20"}, "--crf sets the quality of a video", 2},
      {"missing/sound.wav", {}, "Unable to write capture audio"},
      {"missing/x.webm", {"--size", "160x90"}, "x.webm.part': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> args = {"--capture", folder.root + "/" + c.target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(probe);
    const PlayerRun run = Player(folder, args);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(folder.root + "/" + c.target));
    EXPECT_FALSE(Exists(folder.root + "/" + c.target + ".part"));
  }
}

}  // namespace
