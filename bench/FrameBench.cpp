// Frame overhead: Precache on the null device for a synthetic demo of 256
// effects in chains and fans with 1024 spline parameters of 16 clips of 8
// points each. Every parameter is inside a clip at every frame time, so every
// effect is drawn in every frame: the worst case of the walk. The effects draw
// nothing, so what is timed is the host's work around them.
//
// Also times one parameter evaluation (GetValue and IsActive at a frame time,
// what the container does per parameter and frame) on the same kind of spline.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "animation/vantParameterSimpleSpline.h"
#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "bench/BenchReport.h"
#include "bench/SyntheticDemo.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "platform/gfx/vantNullDevice.h"
#include "resources/vantEffectContainer.h"

namespace {

constexpr double TARGET_US = 70.0;
constexpr int FRAMES_PER_BATCH = 1000;
constexpr int BATCHES = 20;
constexpr float DEMO_MS = 16000.0f;

std::string g_Scratch;

void Fail(const char* what) {
  std::fprintf(stderr, "frame: %s\n%s", what, kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
  std::exit(1);
}

// Nanoseconds of one GetValue plus IsActive on a spline of 16 clips of 8 points.
double ParameterCost() {
  BENCH_DEMO_OPTIONS options;
  options.groups = 1;
  const std::string xml = SyntheticDescription(options, nullptr);
  pugi::xml_document document;
  if (!kelXMLNode::LoadText(&document, kelUTF8ToUTF16(xml.c_str()).c_str())) Fail("the description does not parse");
  const kelXMLNode parameter = kelXMLNode::GetRoot(&document).GetChild(u"demo").GetChild(u"effect").GetChild(u"parameter");
  vantParameterSimpleSpline spline;
  spline.ReadXML(parameter);
  if (spline.GetClipCount() != options.clips) Fail("the spline did not read its clips");

  const int evaluations = 4000000;
  volatile float sink = 0;
  int active = 0;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t0 = Now();
    for (int i = 0; i < evaluations; ++i) {
      const float time = DEMO_MS * static_cast<float>(i) / evaluations;
      sink = sink + spline.GetValue(time);
      active += spline.IsActive(time) ? 1 : 0;
    }
    best = std::min(best, Now() - t0);
  }
  if (active == 0) Fail("the spline was never active");
  return best / evaluations * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* plugin = argc > 1 ? argv[1] : VANT_BENCH_PLUGIN;
  const char* base = std::getenv("TMPDIR");
  g_Scratch = std::string(base && *base ? base : "/tmp") + "/vant-bench-frame-XXXXXX";
  if (!mkdtemp(&g_Scratch[0])) Fail("no scratch folder");
  setenv("TMPDIR", g_Scratch.c_str(), 1);  // the plugin's temporary copy goes there too

  BENCH_DEMO_OPTIONS options;
  BENCH_DEMO_CONTENTS contents;
  const std::string path = g_Scratch + "/synthetic.zab";
  if (!WriteSyntheticDemo(path, plugin, options, &contents)) Fail("cannot write the demo");

  std::unique_ptr<vantRenderer> renderer(new vantRenderer);
  vantNullDevice* device = new vantNullDevice;
  renderer->SetDevice(device);
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  if (!renderer->CreateDevice(setup)) Fail("the null device cannot be made");
  std::unique_ptr<vantDemo> demo(new vantDemo);
  const std::u16string archive = kelUTF8ToUTF16(path.c_str());
  if (!demo->ReadProperties(archive.c_str()) || !demo->Load(archive.c_str(), renderer.get()))
    Fail("the synthetic demo does not load");

  int slots = 0;
  for (int i = 0; i < demo->GetEffects().GetCount(); ++i) slots += demo->GetEffects().ValueAt(i)->GetParameterSlotCount();

  std::vector<double> batches;
  int frame = 0;
  for (int b = 0; b < BATCHES + 2; ++b) {
    device->ClearCalls();
    const double t0 = Now();
    for (int f = 0; f < FRAMES_PER_BATCH; ++f, ++frame) {
      const float time = static_cast<float>(frame % 2304) * (DEMO_MS / 2304);  // 144 Hz frames over 16 s
      demo->Precache(time, renderer.get());
    }
    const double t1 = Now();
    if (b >= 2) batches.push_back((t1 - t0) / FRAMES_PER_BATCH * 1e6);  // the first two warm up
  }
  std::vector<double> sorted = batches;
  const double median = Median(sorted);
  const double worst = sorted.back();
  const double parameterNs = ParameterCost();

  std::printf("  %d effects, %d parameter slots (%d in the description), %d connections\n", contents.effects, slots,
              contents.parameters, contents.connections);
  std::printf("  Precache: median %.1f us a frame, slowest batch %.1f us (%d batches of %d frames)\n", median, worst,
              BATCHES, FRAMES_PER_BATCH);
  std::printf("  one parameter evaluation (GetValue + IsActive, 16 clips x 8 points): %.1f ns; x %d = %.1f us a frame\n",
              parameterNs, contents.parameters, parameterNs * contents.parameters / 1000);
  PrintFigure("frame", Format("%.1f us a frame (parameter %.1f ns)", median, parameterNs), Format("< %.0f us", TARGET_US),
              median < TARGET_US && slots == contents.parameters);

  demo.reset();
  renderer.reset();
  unlink(path.c_str());
  const std::string command = "rm -rf '" + g_Scratch + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
