// A plugin built for the SDK 0.1 (FrozenPlugin.cpp compiled against the frozen
// headers of sdk-0.1/) loads in today's player and draws what it must: a real
// capture of a demo that uses it, checked band by band. The same source built
// against today's headers must draw the same, so the one source shows both that
// a 0.1 plugin still builds and that one built then still runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

// 16:9, so that the content fills the back buffer, and five bands of 19 pixels.
constexpr int kWidth = 96;
constexpr int kHeight = 54;
constexpr int kBand = kWidth / 5;
// The picture the demo shows: one colour, and a size it reads back.
constexpr int kPictureWidth = 32;
constexpr int kPictureHeight = 16;
constexpr unsigned char kPicture[3] = {200, 40, 120};

std::string PicturePng() {
  std::vector<unsigned char> pixels;
  for (int i = 0; i < kPictureWidth * kPictureHeight; ++i) pixels.insert(pixels.end(), kPicture, kPicture + 3);
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &png, kPictureWidth, kPictureHeight, 3, pixels.data(), kPictureWidth * 3);
  return png;
}

const char kDescription[] = R"(<demo>
  <plugin file='frozen.so'/>
  <resource loaderfuid='texture' index='0' file='picture.png'/>
  <resource loaderfuid='frozen.swatch' index='1' file='colour.swatch'/>
  <effect index='0' name='Bands' effectfuid='frozen.bands'>
    <parameter name='level' type='simplespline' rangemin='0' rangemax='1'>
      <clip start='0' length='10000'><point time='0' value='0.6' interpolation='hold'/></clip>
    </parameter>
  </effect>
  <node index='1' type='resource' resourceid='0'/>
  <node index='2' type='resource' resourceid='1'/>
  <node index='3' type='effect' effectid='0'/>
  <node index='4' type='output'/>
  <nodeconnection index='0' source='1' target='3' targetinput='image'/>
  <nodeconnection index='1' source='2' target='3' targetinput='swatch'/>
  <nodeconnection index='2' source='3' target='4' targetinput=''/>
</demo>
)";

struct Capture {
  std::string problem;  // empty when the player captured a frame
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Plays a demo of `plugin` into a one-second capture and reads its second frame.
Capture CaptureWith(const std::string& plugin) {
  Capture capture;
  vantTestFolder folder;
  const std::string archive = vantMakeArchive({{"vant.xml", kDescription},
                                               {"frozen.so", vantReadFile(plugin)},
                                               {"picture.png", PicturePng()},
                                               {"colour.swatch", "17 34 51\n"}});
  if (archive.empty()) {
    capture.problem = "could not make the archive";
    return capture;
  }
  const std::string zab = folder.Write("frozen.zab", archive);
  const std::string frames = folder.root + "/frames";
  vantProcessOptions options;
  options.folder = folder.work;
  options.tmpdir = folder.tmp;
  options.setEnv = {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"};
  vantProcess player(
      {vantPlayerPath(), "--capture", frames, "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--fps",
       "2", "--duration", "1000", "--quiet", zab},
      options);
  const int status = player.Wait(60);
  if (player.TimedOut() || vantExitCode(status) != 0) {
    capture.problem = "the player failed (status " + std::to_string(status) + "):\n" + player.Err();
    return capture;
  }
  const std::string path = frames + "/" + vantFrameName(1);
  int channels = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &capture.width, &capture.height, &channels, 4);
  if (!pixels) {
    capture.problem = "no frame " + path + ":\n" + player.Err();
    return capture;
  }
  capture.rgba.assign(pixels, pixels + static_cast<size_t>(capture.width) * capture.height * 4);
  stbi_image_free(pixels);
  return capture;
}

struct Band {
  const char* what;
  unsigned char rgb[3];
};

// What each band shows when every value the plugin read was the right one.
const Band kBands[] = {
    {"the swatch's fields, loaded from the archive by the plugin's loader", {17, 34, 51}},
    {"the picture's width and height, and the level parameter 0.6", {kPictureWidth, kPictureHeight, 153}},
    {"the picture, sampled through its texture", {kPicture[0], kPicture[1], kPicture[2]}},
    {"the renderer's size as its device's viewport, its content width / 10", {kWidth, kHeight, 128}},
    {"the back-buffer target: kind 3 * 60, its height, the resource's width", {180, kHeight, kWidth}},
};

void ExpectBands(const Capture& capture) {
  ASSERT_TRUE(capture.problem.empty()) << capture.problem;
  ASSERT_EQ(capture.width, kWidth);
  ASSERT_EQ(capture.height, kHeight);
  for (int b = 0; b < 5; ++b) {
    SCOPED_TRACE(kBands[b].what);
    // Every pixel of the band but its edge columns, top to bottom.
    for (int y = 0; y < kHeight; ++y)
      for (int x = b * kBand + 1; x < (b + 1) * kBand - 1; ++x) {
        const unsigned char* pixel = &capture.rgba[4 * (static_cast<size_t>(y) * kWidth + x)];
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(pixel[c], kBands[b].rgb[c], 1) << "channel " << c << " at (" << x << ", " << y << ")";
      }
  }
}

class FrozenPlugin : public testing::Test {
protected:
  static void SetUpTestSuite() { vantXDisplay::HoldServer(); }
};

TEST_F(FrozenPlugin, BuiltForSdk01ItDrawsInTodaysPlayer) { ExpectBands(CaptureWith(FROZEN_PLUGIN)); }

TEST_F(FrozenPlugin, BuiltAgainstTodaysSdkItDrawsTheSame) { ExpectBands(CaptureWith(CURRENT_PLUGIN)); }

}  // namespace
