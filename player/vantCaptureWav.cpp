/*
 * Writes 16-bit samples as a WAV file whose header goes out twice. Open writes it first to reserve
 * its space, Append adds samples and counts their bytes, and Close returns to the start and
 * overwrites it with the final sizes. The length expected at Open chooses between RIFF and RF64;
 * the choice must then stand, because the two headers differ in length and the samples follow
 * directly.
 */
#include "player/vantCaptureWav.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/audio/vantAudioFormat.h"

namespace {

void PutLE64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLE16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// errno is cleared before the stdio calls that may fail without setting it, so that a stale error
// is not reported.
std::string Reason() { return errno ? std::strerror(errno) : "the file could not be written"; }

}  // namespace

vantCaptureWav::~vantCaptureWav() {
  if (file) std::fclose(file);
}

bool vantCaptureWav::Open(int fd, int64_t expectedFrames, std::string& error) {
  file = fdopen(fd, "wb");
  if (!file) {
    error = Reason();
    // A failed fdopen leaves the descriptor open; after a successful one, closing the stream
    // closes it.
    close(fd);
    return false;
  }
  rf64 = static_cast<uint64_t>(expectedFrames > 0 ? expectedFrames : 0) * VANT_AUDIO_FRAME_BYTES > kMostRiffBytes;
  errno = 0;
  if (!WriteHeader()) {
    error = Reason();
    return false;
  }
  return true;
}

bool vantCaptureWav::Append(const std::vector<int16_t>& samples, std::string& error) {
  // Checked before anything is written, so a refused block leaves the file and dataBytes
  // unchanged.
  if (!rf64 && dataBytes + samples.size() * 2 > kMostRiffBytes) {
    error = "the sound is longer than a WAV file of its kind holds";
    return false;
  }
  bytes.resize(samples.size() * 2);
  // Stored low byte first whatever the host's byte order: -2 becomes FE FF.
  for (size_t i = 0; i < samples.size(); ++i) PutLE16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    error = Reason();
    return false;
  }
  dataBytes += bytes.size();
  return true;
}

bool vantCaptureWav::Close(std::string& error) {
  errno = 0;
  // The buffer is flushed first: a full disk shows there, not in the header.
  bool ok = std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0 && WriteHeader() && std::fflush(file) == 0;
  if (!ok) error = Reason();
  errno = 0;
  // fclose comes first in the condition so that the stream is closed even after an earlier
  // failure, whose reason is then kept.
  if (std::fclose(file) != 0 && ok) {
    error = Reason();
    ok = false;
  }
  file = nullptr;
  return ok;
}

bool vantCaptureWav::WriteHeader() {
  // Room for the longer header: RF64 takes 12 + 36 + 24 + 8 = 80 bytes, RIFF 44 without the ds64
  // chunk.
  unsigned char header[80];
  size_t at = 0;
  auto tag = [&](const char* four) {
    std::memcpy(header + at, four, 4);
    at += 4;
  };
  auto u32 = [&](uint32_t v) {
    PutLE32(header + at, v);
    at += 4;
  };
  if (rf64) {
    // RF64: the 32-bit sizes say 0xFFFFFFFF and the true ones are in ds64.
    tag("RF64");
    u32(0xFFFFFFFFu);
    tag("WAVE");
    tag("ds64");
    u32(28);
    PutLE64(header + at, 72 + dataBytes);  // the RIFF size: the file less its first 8 bytes
    PutLE64(header + at + 8, dataBytes);
    PutLE64(header + at + 16, dataBytes / VANT_AUDIO_FRAME_BYTES);
    at += 24;
    u32(0);  // no table of further chunk sizes
  } else {
    tag("RIFF");
    // The 44-byte header less its first 8 bytes, plus the samples.
    u32(static_cast<uint32_t>(36 + dataBytes));
    tag("WAVE");
  }
  tag("fmt ");
  u32(16);
  PutLE16(header + at, 1);  // PCM
  PutLE16(header + at + 2, VANT_AUDIO_CHANNELS);
  at += 4;
  u32(VANT_AUDIO_RATE);
  // Bytes per second: 44,100 * 2 channels * 2 bytes = 176,400.
  u32(VANT_AUDIO_RATE * VANT_AUDIO_CHANNELS * 2);
  PutLE16(header + at, VANT_AUDIO_CHANNELS * 2);
  PutLE16(header + at + 2, 16);
  at += 4;
  tag("data");
  u32(rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return std::fwrite(header, 1, at, file) == at;
}
