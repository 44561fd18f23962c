// Load time and memory, with the player itself under the display (Xvfb when
// there is no other) and SDL's dummy audio driver.
//
// Images: a photo-like PNG and JPEG picture of 512 to 4096 texels a side
// decoded as the texture loader asks (the picture and its full mip chain),
// against the library's bare decode of the same file, in this process.
//
// Load: the time from starting vant-player to its first frame, for a synthetic
// demo of 40 images of 2048 x 2048 (PNG and JPEG) and for the sample demo,
// against the floor of reading the same images, decoding them with the
// libraries alone (libspng to RGBA, TurboJPEG to BGRX, no mip levels) and
// uploading each picture through the OpenGL device, in this process. The
// player says "Precache done..." on standard error right before it starts the
// music and draws its first frame; that line marks the first frame.
//
// Memory: the player's peak resident memory (VmHWM) after two seconds of
// playing the synthetic demo, against its images as decoded (every mip level,
// as the texture loader asks for them).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "bench/BenchReport.h"
#include "bench/SyntheticDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "platform/gfx/vantGfxDevice.h"
#include "platform/image/vantImage.h"
#include "resources/TexLoader.h"

#include <sndfile.h>
#include <spng.h>
#include <turbojpeg.h>

extern char** environ;

namespace {

constexpr double LOAD_TARGET = 1.3;
constexpr double STARTUP_TARGET = 10.0;  // the sample's first frame over its floor, at most
constexpr double MEMORY_TARGET = 1.5;
constexpr int RUNS = 3;

struct PlayerRun {
  bool ok = false;
  double firstFrame = 0;  // seconds from the start to "Precache done..."
  double precache = 0;    // seconds from "Start precache..." to "Precache done..."
  double shown = 0;       // seconds from the start to the first frame shown after "Precache done..."
  long long peakKiB = 0;  // VmHWM when asked for
  std::string log;        // what the player wrote to standard error
};

// A "Vm...:" field of /proc/PID/status in KiB ("self" for this process).
long long StatusKiB(const std::string& pid, const char* field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n);
  return 0;
}

long long PeakKiB(pid_t pid) { return StatusKiB(std::to_string(pid), "VmHWM:"); }

// Starts the player on `archive`, waits for its first frame, lets it play for
// `playSeconds`, reads its peak memory, then ends it with SIGTERM (the window
// system's quit) and waits for it.
PlayerRun RunPlayer(const std::string& player, const std::string& archive, double playSeconds, bool waitShown) {
  PlayerRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {player,   "--no-setup", "--batch",    "--windowed",
                                   "--size", "1280x720",   "--no-vsync", archive};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const double start = Now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, player.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    run.log = "cannot start " + player;
    return run;
  }
  const char* marker = "Precache done...";
  const char* shownLine = "vant-bench: frame shown";  // from the swap shim, when preloaded
  char buffer[4096];
  ssize_t n;
  double precacheStart = 0;
  size_t done = std::string::npos;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    run.log.append(buffer, static_cast<size_t>(n));
    if (precacheStart == 0 && run.log.find("Start precache...") != std::string::npos) precacheStart = Now();
    if (done == std::string::npos && (done = run.log.find(marker)) != std::string::npos) {
      run.precache = precacheStart > 0 ? Now() - precacheStart : 0;
      run.firstFrame = Now() - start;
      run.ok = true;
      if (!waitShown) break;
    }
    if (done != std::string::npos && run.log.find(shownLine, done) != std::string::npos) {
      run.shown = Now() - start;
      break;
    }
  }
  if (waitShown && run.shown == 0) run.ok = false;
  if (run.ok) {
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
    run.peakKiB = PeakKiB(pid);
    kill(pid, SIGTERM);
  }
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.log.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

bool IsImageName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "dds" || ext == "tga" || ext == "bmp" ||
         ext == "hdr" || ext == "gif";
}

struct Floor {
  double seconds = 0;
  int images = 0;
  long long decodedBytes = 0;  // the images as the texture loader decodes them: every mip level
  long long uploadedKiB = 0;   // this process's resident growth with every texture made
};

