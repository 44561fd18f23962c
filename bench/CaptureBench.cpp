// Capture throughput and memory.
//
// Throughput: the sample demo's frames from 20 s on, rendered in this process
// on the OpenGL device (Xvfb and Mesa's software renderer here) at 1280 x 720
// and 640 x 360, three ways in turn: bare (render and glFinish, what the frames
// cost to draw), captured into an MP4 and captured into PNGs plus WAV. The
// figure is each capture's frame rate as a ratio of the bare rate of the same
// frames in the same run: bare passes come before and after each round of
// captures and their mean is the round's reference, so that a change in the
// machine's load touches both alike; the median of three rounds is printed.
//
// Memory: the player's peak resident memory (VmHWM, sampled every 50 ms) capturing a synthetic
// demo with a 10-minute music track at 160 x 90 and 5 fps, for 10 minutes and
// for 10 seconds, into an MP4 and into a folder. A capture that keeps anything
// per frame (the old in-memory WAV, an unbounded frame queue) grows between
// the two.
#include <epoxy/gl.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "player/vantCapture.h"
#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "bench/BenchReport.h"
#include "bench/SyntheticDemo.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"

extern char** environ;

namespace {

constexpr double RATIO_TARGET = 0.8;
constexpr double MEMORY_TARGET_MIB = 64;
constexpr int START_MS = 20000;
constexpr int FRAMES = 90;
constexpr int FPS = 60;

constexpr int ROUNDS = 3;

struct Rates {
  bool ok = false;
  double mp4 = 0, png = 0;  // median over the rounds of each capture's rate over the bare rate around it
};

double BarePass(vantDemo& demo, vantRenderer& renderer) {
  const vantCaptureRange range = vantCaptureFrames(START_MS, FRAMES * 1000 / FPS, demo.GetLength(), FPS);
  const double t0 = Now();
  for (int64_t i = range.first; i < range.end; ++i) {
    renderer.PumpMessages();
    demo.RenderFrame(static_cast<float>(vantCaptureFrameTime(i, FPS)), &renderer);
    glFinish();
  }
  return (range.end - range.first) / (Now() - t0);
}

double CapturePass(vantDemo& demo, vantRenderer& renderer, const std::string& target) {
  VANT_OPTIONS options;
  options.captureDir = target;
  options.fps = FPS;
  options.startMs = START_MS;
  options.durationMs = FRAMES * 1000 / FPS;
  options.quiet = true;
  options.overwrite = true;  // each run replaces the frames of the one before
  vantMusicPlayer& music = demo.GetMusicPlayer();
  music.Stop();
  music.Play();
  vantCapture capture;
  const double t0 = Now();
  if (!capture.Begin(options, renderer.GetWidth(), renderer.GetHeight()) ||
      capture.Record(demo, renderer, demo.GetLength()) == vantCaptureOutcome::Failed) {
    std::fprintf(stderr, "capture: %s failed:\n%s", target.c_str(), kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
    return 0;
  }
  return FRAMES / (Now() - t0);
}

Rates Throughput(const std::string& sample, int width, int height, const std::string& scratch) {
  Rates rates;
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  setup.vsync = false;
  setup.width = width;
  setup.height = height;
  setup.multisampling = 0;
  vantRenderer renderer;
  vantDemo* demo = new vantDemo();
  const std::u16string archive = kelUTF8ToUTF16(sample.c_str());
  if (!demo->ReadProperties(archive.c_str()) || !renderer.InitializeDisplay() || !renderer.OpenWindow(setup) ||
      !renderer.CreateDevice(setup) || !demo->Load(archive.c_str(), &renderer)) {
    std::fprintf(stderr, "capture: cannot load %s:\n%s", sample.c_str(), kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
    delete demo;
    return rates;
  }
  demo->Precache(START_MS, &renderer);
  demo->GetMusicPlayer().Play();
  // Rounds of bare, MP4, PNG, each capture against the mean of the bare passes
  // before and after it; the median round is the figure. The machine's load
  // moves single passes by tens of percent.
  std::vector<double> mp4Ratios, pngRatios;
  double bare = BarePass(*demo, renderer);
  rates.ok = true;
  for (int round = 0; round < ROUNDS && rates.ok; ++round) {
    const double mp4 = CapturePass(*demo, renderer, scratch + "/bench.mp4");
    const double png = CapturePass(*demo, renderer, scratch + "/frames");
    const double after = BarePass(*demo, renderer);
    const double reference = (bare + after) / 2;
    std::printf("  %dx%d round %d: bare %.1f and %.1f fps, MP4 %.1f fps, PNG %.1f fps\n", width, height, round + 1,
                bare, after, mp4, png);
    rates.ok = mp4 > 0 && png > 0;
    mp4Ratios.push_back(mp4 / reference);
    pngRatios.push_back(png / reference);
    bare = after;
  }
  rates.mp4 = Median(mp4Ratios);
  rates.png = Median(pngRatios);
  demo->GetMusicPlayer().Stop();
  renderer.ReleaseRenderTargets();
  delete demo;
  return rates;
}

// The player's peak resident memory in MiB for one capture, or a negative value when it failed.
double CapturePeakMiB(const std::string& player, const std::string& archive, const std::string& target,
                      int durationMs) {
  std::vector<std::string> args = {player, "--capture", target, "--size", "160x90", "--fps", "5",
                                   "--duration", std::to_string(durationMs), "--quiet", archive};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, player.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // The child's ru_maxrss starts from this process's own peak (posix_spawn shares
  // its memory until exec), so the child's VmHWM is sampled while it runs instead.
  long long peakKiB = 0;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
      if (line.compare(0, 6, "VmHWM:") == 0) peakKiB = std::max(peakKiB, std::atoll(line.c_str() + 6));
    usleep(50000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return peakKiB / 1024.0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_capture VANT-PLAYER SAMPLE.zab\n");
    return 2;
  }
  const std::string player = argv[1], sample = argv[2];
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const char* base = std::getenv("TMPDIR");
  std::string scratch = std::string(base && *base ? base : "/tmp") + "/vant-bench-capture-XXXXXX";
  if (!mkdtemp(&scratch[0])) return 1;

  std::string value;
  bool pass = true;
  const int sizes[][2] = {{1280, 720}, {640, 360}};
  for (const auto& size : sizes) {
    const Rates r = Throughput(sample, size[0], size[1], scratch);
    const double mp4 = r.ok ? r.mp4 : 0, png = r.ok ? r.png : 0;
    if (!value.empty()) value += "; ";
    value += Format("%dx%d MP4 %.2f, PNG %.2f of the bare rate", size[0], size[1], mp4, png);
    // The target is set at 1280 x 720; the smaller size is printed to show the trend.
    if (size[0] == 1280) pass = r.ok && mp4 >= RATIO_TARGET && png >= RATIO_TARGET;
  }
  PrintFigure("capture", value, Format(">= %.1f at 1280x720", RATIO_TARGET), pass);

  BENCH_DEMO_OPTIONS options;
  options.groups = 1;
  options.clips = 4;
  options.musicSeconds = 600;
  const std::string synthetic = scratch + "/long.zab";
  if (!WriteSyntheticDemo(synthetic, VANT_BENCH_PLUGIN, options, nullptr)) return 1;
  struct {
    const char* name;
    std::string target;
  } kinds[] = {{"MP4", scratch + "/long.mp4"}, {"folder", scratch + "/long"}};
  std::string memory;
  bool flat = true;
  for (const auto& kind : kinds) {
    const double shortRun = CapturePeakMiB(player, synthetic, kind.target, 10000);
    const double longRun = CapturePeakMiB(player, synthetic, kind.target, 600000);
    std::printf("  %s: peak %.1f MiB for 10 s, %.1f MiB for 10 min\n", kind.name, shortRun, longRun);
    if (!memory.empty()) memory += "; ";
    memory += Format("%s %+.1f MiB (%.0f against %.0f)", kind.name, longRun - shortRun, longRun, shortRun);
    flat = flat && shortRun > 0 && longRun > 0 && longRun - shortRun <= MEMORY_TARGET_MIB;
  }
  PrintFigure("capturememory", memory + " for 10 min against 10 s",
              Format("<= +%.0f MiB", MEMORY_TARGET_MIB), flat);
  nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
