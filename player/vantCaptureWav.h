// The WAV file of a capture's sound: 44,100 Hz, stereo, 16-bit PCM, written as
// it comes, so that a capture of any length holds no more than one frame's
// sound in memory. A file whose samples fit RIFF's 32-bit sizes has the
// canonical 44-byte header; a larger one (more than about 6 h 45 min) is
// written as RF64, the same layout with 64-bit sizes in a "ds64" chunk, which
// libsndfile, FFmpeg and the usual editors read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class vantCaptureWav {
public:
  // Bytes of samples a plain RIFF file can hold.
  static constexpr uint64_t kMostRiffBytes = 0xFFFFFFFFull - 36;

  ~vantCaptureWav();

  // Writes the header to the open descriptor `fd` (taken over and closed by
  // Close or the destructor) for a file of up to `expectedFrames` stereo frames:
  // RF64 when they would not fit RIFF. False with the reason in `error`.
  bool Open(int fd, int64_t expectedFrames, std::string& error);
  // Appends interleaved stereo samples. False with the reason (errno's) in `error`.
  bool Append(const std::vector<int16_t>& samples, std::string& error);
  // Fills in the sizes and closes the file. False with the reason in `error`.
  bool Close(std::string& error);

  bool IsRF64() const { return rf64; }

private:
  bool WriteHeader();

  std::FILE* file = nullptr;
  bool rf64 = false;
  uint64_t dataBytes = 0;
  std::vector<unsigned char> bytes;
};
