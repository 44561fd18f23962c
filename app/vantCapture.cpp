/*
 * Renders a demo into numbered pictures and one sound file, timed by frame number instead of a
 * clock. Begin sets the folder and rate that Record and WriteFrame build on, so it has to succeed
 * first. For each frame Record draws, has WriteFrame save the back buffer, then renders the
 * matching stretch of music. The samples stay in memory until the loop ends, when WriteWav stores
 * them behind a header that needs their final size.
 */
#include "app/vantCapture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/audio/vantAudioFormat.h"

namespace {

void ReportPath(const char16_t* format, const std::string& path) {
  ReportError(g_ErrorLog, format, kelUTF8ToUTF16(path.c_str()).c_str());
}

// Shifts instead of copying memory, so the lowest byte comes first whatever the host's byte order.
void PutLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A canonical 44-byte PCM header followed by the samples, little-endian.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  const uint64_t dataBytes = samples.size() * sizeof(int16_t);
  // The RIFF size field has 32 bits and counts 36 header bytes besides the samples. One second of
  // 44,100 Hz stereo is 176,400 bytes, so the field holds 176,436.
  if (dataBytes > 0xFFFFFFFFull - 36) return false;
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

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<unsigned char> bytes(dataBytes);
  for (size_t i = 0; i < samples.size(); ++i) PutLE16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
  ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that it also happens after a failed write; its result counts because
  // buffered bytes may reach the file only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool vantCapture::Begin(const std::string& folder, int framesPerSecond) {
  dir = folder;
  fps = framesPerSecond > 0 ? framesPerSecond : 60;
  // An existing name passes here, and the stat below rejects it if it is not a folder. Missing
  // parent folders are not created.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    ReportPath(u"[main] Unable to create capture folder '%s'", dir);
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ReportPath(u"[main] Unable to create capture folder '%s'", dir);
    return false;
  }
  return true;
}

bool vantCapture::WriteFrame(vantRenderer& renderer, int64_t index) {
  const int w = renderer.GetWidth();
  const int h = renderer.GetHeight();
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(index));
  const std::string path = dir + name;
  vantGfxDevice* device = renderer.GetDevice();
  if (!device || !device->ReadPixels(device->GetBackBuffer(), rgba.data()) ||
      !stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) {
    ReportPath(u"[main] Unable to write capture frame '%s'", path);
    return false;
  }
  return true;
}

bool vantCapture::Record(vantDemo& demo, vantRenderer& renderer, uint32_t length, int durationMs) {
  // The PNG writer's lowest useful compression keeps capture quick.
  stbi_write_png_compression_level = 3;
  vantMusicPlayer& music = demo.GetMusicPlayer();
  std::vector<int16_t> audio;
  int64_t frame = 0;
  for (;; ++frame) {
    const uint32_t t = vantCaptureFrameTime(frame, fps);
    // A given duration is exclusive, the demo's length inclusive. At 50 frames a second frame 5
    // shows 100 ms: a duration of 100 stops before it, a length of 100 still includes it.
    if (durationMs >= 0 ? t >= static_cast<uint32_t>(durationMs) : t > length) break;
    renderer.PumpMessages();
    // Quitting leaves the loop, not the method, so the frames written so far still get their
    // audio.
    if (renderer.GetQuit()) break;
    demo.RenderFrame(static_cast<float>(t), &renderer);
    if (!WriteFrame(renderer, frame)) return false;
    // The music of this frame's span, up to where the next frame begins.
    const int64_t from = vantCaptureAudioFrames(frame, fps);
    const int64_t to = vantCaptureAudioFrames(frame + 1, fps);
    // Kept as an offset because the resize may move the samples.
    const size_t at = audio.size();
    audio.resize(at + static_cast<size_t>(to - from) * VANT_AUDIO_CHANNELS);
    music.Render(audio.data() + at, static_cast<int>(to - from));
  }
  const std::string wav = dir + "/audio.wav";
  if (!WriteWav(wav, audio)) {
    ReportPath(u"[main] Unable to write capture audio '%s'", wav);
    return false;
  }
  return true;
}
