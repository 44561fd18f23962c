// Capture throughput and memory.
//
// Throughput: `vant-player --capture` of the sample demo's frames from 20 s on
// (90 frames at 60 fps) into an MP4 and into PNGs plus WAV, at 1280 x 720 and
// 640 x 360, each timed as a process from launch until it has exited with the
// finished file: start-up, loading, the precache sweep, the frames, the
// encoding and the file's completion. The reference is this program run again
// as a process of its own (`--bare`) that does what the player does up to its
// first captured frame (the same libraries, window, device, load and sweep,
// with the capture's first frame as the sweep's first frame) and then renders
// the same frames bare: each drawn, presented and waited for with glFinish,
// nothing read back, encoded or written. Both sides thus pay the same start-up
// and the same frames, and the figure is what capturing adds on top: the
// reference's time over the capture's (a frame rate ratio, higher is better).
// The three processes of a round run in turn, in an order that turns every
// round, after one untimed run of each; the median of three rounds is printed
// with its spread.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "bench/BenchReport.h"
#include "bench/SyntheticDemo.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "player/vantCapture.h"

extern char** environ;

namespace {

constexpr double RATIO_TARGET = 0.8;
constexpr double MEMORY_TARGET_MIB = 64;
constexpr int START_MS = 20000;
constexpr int FRAMES = 90;
constexpr int FPS = 60;
constexpr int DURATION_MS = FRAMES * 1000 / FPS;

constexpr int ROUNDS = 3;

// Starts `args` (args[0] the program) with standard output to /dev/null and
// standard error to `errorPath`; its process id, or -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errorPath) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs `args` as Spawn does; the seconds from launch to exit, or a negative
// value when it could not start or did not exit with 0.
double TimedRun(const std::vector<std::string>& args, const std::string& errorPath) {
  const double t0 = Now();
  const pid_t pid = Spawn(args, errorPath);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = Now() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The reference process: the player's way to its first captured frame, then
// the frames drawn bare (see the top of the file). Returns the exit status.
int BareRun(const std::string& sample, int width, int height) {
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  setup.vsync = false;
  setup.width = width;
  setup.height = height;
  setup.multisampling = 0;
  std::unique_ptr<vantRenderer> renderer(new vantRenderer());
  std::unique_ptr<vantDemo> demo(new vantDemo());
  const std::u16string archive = kelUTF8ToUTF16(sample.c_str());
  if (!demo->ReadProperties(archive.c_str()) || !renderer->InitializeDisplay() || !renderer->OpenWindow(setup) ||
      !renderer->CreateDevice(setup) || !demo->Load(archive.c_str(), renderer.get())) {
    std::fprintf(stderr, "capture: cannot load %s:\n%s", sample.c_str(), kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
    return 1;
  }
  renderer->BeginFrame();
  renderer->EndFrame();
  const vantCaptureRange range = vantCaptureFrames(START_MS, DURATION_MS, demo->GetLength(), FPS);
  const int32_t first = static_cast<int32_t>(vantCaptureFrameTime(range.first, FPS));
  demo->PrecacheSweep(renderer.get(), nullptr, first, first);
  demo->GetMusicPlayer().Play();
  for (int64_t i = range.first; i < range.end; ++i) {
    renderer->PumpMessages();
    demo->RenderFrame(static_cast<float>(vantCaptureFrameTime(i, FPS)), renderer.get());
    glFinish();
  }
  demo->GetMusicPlayer().Stop();
  renderer->ReleaseRenderTargets();
  demo.reset();
  renderer.reset();
  return 0;
}

struct Figure {
  bool ok = false;
  std::vector<double> mp4, png;  // each round's reference time over the capture's
};

std::string Spread(std::vector<double> ratios) {
  if (ratios.empty()) return "none";
  const double low = *std::min_element(ratios.begin(), ratios.end());
  const double high = *std::max_element(ratios.begin(), ratios.end());
  return Format("%.2f (%.2f-%.2f)", Median(ratios), low, high);
}

Figure Throughput(const std::string& self, const std::string& player, const std::string& sample, int width, int height,
                  const std::string& scratch, bool warmUp) {
  Figure figure;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string errors = scratch + "/stderr.txt";
  const std::vector<std::string> bare = {self, "--bare", size, sample};
  auto capture = [&](const std::string& target) {
    return std::vector<std::string>{player,
                                    "--capture",
                                    target,
                                    "--size",
                                    size,
                                    "--fps",
                                    std::to_string(FPS),
                                    "--start",
                                    std::to_string(START_MS),
                                    "--duration",
                                    std::to_string(DURATION_MS),
                                    "--quiet",
                                    "--overwrite",
                                    sample};
  };
  const std::string mp4Target = scratch + "/bench.mp4", pngTarget = scratch + "/frames";
  struct Side {
    const char* name;
    std::vector<std::string> args;
    std::string file;  // what the finished run leaves
  } sides[] = {{"bare", bare, ""},
               {"MP4", capture(mp4Target), mp4Target},
               {"PNG", capture(pngTarget), pngTarget + "/audio.wav"}};
  auto run = [&](const Side& side) {
    if (!side.file.empty()) unlink(side.file.c_str());
    const double seconds = TimedRun(side.args, errors);
    struct stat st;
    if (seconds < 0 || (!side.file.empty() && (stat(side.file.c_str(), &st) != 0 || st.st_size == 0))) {
      std::fprintf(stderr, "capture: %s at %s failed:\n%s", side.name, size.c_str(), ReadFile(errors).c_str());
      return -1.0;
    }
    return seconds;
  };
  if (warmUp)
    for (const Side& side : sides)
      if (run(side) < 0) return figure;
  for (int round = 0; round < ROUNDS; ++round) {
    double seconds[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int i = (round + k) % 3;
      if ((seconds[i] = run(sides[i])) < 0) return figure;
    }
    std::printf("  %s round %d, launch to finished file: bare %.2f s, MP4 %.2f s, PNG %.2f s\n", size.c_str(),
                round + 1, seconds[0], seconds[1], seconds[2]);
    figure.mp4.push_back(seconds[0] / seconds[1]);
    figure.png.push_back(seconds[0] / seconds[2]);
  }
  figure.ok = true;
  return figure;
}

// The player's peak resident memory in MiB for one capture, or a negative value when it failed.
// Standard error goes to `errorPath`, printed when the capture fails.
double CapturePeakMiB(const std::string& player, const std::string& archive, const std::string& target, int durationMs,
                      const std::string& errorPath) {
  // --overwrite: the folder still holds the frames of the run before.
  const pid_t pid = Spawn({player, "--capture", target, "--size", "160x90", "--fps", "5", "--duration",
                           std::to_string(durationMs), "--quiet", "--overwrite", archive},
                          errorPath);
  if (pid < 0) return -1;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "capturememory: %s for %d ms failed:\n%s", target.c_str(), durationMs,
                 ReadFile(errorPath).c_str());
    return -1;
  }
  return peakKiB / 1024.0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare") {
    int width = 0, height = 0;
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return 2;
    return BareRun(argv[3], width, height);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_capture VANT-PLAYER SAMPLE.zab\n");
    return 2;
  }
  const std::string player = argv[1], sample = argv[2];
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  self[selfLength] = 0;
  const char* base = std::getenv("TMPDIR");
  std::string scratch = std::string(base && *base ? base : "/tmp") + "/vant-bench-capture-XXXXXX";
  if (!mkdtemp(&scratch[0])) return 1;

