// The sample demo end to end, headless. One capture of the whole demo at one
// frame a second and 320 x 180: its pictures at chosen times and places match
// what the sample shows (within a tolerance that Mesa's software renderer
// keeps), and its audio.wav is silent until the music's offset of 1000 ms and
// then carries the music itself, sample for sample. Then the README's play
// command with --batch plays the demo to its end and exits 0.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kLengthSeconds = 37;  // the music's offset of 1 s and its 36 s
constexpr int kMusicOffsetFrames = 44100;
constexpr int kBoundSeconds = 300;

vantProcessOptions PlayerOptions(const vantTestFolder& folder) {
  vantProcessOptions options;
  options.folder = folder.work;
  options.tmpdir = folder.tmp;
  options.setEnv = {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"};
  return options;
}

struct Frame {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
};

Frame LoadFrame(const std::string& path) {
  Frame f;
  int n = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &f.w, &f.h, &n, 4);
  if (pixels) f.rgba.assign(pixels, pixels + static_cast<size_t>(f.w) * f.h * 4);
  stbi_image_free(pixels);
  return f;
}

// Mean colour of the 3 x 3 pixels around (x, y), y counted from the top row.
void PatchMean(const Frame& f, int x, int y, int mean[3]) {
  int sum[3] = {0, 0, 0};
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      for (int c = 0; c < 3; ++c) sum[c] += f.rgba[4 * static_cast<size_t>((y + dy) * f.w + (x + dx)) + c];
  for (int c = 0; c < 3; ++c) mean[c] = (sum[c] + 4) / 9;
}

// The music as libsndfile decodes it to 16-bit stereo, as the player does.
std::vector<int16_t> DecodeMusic(const char* path) {
  std::vector<int16_t> samples;
  SF_INFO info = {};
  SNDFILE* sound = sf_open(path, SFM_READ, &info);
  if (!sound) return samples;
  if (info.channels == 2 && info.samplerate == 44100) {
    samples.resize(static_cast<size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_short(sound, samples.data(), info.frames);
    samples.resize(static_cast<size_t>(got > 0 ? got : 0) * 2);
  }
  sf_close(sound);
  return samples;
}

class SampleCapture : public testing::Test {
protected:
  // One capture for every test of the suite.
  static void SetUpTestSuite() {
    vantXDisplay::HoldServer();
    folder = new vantTestFolder;
    dir = folder->root + "/capture";
    vantProcess player({vantPlayerPath(), "--capture", dir, "--fps", "1", "--size",
                        std::to_string(kWidth) + "x" + std::to_string(kHeight), SAMPLE_ARCHIVE},
                       PlayerOptions(*folder));
    const int status = player.Wait(kBoundSeconds);
    timedOut = player.TimedOut();
    exitCode = vantExitCode(status);
    err = player.Err();
    tempFilesLeft = !folder->TempFiles().empty();
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(timedOut) << err;
    ASSERT_EQ(exitCode, 0) << err;
    EXPECT_FALSE(tempFilesLeft);
  }

  static vantTestFolder* folder;
  static std::string dir;
  static bool timedOut;
  static int exitCode;
  static std::string err;
  static bool tempFilesLeft;
};

vantTestFolder* SampleCapture::folder = nullptr;
std::string SampleCapture::dir;
bool SampleCapture::timedOut = false;
int SampleCapture::exitCode = -1;
std::string SampleCapture::err;
bool SampleCapture::tempFilesLeft = false;

// The demo opens from black and fades back to black at its end, 37 s: every
// pixel of the first frame is black, the last (36 s, the last before the length)
// is half way through the fade, and there is no frame at the length itself.
TEST_F(SampleCapture, TheDemoOpensFromBlackAndFadesOutToItsEnd) {
  auto brightest = [](const Frame& f) {
    int most = 0;
    for (size_t i = 0; i < f.rgba.size(); i += 4)
      for (int c = 0; c < 3; ++c) most = std::max<int>(most, f.rgba[i + c]);
    return most;
  };
  const Frame first = LoadFrame(dir + "/" + vantFrameName(0));
  const Frame last = LoadFrame(dir + "/" + vantFrameName(kLengthSeconds - 1));
  ASSERT_EQ(first.w, kWidth);
  ASSERT_EQ(first.h, kHeight);
  ASSERT_EQ(last.w, kWidth);
  EXPECT_LE(brightest(first), 4);
  EXPECT_GT(brightest(last), 32);
  EXPECT_LT(brightest(last), 192);
  EXPECT_FALSE(LoadFrame(dir + "/" + vantFrameName(kLengthSeconds)).rgba.size()) << "a frame at the length";
}

// Colours at chosen places of the plasma (4 s, 12 s), the tunnel (20 s), the
// logo over the tunnel (24 s, 34 s), recorded from a capture of the sample on
// smooth parts of the picture.
TEST_F(SampleCapture, ChosenPixelsShowThePlasmaTheTunnelAndTheLogo) {
  struct Probe {
    int second;
    int x, y;
    int rgb[3];
    const char* what;
  };
  const Probe probes[] = {
      {4, 190, 110, {100, 40, 2}, "plasma"},
      {4, 40, 90, {159, 116, 50}, "plasma"},
      {4, 120, 140, {1, 13, 69}, "plasma"},
      {12, 280, 20, {60, 121, 162}, "plasma"},
      {12, 80, 30, {165, 148, 91}, "plasma"},
      {12, 140, 80, {44, 105, 156}, "plasma"},
      {20, 20, 60, {25, 69, 116}, "tunnel"},
      {20, 20, 160, {21, 54, 94}, "tunnel"},
      {20, 290, 20, {28, 57, 109}, "tunnel"},
      {24, 20, 90, {122, 58, 67}, "tunnel in red"},
      {24, 260, 50, {96, 43, 63}, "tunnel in red"},
      {24, 97, 70, {204, 251, 255}, "logo"},
      {24, 135, 70, {204, 251, 255}, "logo"},
      {34, 150, 150, {64, 27, 131}, "tunnel in violet"},
      {34, 70, 80, {75, 34, 149}, "tunnel in violet"},
      {34, 97, 70, {204, 251, 255}, "logo"},
      {34, 119, 70, {204, 251, 255}, "logo"},
  };
  constexpr int kTolerance = 24;
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(p.second) + " s, (" + std::to_string(p.x) + ", " +
                 std::to_string(p.y) + ")");
    const Frame f = LoadFrame(dir + "/" + vantFrameName(p.second));
    ASSERT_EQ(f.w, kWidth);
    ASSERT_EQ(f.h, kHeight);
    int mean[3];
    PatchMean(f, p.x, p.y, mean);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], p.rgb[c], kTolerance) << "channel " << "RGB"[c];
  }
}

