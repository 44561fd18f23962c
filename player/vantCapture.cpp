#include "player/vantCapture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "player/vantCapturePipeline.h"
#include "player/vantCaptureProgress.h"
#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/audio/vantAudioFormat.h"
#include "video/vantVideoEncoder.h"

namespace {

void ReportPath(const char16_t* format, const std::string& path) {
  ReportError(g_ErrorLog, format, kelUTF8ToUTF16(path.c_str()).c_str());
}

void ReportVideo(const std::string& path, const std::string& reason) {
  ReportError(g_ErrorLog, u"[main] Unable to write capture video '%s': %s", kelUTF8ToUTF16(path.c_str()).c_str(),
              kelUTF8ToUTF16(reason.c_str()).c_str());
}

void PutLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A canonical 44-byte PCM header, then the samples little-endian, written as
// they come: the header's sizes are filled in when the file is closed, so a
// capture of any length holds no more than one frame's audio in memory.
class WavStream {
public:
  ~WavStream() {
    if (file) std::fclose(file);
  }

  bool Open(const std::string& path) {
    file = std::fopen(path.c_str(), "wb");
    return file && WriteHeader();
  }

  bool Append(const std::vector<int16_t>& samples) {
    // A RIFF file counts its size in 32 bits.
    if (dataBytes + samples.size() * 2 > 0xFFFFFFFFull - 36) return false;
    bytes.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) PutLE16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    dataBytes += bytes.size();
    return true;
  }

  bool Close() {
    bool ok = std::fseek(file, 0, SEEK_SET) == 0 && WriteHeader();
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }

private:
  bool WriteHeader() {
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    PutLE32(header + 4, static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLE32(header + 16, 16);
    PutLE16(header + 20, 1);  // PCM
    PutLE16(header + 22, VANT_AUDIO_CHANNELS);
    PutLE32(header + 24, VANT_AUDIO_RATE);
    PutLE32(header + 28, VANT_AUDIO_RATE * VANT_AUDIO_CHANNELS * 2);
    PutLE16(header + 32, VANT_AUDIO_CHANNELS * 2);
    PutLE16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLE32(header + 40, static_cast<uint32_t>(dataBytes));
    return std::fwrite(header, 1, sizeof header, file) == sizeof header;
  }

  FILE* file = nullptr;
  uint64_t dataBytes = 0;
  std::vector<unsigned char> bytes;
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

// PNG compression is the slow half of a folder capture; the renderer (Mesa's
// software rasteriser included) wants the other cores.
int PngWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::max(1u, std::min(4u, cores / 2)));
}

}  // namespace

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
  width = frameWidth;
  height = frameHeight;
  video = vantVideoEncoder::IsVideoPath(target);
  soundOnly = IsWavPath(target);
  if (!video && options.crf >= 0) {
    ReportPath(u"[main] --crf sets the quality of a video, not of '%s'", target);
    return false;
  }
  if (soundOnly) return true;
  if (video) {
    const vantVideoSettings settings = VideoSettings();
    std::string reason;
    if (!vantVideoEncoder::CheckSettings(target, settings, reason)) {
      ReportVideo(target, reason);
      return false;
    }
    return true;
  }
  // The folder is made when the capture starts, once the demo has loaded and
  // its span is known to hold something.
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    ReportPath(u"[main] Unable to create capture folder '%s'", target);
    return false;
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