  std::string value;
  bool pass = true;
  const int sizes[][2] = {{1280, 720}, {640, 360}};
  for (const auto& size : sizes) {
    const Figure f = Throughput(self, player, sample, size[0], size[1], scratch, &size == &sizes[0]);
    if (!value.empty()) value += "; ";
    value += Format("%dx%d MP4 ", size[0], size[1]) + (f.ok ? Spread(f.mp4) : "failed") + ", PNG " +
             (f.ok ? Spread(f.png) : "failed");
    // The target is set at 1280 x 720; the smaller size is printed to show the trend.
    if (size[0] == 1280) {
      std::vector<double> mp4 = f.mp4, png = f.png;
      pass = f.ok && Median(mp4) >= RATIO_TARGET && Median(png) >= RATIO_TARGET;
    }
  }
  PrintFigure("capture", value + " of bare rendering, launch to finished file",
              Format(">= %.1f at 1280x720", RATIO_TARGET), pass);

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
    const std::string errors = scratch + "/stderr.txt";
    const double shortRun = CapturePeakMiB(player, synthetic, kind.target, 10000, errors);
    const double longRun = CapturePeakMiB(player, synthetic, kind.target, 600000, errors);
    std::printf("  %s: peak %.1f MiB for 10 s, %.1f MiB for 10 min\n", kind.name, shortRun, longRun);
    if (!memory.empty()) memory += "; ";
    memory += Format("%s %+.1f MiB (%.0f against %.0f)", kind.name, longRun - shortRun, longRun, shortRun);
    flat = flat && shortRun > 0 && longRun > 0 && longRun - shortRun <= MEMORY_TARGET_MIB;
  }
  PrintFigure("capturememory", memory + " for 10 min against 10 s", Format("<= +%.0f MiB", MEMORY_TARGET_MIB), flat);
  nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
