// vantAudioOutput: the sound output device and its one callback stream, played at
// 44,100 Hz, stereo, signed 16-bit (vantAudioFormat.h).
//
// The callback runs on the audio system's own thread whenever the device wants data.
// It may return fewer bytes than asked for; it is then called again for the rest of
// the device's buffer. While the stream is stopped the callback is not called, and
// once Stop, StopStream or FreeStream has returned it is not running either.
#pragma once

#include <cstdint>

class vantAudioOutput;

// Fills `buffer` with up to `length` bytes of 16-bit stereo; returns the bytes written.
using vantAudioCallback = int (*)(vantAudioOutput* output, void* buffer, int length, void* user);

class vantAudioOutput {
public:
  vantAudioOutput();
  // Closes the device (Close).
  ~vantAudioOutput();

  vantAudioOutput(const vantAudioOutput&) = delete;
  vantAudioOutput& operator=(const vantAudioOutput&) = delete;

  // Opens output device number `device` (-1: the default device). The device's
  // output is started, but it stays silent until the stream plays.
  bool Open(int device);
  // Creates the callback stream on the open device; it is stopped until Play.
  bool CreateStream(vantAudioCallback callback, void* user);

  // Starts, or resumes, the device's output.
  bool Start();
  // Stops the device's output; a playing stream pauses and resumes with Start.
  bool Stop();
  // Plays the stream; `restart` begins it again at position 0.
  bool Play(bool restart);
  // Stops the stream where it is.
  bool StopStream();
  // Stops and removes the stream.
  void FreeStream();
  // Frees the stream and closes the device.
  void Close();

  bool IsOpen() const;
  bool HasStream() const;
  // Frames in the device's buffer, as the device granted it (0 while closed).
  int GetBufferFrames() const;

  // The stream's position as heard, in bytes since it last (re)started: the frames
  // the callback delivered less those still waiting in the device's buffer,
  // advancing smoothly between callbacks and never going backwards. Thread-safe.
  int64_t GetPosition() const;
  // Bytes of the output format to seconds.
  static double BytesToSeconds(int64_t bytes);

  // Exchanges devices and streams with `other`, which must have no stream (and
  // neither may this): a demo loaded anew takes over the device the old one
  // played on, as some drivers (SDL's dummy one among them) open only one.
  void Swap(vantAudioOutput& other);

private:
  struct State;
  State* m_State;
};