// The picture of a PNG or JPEG file as 4-byte texels (B, G, R, A or X), by the
// libraries alone; false when the library refuses it.
bool DecodeBare(const std::vector<uint8_t>& bytes, vantImage* image) {
  image->kind = VANT_IMAGE_2D;
  image->depth = 1;
  image->faces = 1;
  image->mipLevels = 1;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    bool ok =
        tj && tjDecompressHeader3(tj, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) == 0;
    if (ok) {
      image->pixels.resize(static_cast<size_t>(width) * height * 4);
      ok = tjDecompress2(tj, bytes.data(), bytes.size(), image->pixels.data(), width, 0, height, TJPF_BGRX, 0) == 0;
    }
    if (tj) tjDestroy(tj);
    image->width = width;
    image->height = height;
    image->format = VANT_FMT_X8R8G8B8;
    return ok;
  }
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);  // as the player reads them: checksums not verified
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr;
  size_t size = 0;
  bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) {
    image->pixels.resize(size);
    ok = spng_decode_image(ctx, image->pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(ctx);
  image->width = static_cast<int>(ihdr.width);
  image->height = static_cast<int>(ihdr.height);
  image->format = VANT_FMT_A8R8G8B8;  // the channels' order does not change the upload's cost
  return ok;
}

// Bytes of a full mip chain of 4-byte texels over a picture of this size.
long long ChainBytes(int width, int height) {
  long long total = 0;
  for (;;) {
    total += static_cast<long long>(width) * height * 4;
    if (width == 1 && height == 1) return total;
    width = std::max(1, width / 2);
    height = std::max(1, height / 2);
  }
}

// ---- images: one picture's decode with its mip chain against the library's
// bare decode ----

constexpr double IMAGES_TARGET = 0.9;  // the reference's time over ours, at least, at every size
constexpr int IMAGE_ROUNDS = 11;
const int kImageSizes[] = {512, 1024, 2048, 4096};

// The reference: what a program that wants a picture's pixels from the
// library writes, into a buffer of the decoded size that nothing initialises
// (`new uint8_t[]`). libspng to RGBA with checksums unverified, as the player
// reads them; TurboJPEG to BGRX. Both are the libraries' 4-byte forms closest
// to the player's B, G, R, A.
struct BarePicture {
  std::unique_ptr<uint8_t[]> pixels;
  size_t size = 0;
  int width = 0, height = 0;
};

bool DecodeReference(const std::string& file, BarePicture* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    tjhandle tj = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    bool ok =
        tj && tjDecompressHeader3(tj, bytes, file.size(), &out->width, &out->height, &subsampling, &colourspace) == 0;
    if (ok) {
      out->size = size_t(out->width) * size_t(out->height) * 4;
      out->pixels.reset(new uint8_t[out->size]);
      ok = tjDecompress2(tj, bytes, file.size(), out->pixels.get(), out->width, 0, out->height, TJPF_BGRX, 0) == 0;
    }
    if (tj) tjDestroy(tj);
    return ok;
  }
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_png_buffer(ctx, bytes, file.size());
  spng_ihdr ihdr;
  bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out->size) == 0;
  if (ok) {
    out->pixels.reset(new uint8_t[out->size]);
    ok = spng_decode_image(ctx, out->pixels.get(), out->size, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(ctx);
  out->width = int(ihdr.width);
  out->height = int(ihdr.height);
  return ok;
}

// True when ours decoded the reference's picture: the same texels, the
// channels in the player's order (PNG: the library's R, G, B, A against our
// B, G, R, A), and a full chain behind them.
bool SamePicture(const BarePicture& reference, const vantImage& ours, bool png) {
  if (ours.width != reference.width || ours.height != reference.height || ours.mipLevels < 2 ||
      ours.pixels.size() < reference.size)
    return false;
  for (size_t i = 0; i < reference.size; i += 4) {
    const uint8_t* a = &reference.pixels[i];
    const uint8_t* b = &ours.pixels[i];
    if (png ? (a[0] != b[2] || a[1] != b[1] || a[2] != b[0] || a[3] != b[3])
            : (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]))
      return false;
  }
  return true;
}