// audio.wav covers the demo's 37 seconds exactly: silence until 1000 ms, then the
// music exactly as it decodes, then silence after its end.
TEST_F(SampleCapture, TheAudioIsTheMusicFromItsOffset) {
  std::vector<int16_t> audio;
  ASSERT_TRUE(vantReadWav(vantReadFile(dir + "/audio.wav"), audio));
  ASSERT_EQ(audio.size(), static_cast<size_t>(2) * 44100 * kLengthSeconds);
  const std::vector<int16_t> music = DecodeMusic(SAMPLE_MUSIC);
  ASSERT_FALSE(music.empty());
  const size_t start = 2 * static_cast<size_t>(kMusicOffsetFrames);
  ASSERT_LE(start + music.size(), audio.size());

  size_t loudBefore = 0;
  for (size_t i = 0; i < start; ++i) loudBefore += audio[i] != 0;
  EXPECT_EQ(loudBefore, 0u) << "sound before the music's offset";

  size_t firstDiff = music.size();
  for (size_t i = 0; i < music.size() && firstDiff == music.size(); ++i)
    if (audio[start + i] != music[i]) firstDiff = i;
  EXPECT_EQ(firstDiff, music.size()) << "the music differs from its decoding at frame " << firstDiff / 2;

  // The music is heard within its first beat: not silence that would match anything.
  size_t loudFirstBeat = 0;
  for (size_t i = start; i < start + 2 * 22050; ++i) loudFirstBeat += std::abs(audio[i]) > 100;
  EXPECT_GT(loudFirstBeat, 1000u);

  size_t loudAfter = 0;
  for (size_t i = start + music.size(); i < audio.size(); ++i) loudAfter += audio[i] != 0;
  EXPECT_EQ(loudAfter, 0u) << "sound after the music's end";
}

// The README's play command, from the source tree, with --batch: the demo plays
// in real time to its end and the command exits 0.
TEST(SamplePlayCommand, PlaysTheDemoToItsEndAndExitsZero) {
  if (!PLAY_SCRIPT_PLAYS_THIS_BUILD)
    GTEST_SKIP() << "this build is not " << VANT_SOURCE_DIR << "/build, which the play command builds and plays";
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  vantProcessOptions options = PlayerOptions(folder);
  options.folder = VANT_SOURCE_DIR;
  vantProcess play({std::string(VANT_SOURCE_DIR) + "/play-sample.sh", "--batch"}, options);
  // Building is a no-op after the test build; the bound also covers one that is not.
  const int status = play.Wait(900);
  ASSERT_FALSE(play.TimedOut()) << play.Err();
  EXPECT_EQ(vantExitCode(status), 0) << play.Err();
  EXPECT_NE(play.Err().find("Precache done..."), std::string::npos) << play.Err();
  EXPECT_TRUE(vantTaggedLines(play.Err()).empty()) << play.Err();
  EXPECT_TRUE(folder.TempFiles().empty());
}

}  // namespace
