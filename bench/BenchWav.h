// A music file for the benchmarks: a quiet 440 Hz tone as a 44,100 Hz stereo
// 16-bit WAV file.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Builds the whole file in memory, a 44-byte header and then four bytes per frame, writing each
// number low byte first whatever the host's byte order.
inline std::vector<unsigned char> BenchToneWav(double seconds) {
  const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
  std::vector<unsigned char> wav;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(static_cast<unsigned char>(v));
    wav.push_back(static_cast<unsigned char>(v >> 8));
  };
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // Counts the bytes after this field: one second gives 36 + 176,400 = 176,436 in a file of
  // 176,444.
  u32(36 + frames * 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  // A frame is two channels of two bytes.
  u16(4);
  u16(16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(1000 * std::sin(i * 2 * M_PI * 440 / 44100));
    // Left and right carry the same sample.
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
  return wav;
}