// Each round's ratio, the reference's time over ours (higher is better).
struct ImageRatios {
  std::vector<double> values;
  double ours = 0, reference = 0;  // median seconds of one decode
  double Median() const {
    std::vector<double> v = values;
    return ::Median(v);
  }
  double Low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double High() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Times `batch` decodes of `file` by each side in every round: one untimed
// batch of each first, then the side that goes first turning every round,
// so that the machine's changing speed weighs on both alike. Each side's
// pictures are kept until its batch is timed and freed after (the player
// keeps a decoded picture until it is uploaded). Returns no rounds when
// either side fails or they decode different pictures.
ImageRatios InterleaveImage(const std::string& file, bool png, int batch) {
  ImageRatios result;
  const VANT_IMAGE_REQUEST request = vantTexLoaderImageRequest();
  bool sound = true;
  auto ours = [&]() {
    std::vector<vantImage> images(static_cast<size_t>(batch));
    const double t0 = Now();
    for (vantImage& image : images) sound = vantDecodeImage(file.data(), file.size(), &request, &image) && sound;
    return Now() - t0;
  };
  auto reference = [&]() {
    std::vector<BarePicture> pictures(static_cast<size_t>(batch));
    const double t0 = Now();
    for (BarePicture& picture : pictures) sound = DecodeReference(file, &picture) && sound;
    return Now() - t0;
  };
  {
    BarePicture a;
    vantImage b;
    if (!DecodeReference(file, &a) || !vantDecodeImage(file.data(), file.size(), &request, &b) ||
        !SamePicture(a, b, png)) {
      std::fprintf(stderr, "images: ours and the library do not decode the same picture (%s)\n", vantImageLastError());
      return result;
    }
  }
  std::vector<double> oursTimes, referenceTimes;
  InterleaveRounds(IMAGE_ROUNDS, ours, reference, [&](double a, double b) {
    result.values.push_back(b / a);
    oursTimes.push_back(a / batch);
    referenceTimes.push_back(b / batch);
  });
  if (!sound) result.values.clear();
  result.ours = Median(oursTimes);
  result.reference = Median(referenceTimes);
  return result;
}

// The `images` figure: a PNG and a JPEG picture at each size.
void ImagesFigure(const std::string& cache) {
  double worst = 1e30;
  std::string worstCase, cases;
  bool sound = true;
  for (const bool png : {true, false}) {
    cases += png ? "PNG" : "; JPEG";
    for (const int size : kImageSizes) {
      const std::string file = BenchPhotoImage(png ? 0 : 1, size, png, cache);
      // About a 2048 x 2048 picture's worth of decoding a timed batch, so
      // that the small sizes are not timed one short call at a time.
      const int batch = std::max(1, (2048 * 2048) / (size * size));
      const ImageRatios r = InterleaveImage(file, png, batch);
      if (r.values.empty()) {
        sound = false;
        continue;
      }
      const double median = r.Median();
      std::printf(
          "  %s %d x %d: %s %.2f ms, ours with the mip chain %.2f ms (medians of %d rounds of %d);"
          " ratio %.2f (%.2f-%.2f)\n",
          png ? "PNG" : "JPEG", size, size, png ? "libspng" : "TurboJPEG", r.reference * 1e3, r.ours * 1e3,
          IMAGE_ROUNDS, batch, median, r.Low(), r.High());
      cases += Format(" %d %.2f (%.2f-%.2f)", size, median, r.Low(), r.High());
      if (median < worst) {
        worst = median;
        worstCase = Format("%s %d", png ? "PNG" : "JPEG", size);
      }
    }
  }
  if (!sound) worst = 0;
  PrintFigure("images", Format("%.2f of the bare decode at the slowest (%s); ", worst, worstCase.c_str()) + cases,
              Format(">= %.1f at every size", IMAGES_TARGET), sound && worst >= IMAGES_TARGET);
}

// Reads, decodes and uploads every PNG and JPEG image of `archive`, keeping
// the textures until all are made.
Floor ImageFloor(vantRenderer& renderer, const std::string& archivePath) {
  Floor floor;
  vantGfxDevice* device = renderer.GetDevice();
  std::vector<vantGfxTexture*> textures;
  const long long residentBefore = StatusKiB("self", "VmRSS:");
  const double start = Now();
  kelZABLibrary archive;
  archive.Open(archivePath.c_str());
  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    const std::string name = kelUTF16ToUTF8(archive.GetEntry(i).name.GetText());
    if (!IsImageName(name)) continue;
    const int size = archive.GetEntrySize(name.c_str());
    if (size <= 0) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (!archive.ReadEntry(name.c_str(), bytes.data())) continue;
    vantImage image;
    if (!DecodeBare(bytes, &image)) continue;
    std::vector<uint8_t>().swap(bytes);
    floor.decodedBytes += ChainBytes(image.width, image.height);
    if (vantGfxTexture* texture = device->CreateTextureFromImage(image)) textures.push_back(texture);
    ++floor.images;
  }
  renderer.BeginFrame();  // one frame drawn and shown, so the uploads are done
  renderer.EndFrame();
  floor.seconds = Now() - start;
  floor.uploadedKiB = StatusKiB("self", "VmRSS:") - residentBefore;
  for (vantGfxTexture* texture : textures) device->DestroyTexture(texture);
  return floor;
}

