// A WAV file of silence written byte by byte, for music in archives that tests
// put together (no sound library needed).
#pragma once

#include <cstdint>
#include <string>

// 16-bit PCM at 44,100 Hz: `frames` frames of `channels` zero samples, after the
// canonical 44-byte header.
inline std::string vantSilentWav(uint32_t frames, int channels) {
  std::string wav = "RIFF....WAVEfmt ";
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const uint32_t blockBytes = static_cast<uint32_t>(channels) * 2;
  put(16, 4);
  put(1, 2);  // PCM
  put(static_cast<uint32_t>(channels), 2);
  put(44100, 4);
  put(44100 * blockBytes, 4);
  put(blockBytes, 2);
  put(16, 2);
  wav += "data";
  put(frames * blockBytes, 4);
  wav += std::string(static_cast<size_t>(frames) * blockBytes, '\0');
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(riff >> (8 * i));
  return wav;
}
