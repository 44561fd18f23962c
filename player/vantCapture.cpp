#include "player/vantCapture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/audio/vantAudioFormat.h"
#include "platform/system/vantTempFile.h"
#include "player/vantCapturePipeline.h"
#include "player/vantCaptureProgress.h"
#include "player/vantCaptureWav.h"
#include "video/vantVideoEncoder.h"

namespace {

void ReportPath(const char16_t* format, const std::string& path) { ReportError(g_ErrorLog, format, path); }

void ReportVideo(const std::string& path, const std::string& reason) {
  ReportError(g_ErrorLog, u"[main] Unable to write capture video '%s': %s", path, reason);
}

void ReportAudio(const std::string& path, const std::string& reason) {
  ReportError(g_ErrorLog, u"[main] Unable to write capture audio '%s': %s", path, reason);
}

// ---- stopping on a signal ----

// A capture runs without a window to close: a signal is how a user stops it.
// The first one asks the loop to stop after the frame it is on; the handlers
// that were there before come back at once, so a second signal ends the
// process as it would have (the temporary-file cleanup removes the .part).
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = 3;
std::atomic<int> g_stopSignal{0};
struct sigaction g_beforeStop[kStopSignalCount];
bool g_stopInstalled[kStopSignalCount];

void StopHandler(int signal) {
  g_stopSignal.store(signal);
  for (int i = 0; i < kStopSignalCount; ++i)
    if (g_stopInstalled[i]) sigaction(kStopSignals[i], &g_beforeStop[i], nullptr);
}

class StopOnSignals {
public:
  StopOnSignals() {
    g_stopSignal.store(0);
    for (int i = 0; i < kStopSignalCount; ++i) {
      g_stopInstalled[i] = false;
      if (sigaction(kStopSignals[i], nullptr, &g_beforeStop[i]) != 0) continue;
      // A signal the process was started with ignored (nohup, a background job) stays ignored.
      if (g_beforeStop[i].sa_handler == SIG_IGN) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = StopHandler;
      sigemptyset(&action.sa_mask);
      g_stopInstalled[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }
  ~StopOnSignals() {
    for (int i = 0; i < kStopSignalCount; ++i)
      if (g_stopInstalled[i] && g_stopSignal.load() == 0) sigaction(kStopSignals[i], &g_beforeStop[i], nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  static bool Asked() { return g_stopSignal.load() != 0; }
};

// ---- the output under its temporary name ----

// TARGET.part, made beside the target (a rename never crosses a file system),
// created exclusively, registered so that an interrupt or a crash removes it,
// and renamed over the target by Commit. Anything else removes it.
class PartFile {
public:
  PartFile(const std::string& target, const char* suffix) : target(target), part(target + suffix) {}
  ~PartFile() { Discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // The open descriptor of the new file, or -1 with the reason in `error`.
  int Create(std::string& error) {
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno == EEXIST ? "'" + part +
                                    "' already exists: another capture is writing it, or one was killed; remove it "
                                    "first"
                              : "cannot create '" + part + "': " + std::strerror(errno);
      return -1;
    }
    created = true;
    vantTrackTempFile(part);
    return fd;
  }
  bool Commit(std::string& error) {
    if (rename(part.c_str(), target.c_str()) != 0) {
      error = "cannot put the file in place: " + std::string(std::strerror(errno));
      return false;
    }
    vantKeepTempFile(part);
    created = false;
    return true;
  }
  void Discard() {
    if (created) vantRemoveTempFile(part);
    created = false;
  }
  const std::string& Path() const { return part; }

private:
  std::string target;
  std::string part;
  bool created = false;
};

// The music from time 0 to the start of a segment, rendered and dropped: the
// music player's tracks only play forward from Play, and this keeps the first
// sample of a segment exactly the one a whole capture has there.
void SkipAudio(vantMusicPlayer& music, int64_t frames) {
  std::vector<int16_t> scratch(8192 * VANT_AUDIO_CHANNELS);
  while (frames > 0) {
    const int n = static_cast<int>(std::min<int64_t>(frames, 8192));
    music.Render(scratch.data(), n);
    frames -= n;
  }
}

bool IsWavPath(const std::string& path) {
  if (path.size() <= 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".wav";
}

// libspng's output, straight into the frame's file; the first failed write's
// errno is kept, because the library itself reports only that one failed.
struct PngSink {
  FILE* file;
  int error;
};

int WritePngBytes(spng_ctx*, void* user, void* bytes, size_t length) {
  PngSink& sink = *static_cast<PngSink*>(user);
  if (std::fwrite(bytes, 1, length, sink.file) == length) return 0;
  sink.error = errno;
  return SPNG_IO_ERROR;
}

// Writes `rgba` (rows top first, 4 bytes a pixel) as an 8-bit RGBA PNG with
// libspng: every row filtered by its difference from the row above, deflated by
// zlib's run-length strategy (level 1). For 1280 x 720 frames of the sample
// demo that takes 43 ms and 852 KB a frame; zlib's usual strategies at level 1
// took 50 to 54 ms for the same size, libspng's defaults (every filter tried on
// every row, level 6) 350 ms and 633 KB, and stb_image_write 200 ms and 995 KB.
// The writers run on cores the renderer (Mesa's software rasteriser included)
// draws with, so the quickest that still compresses is the one kept.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgba, std::string& error) {
  struct Context {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ~Context() { spng_ctx_free(ctx); }
  } encoder;
  if (!encoder.ctx) {
    error = "'" + path + "': out of memory";
    return false;
  }
  errno = 0;
  PngSink sink = {std::fopen(path.c_str(), "wbe"), 0};
  if (!sink.file) {
    error = "'" + path + "': " + (errno ? std::strerror(errno) : "the PNG writer failed");
    return false;
  }
  spng_ihdr header = {};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int result = spng_set_png_stream(encoder.ctx, WritePngBytes, &sink);
  if (!result) result = spng_set_option(encoder.ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  if (!result) result = spng_set_option(encoder.ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!result) result = spng_set_option(encoder.ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  if (!result) result = spng_set_ihdr(encoder.ctx, &header);
  if (!result)
    result = spng_encode_image(encoder.ctx, rgba, static_cast<size_t>(width) * static_cast<size_t>(height) * 4,
                               SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  errno = 0;
  const bool closed = std::fclose(sink.file) == 0;
  const int closeError = errno;
  if (!result && closed) return true;
  if (sink.error)
    error = "'" + path + "': " + std::strerror(sink.error);
  else if (result)
    error = "'" + path + "': " + spng_strerror(result);
  else
    error = "'" + path + "': " + (closeError ? std::strerror(closeError) : "the PNG writer failed");
  unlink(path.c_str());
  return false;
}

// PNG compression is the slow half of a folder capture; the renderer (Mesa's
// software rasteriser included) wants the other cores.
int PngWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::max(1u, std::min(4u, cores / 2)));
}

bool IsCaptureFile(const char* name) {
  if (std::strcmp(name, "audio.wav") == 0) return true;
  const size_t n = std::strlen(name);
  return n > 10 && std::strncmp(name, "frame_", 6) == 0 && std::strcmp(name + n - 4, ".png") == 0;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

int vantCountCaptureFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) count += IsCaptureFile(entry->d_name);
  closedir(dir);
  return count;
}

vantVideoSettings vantCapture::VideoSettings() const {
  vantVideoSettings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.crf = crf;
  return settings;
}

bool vantCapture::Begin(const VANT_OPTIONS& options, int frameWidth, int frameHeight) {
  target = options.captureDir;
  fps = options.fps > 0 ? options.fps : 60;
  startMs = options.startMs;
  durationMs = options.durationMs;
  crf = options.crf;
  quiet = options.quiet;
  overwrite = options.overwrite;
  width = frameWidth;
  height = frameHeight;
  video = vantVideoEncoder::IsVideoPath(target);
  soundOnly = IsWavPath(target);
  refused = true;
  if (!video && options.crf >= 0) {
    ReportPath(u"[main] --crf sets the quality of a video, not of '%s'", target);
    return false;
  }
  // What is there already: a FIFO or a device would be opened, written into or
  // replaced by a file, none of which a capture means to do.
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ReportPath(
        u"[main] The capture target '%s' is not a regular file or folder (a FIFO, a socket or a device): left "
        u"as it is",
        target);
    return false;
  }
  const bool file = video || soundOnly;
  if (exists && file && S_ISDIR(st.st_mode)) {
    ReportPath(u"[main] The capture target '%s' is a folder, not a file", target);
    return false;
  }
  if (exists && !file && !S_ISDIR(st.st_mode)) {
    ReportPath(u"[main] The capture folder '%s' is a file", target);
    return false;
  }
  if (file) {
    struct stat partStat;
    if (lstat((target + ".part").c_str(), &partStat) == 0) {
      ReportPath(u"[main] '%s.part' already exists: another capture is writing it, or one was killed; remove it first",
                 target);
      return false;
    }
  }
  if (!file && exists && !overwrite) {
    const int earlier = vantCountCaptureFiles(target);
    if (earlier > 0) {
      const std::string count = std::to_string(earlier);
      ReportError(g_ErrorLog,
                  u"[main] The capture folder '%s' holds %s files of an earlier capture (frame_*.png, audio.wav): "
                  u"--overwrite removes them first, or choose another folder",
                  target, count);
      return false;
    }
  }
  refused = false;
  if (video) {
    const vantVideoSettings settings = VideoSettings();
    std::string reason;
    if (!vantVideoEncoder::CheckSettings(target, settings, reason)) {
      ReportVideo(target, reason);
      return false;
    }
  }
  return true;
}

bool vantCapture::CheckSpan(uint32_t length) const {
  const vantCaptureRange range = vantCaptureFrames(startMs, durationMs, length, fps);
  if (range.endMs > range.startMs && (soundOnly || range.end > range.first)) return true;
  const std::string start = std::to_string(startMs), duration = std::to_string(durationMs);
  const std::string rate = std::to_string(fps), ms = std::to_string(length);
  if (range.endMs > range.startMs)
    ReportError(g_ErrorLog, u"[main] The %s ms from --start %s hold no frame at %s fps (the demo is %s ms, %s, long)",
                duration, start, rate, ms, vantCaptureClock(length));
  else
    ReportError(g_ErrorLog, u"[main] Nothing to capture from --start %s: the demo is %s ms (%s) long", start, ms,
                vantCaptureClock(length));
  return false;
}

bool vantCapture::ClearFolder() {
  DIR* dir = opendir(target.c_str());
  if (!dir) return true;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (IsCaptureFile(entry->d_name)) names.push_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = target + "/" + name;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      ReportError(g_ErrorLog, u"[main] Unable to remove '%s' of an earlier capture: %s", path, Errno());
      return false;
    }
  }
  return true;
}

void vantCapture::ReportStop(int64_t done, int64_t total, int64_t endFrame) const {
  std::fprintf(stderr, "capture stopped at %lld/%lld (%s): %s holds what was captured\n", static_cast<long long>(done),
               static_cast<long long>(total), vantCaptureClock(vantCaptureFrameTime(endFrame, fps)).c_str(),
               target.c_str());
}

vantCaptureOutcome vantCapture::Record(vantDemo& demo, vantRenderer& renderer, uint32_t length) {
  vantGfxDevice* device = renderer.GetDevice();
  if (!device || renderer.GetWidth() != width || renderer.GetHeight() != height) {
    ReportPath(u"[main] Unable to read back the frames of capture '%s'", target);
    return vantCaptureOutcome::Failed;
  }
  const vantCaptureRange range = vantCaptureFrames(startMs, durationMs, length, fps);
  StopOnSignals stopOnSignals;
  vantMusicPlayer& music = demo.GetMusicPlayer();
  SkipAudio(music, range.firstSample);
  if (soundOnly) return RecordSound(demo, renderer, range);

  // Where the frames go: PNG files and a WAV stream, or the video encoder.
  vantCaptureWav wav;
  const std::string wavPath = target + "/audio.wav";
  PartFile part(target, ".part");
  PartFile plain(target, ".index.part");  // an MP4 copied from its fragments
  vantVideoEncoder encoder;
  std::unique_ptr<vantCapturePipeline> pipeline;
  if (video) {
    const vantVideoSettings settings = VideoSettings();
    std::string reason;
    const int fd = part.Create(reason);
    if (fd < 0) {
      ReportVideo(target, reason);
      return vantCaptureOutcome::Failed;
    }
    close(fd);  // FFmpeg opens it again by name
    if (!encoder.Open(part.Path(), settings, reason, target)) {
      ReportVideo(target, reason);
      return vantCaptureOutcome::Failed;
    }
    // One encoder thread keeps pictures and sound in order; the encoders thread themselves.
    pipeline.reset(new vantCapturePipeline(1, 4, [&encoder](vantCaptureFrame& frame, std::string& error) {
      return encoder.AddFrame(frame.rgba.data(), error) &&
             encoder.AddAudio(frame.audio.data(), static_cast<int>(frame.audio.size() / VANT_AUDIO_CHANNELS), error);
    }));
  } else {
    struct stat st;
    if ((mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) || stat(target.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      ReportError(g_ErrorLog, u"[main] Unable to create capture folder '%s': %s", target, Errno());
      return vantCaptureOutcome::Failed;
    }
    if (overwrite && !ClearFolder()) return vantCaptureOutcome::Failed;
    const int fd = open(wavPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::string reason;
    if (fd < 0 || !wav.Open(fd, range.endSample - range.firstSample, reason)) {
      ReportAudio(wavPath, fd < 0 ? Errno() : reason);
      if (fd >= 0) unlink(wavPath.c_str());
      return vantCaptureOutcome::Failed;
    }
    const std::string dir = target;
    const int w = width, h = height;
    const int workers = PngWorkers();
    pipeline.reset(new vantCapturePipeline(workers, workers + 2, [dir, w, h](vantCaptureFrame& frame, std::string& error) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(frame.index));
      return WritePng(dir + name, w, h, frame.rgba.data(), error);
    }));
  }

  vantCaptureProgress progress = vantCaptureProgress::ForStandardError(quiet);
  progress.Begin(range.end - range.first);

  // Frame i is read back into slot i % VANT_READ_SLOTS and collected two frames
  // later, so the read never waits for the frame that is still drawing.
  std::vector<int16_t> pendingAudio[VANT_READ_SLOTS];
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  bool readFailed = false;
  std::string audioError;
  auto collect = [&](int64_t frame) {
    std::unique_ptr<vantCaptureFrame> out = pipeline->Acquire();
    if (!out) return false;
    const int slot = static_cast<int>(frame % VANT_READ_SLOTS);
    out->index = frame;
    out->rgba.resize(frameBytes);
    if (!device->FinishReadPixels(slot, out->rgba.data())) {
      readFailed = true;
      return false;
    }
    out->audio.swap(pendingAudio[slot]);
    if (!video && !wav.Append(out->audio, audioError)) return false;
    pipeline->Submit(std::move(out));
    return true;
  };

  bool ok = true, finished = true;
  int64_t started = range.first;  // frames [range.first, started) were read back
  int64_t collected = range.first;
  for (int64_t frame = range.first; frame < range.end; ++frame) {
    renderer.PumpMessages();
    if (renderer.GetQuit() || StopOnSignals::Asked()) {
      finished = false;
      break;
    }
    demo.RenderFrame(static_cast<float>(vantCaptureFrameTime(frame, fps)), &renderer);
    const int slot = static_cast<int>(frame % VANT_READ_SLOTS);
    if (!device->StartReadPixels(device->GetBackBuffer(), slot)) {
      readFailed = true;
      ok = false;
      break;
    }
    ++started;
    // The music of this frame's span, up to where the next frame begins.
    const int64_t from = vantCaptureFrameSample(range, frame, fps);
    const int64_t to = vantCaptureFrameSample(range, frame + 1, fps);
    pendingAudio[slot].resize(static_cast<size_t>(to - from) * VANT_AUDIO_CHANNELS);
    music.Render(pendingAudio[slot].data(), static_cast<int>(to - from));
    if (frame - 2 >= collected) {
      if (!collect(collected)) {
        ok = false;
        break;
      }
      ++collected;
    }
    progress.Update(pipeline->Written());
  }
  // The frames still in their slots, rendered before the loop ended.
  while (ok && collected < started) {
    if (!collect(collected)) ok = false;
    ++collected;
  }
  ok = pipeline->Finish() && ok;
  progress.End(pipeline->Written(), true);

  if (readFailed) {
    ReportPath(u"[main] Unable to read back the frames of capture '%s'", target);
    return vantCaptureOutcome::Failed;
  }
  if (video) {
    std::string reason = pipeline->Error();
    if (ok && !encoder.Finish(reason)) ok = false;
    bool placed = false;
    if (ok && vantVideoEncoder::IsFragmented(target)) {
      // The fragments were for a capture cut off by a kill; the finished file
      // gets one index with the streams' exact lengths. The copy needs room
      // for a second file: when it cannot be made, the fragmented file, which
      // is complete and plays, is kept rather than the capture lost.
      std::string why;
      const int fd = plain.Create(why);
      placed = fd >= 0;
      if (placed) close(fd);
      placed = placed && vantVideoEncoder::Defragment(part.Path(), plain.Path(), fps, encoder.SoundFrames(), why) &&
               plain.Commit(why);
      if (!placed) {
        plain.Discard();
        std::fprintf(stderr,
                     "capture: %s is kept as written, in fragments (its sound's stated length includes the "
                     "encoder's priming): %s\n",
                     target.c_str(), why.c_str());
      }
    }
    if (ok && !placed) ok = part.Commit(reason);
    if (!ok) {
      ReportVideo(target, reason);
      return vantCaptureOutcome::Failed;
    }
  } else {
    if (pipeline->Failed()) {
      ReportError(g_ErrorLog, u"[main] Unable to write capture frame %s", pipeline->Error());
      return vantCaptureOutcome::Failed;
    }
    std::string reason = audioError;
    if (!audioError.empty() || !wav.Close(reason)) {
      ReportAudio(wavPath, reason);
      unlink(wavPath.c_str());
      return vantCaptureOutcome::Failed;
    }
  }
  if (!finished) {
    ReportStop(collected - range.first, range.end - range.first, collected);
    if (StopOnSignals::Asked()) return vantCaptureOutcome::Stopped;
  }
  return vantCaptureOutcome::Finished;
}

vantCaptureOutcome vantCapture::RecordSound(vantDemo& demo, vantRenderer& renderer, const vantCaptureRange& range) {
  PartFile part(target, ".part");
  vantCaptureWav wav;
  std::string reason;
  const int fd = part.Create(reason);
  if (fd < 0 || !wav.Open(fd, range.endSample - range.firstSample, reason)) {
    ReportAudio(target, reason);
    return vantCaptureOutcome::Failed;
  }
  vantCaptureProgress progress = vantCaptureProgress::ForStandardError(quiet);
  progress.Begin(range.end - range.first);
  vantMusicPlayer& music = demo.GetMusicPlayer();
  std::vector<int16_t> samples;
  bool ok = true, finished = true;
  // The same spans as a capture with pictures, so the bytes are the same; a span
  // without a frame is one piece.
  const int64_t end = std::max(range.end, range.first + 1);
  int64_t frame = range.first;
  for (; frame < end; ++frame) {
    // The window still answers a close now and then; the music alone renders in moments.
    if ((frame - range.first) % 256 == 0) renderer.PumpMessages();
    if (renderer.GetQuit() || StopOnSignals::Asked()) {
      finished = false;
      break;
    }
    const int64_t from = vantCaptureFrameSample(range, frame, fps);
    const int64_t to = frame + 1 == end ? range.endSample : vantCaptureFrameSample(range, frame + 1, fps);
    samples.resize(static_cast<size_t>(to - from) * VANT_AUDIO_CHANNELS);
    music.Render(samples.data(), static_cast<int>(to - from));
    if (!wav.Append(samples, reason)) {
      ok = false;
      break;
    }
    progress.Update(std::min(frame + 1, range.end) - range.first);
  }
  const int64_t done = std::min(frame, range.end);
  progress.End(done - range.first, true);
  if (!ok || !wav.Close(reason) || !part.Commit(reason)) {
    ReportAudio(target, reason);
    return vantCaptureOutcome::Failed;
  }
  if (!finished) {
    ReportStop(done - range.first, range.end - range.first, done);
    if (StopOnSignals::Asked()) return vantCaptureOutcome::Stopped;
  }
  return vantCaptureOutcome::Finished;
}