// libsndfile reading from memory.
struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  sf_count_t at = 0;
};
sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes->size());
  const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->at + offset : size + offset;
  f->at = std::max<sf_count_t>(0, std::min(to, size));
  return f->at;
}
sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  const sf_count_t n = std::min(count, static_cast<sf_count_t>(f->bytes->size()) - f->at);
  std::memcpy(out, f->bytes->data() + f->at, static_cast<size_t>(n));
  f->at += n;
  return n;
}
sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// Reads and decodes every music file (.ogg, .wav, .flac) of `archive` whole
// into 16-bit samples with libsndfile alone, as the player's stream decodes
// it; the seconds it took and the seconds of music, or a negative time when
// a file did not decode.
double MusicFloor(const std::string& archivePath, double* musicSeconds) {
  const double start = Now();
  kelZABLibrary archive;
  archive.Open(archivePath.c_str());
  *musicSeconds = 0;
  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    const std::string name = kelUTF16ToUTF8(archive.GetEntry(i).name.GetText());
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (ext != "ogg" && ext != "wav" && ext != "flac") continue;
    const int size = archive.GetEntrySize(name.c_str());
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(0, size)), 0);
    if (size <= 0 || !archive.ReadEntry(name.c_str(), bytes.data())) return -1;
    MemoryFile file{&bytes};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, nullptr, MemoryTell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sound) return -1;
    std::vector<short> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_short(sound, samples.data(), info.frames);
    sf_close(sound);
    if (read != info.frames) return -1;
    *musicSeconds += static_cast<double>(info.frames) / info.samplerate;
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  // `--images` runs the images figure alone, the loop of work on the decoders.
  if (argc >= 2 && std::strcmp(argv[1], "--images") == 0) {
    ImagesFigure(argc > 2 ? argv[2] : std::string());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_load VANT-PLAYER SAMPLE.zab [IMAGE-CACHE]\n       bench_load --images [IMAGE-CACHE]\n");
    return 2;
  }
  const std::string player = argv[1], sample = argv[2];
  const std::string cache = argc > 3 ? argv[3] : std::string();
  setenv("SDL_AUDIODRIVER", "dummy", 0);

  const char* base = std::getenv("TMPDIR");
  std::string scratch = std::string(base && *base ? base : "/tmp") + "/vant-bench-load-XXXXXX";
  if (!mkdtemp(&scratch[0])) return 1;

  BENCH_DEMO_OPTIONS options;
  options.groups = 1;
  options.images = 40;
  options.imageSize = 2048;
  options.musicSeconds = 30;
  options.imageCache = cache;
  BENCH_DEMO_CONTENTS contents;
  const std::string synthetic = scratch + "/images.zab";
  const double w0 = Now();
  if (!WriteSyntheticDemo(synthetic, VANT_BENCH_PLUGIN, options, &contents)) return 1;
  std::printf("  synthetic demo: %d images, %.1f MiB of entries, written in %.1f s\n", options.images,
              contents.entryBytes / 1048576.0, Now() - w0);

  ImagesFigure(cache);

  struct Case {
    const char* name = "";
    std::string archive;
    double best = 1e30;
    double precache = 0;  // of the best run
    long long peakKiB = 0;
    Floor floor;
    double music = 1e30;  // the music floor, best of the rounds
    double musicSeconds = 0;
    double shown = 1e30;         // the first frame shown, best run (the sample only)
    std::vector<double> ratios;  // each round's first frame over that round's floors
    bool ok = true;
  };
  Case cases[2];
  cases[0].name = "sample demo";
  cases[0].archive = sample;
  cases[1].name = "synthetic demo";
  cases[1].archive = synthetic;

  // The floors run in this process, on the same kind of window and device. The
  // player's runs and the floors alternate, so that a change in the machine's
  // load touches both alike.
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  setup.vsync = false;
  vantRenderer renderer;
  if (!renderer.InitializeDisplay() || !renderer.OpenWindow(setup) || !renderer.CreateDevice(setup)) {
    std::fprintf(stderr, "load: no OpenGL device for the floor:\n%s", kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
    return 1;
  }
  for (Case& c : cases) c.floor.seconds = 1e30;
  for (int r = 0; r < RUNS; ++r) {
    for (Case& c : cases) {
      if (!c.ok) continue;
      // The sample's first frame counts until it is shown: the sweep leaves
      // that frame work its own calls no longer do.
      const bool sample = &c == &cases[0];
      if (sample) setenv("LD_PRELOAD", VANT_BENCH_SWAP_SHIM, 1);
      const PlayerRun run = RunPlayer(player, c.archive, 2.0, sample);
      unsetenv("LD_PRELOAD");
      if (!run.ok) {
        std::fprintf(stderr, "load: %s did not reach its first frame:\n%s\n", c.name, run.log.c_str());
        c.ok = false;
        continue;
      }
      if (run.firstFrame < c.best) {
        c.best = run.firstFrame;
        c.precache = run.precache;
      }
      c.peakKiB = std::max(c.peakKiB, run.peakKiB);
      const Floor f = ImageFloor(renderer, c.archive);
      const double music = MusicFloor(c.archive, &c.musicSeconds);
      if (music < 0) {
        std::fprintf(stderr, "load: the music of %s does not decode\n", c.name);
        c.ok = false;
        continue;
      }
      c.music = std::min(c.music, music);
      c.ratios.push_back(run.shown / (f.seconds + music));
      c.shown = std::min(c.shown, run.shown);
      // The first floor's memory is new to the bench; later ones reuse what
      // the first freed and add little.
      const long long uploadedKiB = std::max(c.floor.uploadedKiB, f.uploadedKiB);
      if (f.seconds < c.floor.seconds) c.floor = f;
      c.floor.uploadedKiB = uploadedKiB;
    }
  }

  // The figure is the synthetic demo's: the sample demo's first frame waits for
  // its precache sweep, which draws the whole demo once a second of its length
  // (a rule of the player, not a cost of loading), and its three small images
  // leave a floor of a few milliseconds.
  for (const Case& c : cases) {
    std::printf(
        "  %s: first frame after %.0f ms (of which the precache sweep %.0f ms); floor of its %d images %.0f ms;"
        " ratio %.2f (%.2f without the sweep)\n",
        c.name, c.best * 1e3, c.precache * 1e3, c.floor.images, c.floor.seconds * 1e3, c.best / c.floor.seconds,
        (c.best - c.precache) / c.floor.seconds);
  }
  // Start-up: the sample demo from launch to its first frame (start-up,
  // loading and the precache sweep) against its floor: its PNG and JPEG
  // pictures read, decoded and uploaded, and all its music decoded, by the
  // libraries alone. Median and spread of the rounds, each run against the
  // floors measured right after it.
  {
    Case& c = cases[0];
    const double low = c.ratios.empty() ? 0 : *std::min_element(c.ratios.begin(), c.ratios.end());
    const double high = c.ratios.empty() ? 0 : *std::max_element(c.ratios.begin(), c.ratios.end());
    const double median = Median(c.ratios);
    std::printf(
        "  sample demo: first frame shown after %.0f ms at best (\"Precache done...\" after %.0f ms, the "
        "sweep %.0f ms of it); floor %.0f ms (%d images %.0f ms, %.1f s of music %.0f ms)\n",
        c.shown * 1e3, c.best * 1e3, c.precache * 1e3, (c.floor.seconds + c.music) * 1e3, c.floor.images,
        c.floor.seconds * 1e3, c.musicSeconds, c.music * 1e3);
    PrintFigure("startup",
                Format("%.1f times the floor (sample demo, median of %d; spread %.1f to %.1f)", median,
                       static_cast<int>(c.ratios.size()), low, high),
                Format("<= %.0f", STARTUP_TARGET), c.ok && median > 0 && median <= STARTUP_TARGET);
  }

  const Case& s = cases[1];
  const double loadRatio = s.ok ? s.best / s.floor.seconds : 0.0;
  PrintFigure("load", Format("%.2f of the floor (synthetic demo of %d images)", loadRatio, s.floor.images),
              Format("<= %.1f", LOAD_TARGET), s.ok && loadRatio <= LOAD_TARGET);

  const double data = static_cast<double>(s.floor.decodedBytes);
  const double ratio = s.peakKiB * 1024.0 / data;
  std::printf(
      "  synthetic demo: peak resident %.0f MiB; decoded images (every mip level) %.0f MiB; %.1f MiB of entries\n",
      s.peakKiB / 1024.0, data / 1048576.0, contents.entryBytes / 1048576.0);
  std::printf("  the floor's first round added %.0f MiB to the bench's resident memory\n",
              s.floor.uploadedKiB / 1024.0);
  PrintFigure("memory", Format("%.2f of the decoded data", s.ok ? ratio : 0.0), Format("<= %.1f", MEMORY_TARGET),
              s.ok && ratio <= MEMORY_TARGET);

  unlink(synthetic.c_str());
  rmdir(scratch.c_str());
  return 0;
}
