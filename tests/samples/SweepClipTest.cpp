// The precache sweep under its clip leaves the pictures the sweep drawn whole
// leaves: the sample demo's frame after the sweep, read back, is the same byte
// for byte. The sample draws every effect in its first frame (and so the sweep
// draws nothing whole); a variant whose plasma rests at that time shows the
// plasma the sweep left in its output.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "platform/gfx/vantGfxDevice.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The back buffer after the sweep and one frame at `time`, or empty when the
// demo did not load.
// Clipping, the sweep is told the first frame's time (within a second after
// `time`, as the player tells it).
std::vector<uint8_t> FrameAfterSweep(const std::string& archive, bool clipping, float time) {
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  setup.vsync = false;
  setup.width = kWidth;
  setup.height = kHeight;
  setup.multisampling = 0;
  g_ErrorLog = kelString();
  vantRenderer renderer;
  std::unique_ptr<vantDemo> demo(new vantDemo());
  const std::u16string path = kelUTF8ToUTF16(archive.c_str());
  std::vector<uint8_t> pixels;
  if (!demo->ReadProperties(path.c_str()) || !renderer.InitializeDisplay() || !renderer.OpenWindow(setup) ||
      !renderer.CreateDevice(setup) || !demo->Load(path.c_str(), &renderer)) {
    ADD_FAILURE() << archive << ": " << kelUTF16ToUTF8(g_ErrorLog.GetText());
    return pixels;
  }
  demo->SetSweepClipping(clipping);
  const int32_t first = static_cast<int32_t>(time);
  demo->PrecacheSweep(&renderer, nullptr, clipping ? first : -1, clipping ? first + 1000 : -1);
  demo->RenderFrame(time, &renderer);
  vantGfxDevice* device = renderer.GetDevice();
  pixels.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  EXPECT_TRUE(device->ReadPixels(device->GetBackBuffer(), pixels.data()));
  renderer.ReleaseRenderTargets();
  demo.reset();
  return pixels;
}

// Pixels that are not black.
size_t Lit(const std::vector<uint8_t>& rgba) {
  size_t lit = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) lit += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
  return lit;
}

// The sample archive with its description changed by `edit`, written to `path`.
bool RepackSample(const std::string& path, std::string (*edit)(std::string)) {
  kelZABLibrary sample;
  if (!sample.Open(SAMPLE_ARCHIVE)) return false;
  kelZABWriter writer;
  for (int i = 0; i < sample.GetEntryCount(); ++i) {
    std::vector<unsigned char> bytes;
    std::string problem;
    sample.CheckEntry(i, &bytes, &problem);
    const std::string name = kelUTF16ToUTF8(sample.GetEntry(i).name.GetText());
    if (!problem.empty()) return false;
    if (name == "vant.xml") {
      const std::string xml = edit(std::string(bytes.begin(), bytes.end()));
      bytes.assign(xml.begin(), xml.end());
    }
    if (!writer.AddEntry(name, bytes.data(), bytes.size(), &problem)) return false;
  }
  return writer.Write(path.c_str());
}

// The plasma at full brightness, animated only from 9 s on: the first frame
// does not draw it, and the crossfade it feeds shows what the sweep left (its
// picture at 9 s).
std::string RestingPlasma(std::string xml) {
  const size_t begin = xml.find("<effect index=\"0\"");
  const size_t end = xml.find("</effect>", begin);
  std::string plasma = xml.substr(begin, end - begin);
  const std::string clip = "<clip start=\"0\" length=\"37000\">";
  for (size_t at = plasma.find(clip); at != std::string::npos; at = plasma.find(clip, at))
    plasma.replace(at, clip.size(), "<clip start=\"9000\" length=\"28000\">");
  const size_t brightness = plasma.find("<parameter name=\"brightness\"");
  const size_t brightnessEnd = plasma.find("</parameter>", brightness) + 12;
  plasma.replace(brightness, brightnessEnd - brightness,
                 "<parameter name=\"brightness\" type=\"static\"><static value=\"1\"/></parameter>");
  return xml.replace(begin, end - begin, plasma);
}

TEST(SweepClip, TheFrameAfterTheSweepIsTheSameAsAfterAWholeSweep) {
  const std::string variant = testing::TempDir() + "sweep_resting_plasma_" + std::to_string(getpid()) + ".zab";
  ASSERT_TRUE(RepackSample(variant, RestingPlasma));
  const struct {
    const char* name;
    std::string archive;
    float time;
    bool lit;  // the frame shows something
  } cases[] = {
      {"sample at 0 s (black: everything fades in)", SAMPLE_ARCHIVE, 0.0f, false},
      {"sample at 25 s (tunnel, glow and logo)", SAMPLE_ARCHIVE, 25000.0f, true},
      {"resting plasma at 0 s", variant, 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> whole = FrameAfterSweep(c.archive, false, c.time);
    const std::vector<uint8_t> clipped = FrameAfterSweep(c.archive, true, c.time);
    ASSERT_EQ(whole.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    EXPECT_EQ(Lit(whole) > whole.size() / 8 / 4, c.lit) << Lit(whole) << " pixels lit";
    EXPECT_TRUE(clipped == whole) << Lit(clipped) << " pixels lit against " << Lit(whole);
  }
  std::remove(variant.c_str());
}

}  // namespace