bool vantCapture::Record(vantDemo& demo, vantRenderer& renderer, uint32_t length) {
  vantGfxDevice* device = renderer.GetDevice();
  if (!device || renderer.GetWidth() != width || renderer.GetHeight() != height) {
    ReportPath(u"[main] Unable to read back the frames of capture '%s'", target);
    return false;
  }
  const vantCaptureRange range = vantCaptureFrames(startMs, durationMs, length, fps);
  vantMusicPlayer& music = demo.GetMusicPlayer();
  SkipAudio(music, range.firstSample);
  if (soundOnly) return RecordSound(demo, renderer, range);

  // Where the frames go: PNG files and a WAV stream, or the video encoder.
  WavStream wav;
  const std::string wavPath = target + "/audio.wav";
  vantVideoEncoder encoder;
  std::unique_ptr<vantCapturePipeline> pipeline;
  if (video) {
    const vantVideoSettings settings = VideoSettings();
    std::string reason;
    if (!encoder.Open(target, settings, reason)) {
      ReportVideo(target, reason);
      return false;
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
      ReportPath(u"[main] Unable to create capture folder '%s'", target);
      return false;
    }
    if (!wav.Open(wavPath)) {
      ReportPath(u"[main] Unable to write capture audio '%s'", wavPath);
      return false;
    }
    // The PNG writer's lowest useful compression keeps capture quick.
    stbi_write_png_compression_level = 3;
    const std::string dir = target;
    const int w = width, h = height;
    const int workers = PngWorkers();
    pipeline.reset(new vantCapturePipeline(workers, workers + 2, [dir, w, h](vantCaptureFrame& frame, std::string& error) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(frame.index));
      error = dir + name;
      return stbi_write_png(error.c_str(), w, h, 4, frame.rgba.data(), w * 4) != 0;
    }));
  }

  vantCaptureProgress progress = vantCaptureProgress::ForStandardError(quiet);
  progress.Begin(range.end - range.first);

  // Frame i is read back into slot i % VANT_READ_SLOTS and collected two frames
  // later, so the read never waits for the frame that is still drawing.
  std::vector<int16_t> pendingAudio[VANT_READ_SLOTS];
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  bool readFailed = false, audioFailed = false;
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
    if (!video && !wav.Append(out->audio)) {
      audioFailed = true;
      return false;
    }
    pipeline->Submit(std::move(out));
    return true;
  };

  bool ok = true, finished = true;
  int64_t started = range.first;  // frames [range.first, started) were read back
  int64_t collected = range.first;
  for (int64_t frame = range.first; frame < range.end; ++frame) {
    renderer.PumpMessages();
    if (renderer.GetQuit()) {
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
  progress.End(pipeline->Written(), finished && ok);

  if (readFailed) {
    ReportPath(u"[main] Unable to read back the frames of capture '%s'", target);
    return false;
  }
  if (video) {
    std::string reason = pipeline->Error();
    if (ok && !encoder.Finish(reason)) ok = false;
    if (!ok) ReportVideo(target, reason);
    return ok;
  }
  if (pipeline->Failed()) {
    ReportPath(u"[main] Unable to write capture frame '%s'", pipeline->Error());
    return false;
  }
  if (audioFailed || !wav.Close()) {
    ReportPath(u"[main] Unable to write capture audio '%s'", wavPath);
    return false;
  }
  return ok;
}

bool vantCapture::RecordSound(vantDemo& demo, vantRenderer& renderer, const vantCaptureRange& range) {
  WavStream wav;
  if (!wav.Open(target)) {
    ReportPath(u"[main] Unable to write capture audio '%s'", target);
    return false;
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
    if ((frame - range.first) % 256 == 0) {
      renderer.PumpMessages();
      if (renderer.GetQuit()) {
        finished = false;
        break;
      }
    }
    const int64_t from = vantCaptureFrameSample(range, frame, fps);
    const int64_t to = frame + 1 == end ? range.endSample : vantCaptureFrameSample(range, frame + 1, fps);
    samples.resize(static_cast<size_t>(to - from) * VANT_AUDIO_CHANNELS);
    music.Render(samples.data(), static_cast<int>(to - from));
    if (!wav.Append(samples)) {
      ok = false;
      break;
    }
    progress.Update(std::min(frame + 1, range.end) - range.first);
  }
  progress.End(std::min(frame, range.end) - range.first, finished && ok);
  if (!wav.Close() || !ok) {
    ReportPath(u"[main] Unable to write capture audio '%s'", target);
    return false;
  }
  return true;
}
