// vantAudioDecoder: a decoding stream over a music file held in memory (WAV, FLAC,
// Ogg Vorbis, Opus, MP3 and the other formats libsndfile reads). Whatever the file
// holds, the stream delivers interleaved signed 16-bit stereo frames at the file's
// own rate: mono is duplicated to both sides, more channels are mixed down.
//
// Only one thread may use a stream at a time.
#pragma once

#include <cstdint>

class vantAudioDecoder {
public:
  // Opens a stream over `size` bytes at `data`, which must stay valid and unchanged
  // until the stream is deleted. Returns null and records the error code on failure.
  static vantAudioDecoder* Open(const void* data, int64_t size);
  ~vantAudioDecoder();

  vantAudioDecoder(const vantAudioDecoder&) = delete;
  vantAudioDecoder& operator=(const vantAudioDecoder&) = delete;

  // The file's sample rate in frames per second.
  int GetRate() const;
  // The file's channel count (the stream still delivers two).
  int GetChannels() const;
  // The decoded length in bytes of 16-bit stereo (frames x 4).
  int64_t GetLength() const;
  // Bytes of 16-bit stereo at the file's rate to seconds.
  double BytesToSeconds(int64_t bytes) const;
  // Seconds to bytes, at the nearest whole frame; 0 for a value that is not positive.
  int64_t SecondsToBytes(double seconds) const;

  // Moves the decoding position to byte `position` (rounded down to a whole frame).
  // False, with VANT_AUDIO_ERROR_POSITION, outside 0 .. GetLength().
  bool SetPosition(int64_t position);
  // The decoding position in bytes.
  int64_t GetPosition() const;

  // Decodes up to `length` bytes (whole frames) into `buffer`; returns the bytes
  // written, fewer at the end of the file, or -1 with an error code on failure.
  // Does not allocate.
  int GetData(void* buffer, int length);

private:
  struct State;
  explicit vantAudioDecoder(State* state);
  State* m_State;
};
