// vantWaveform: the peaks of a demo's music for the timeline's waveform
// strip, computed once on a thread of their own from copies of the music
// files, so that the window never waits for the decoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class vantWaveform {
public:
  // One music file and the demo time at which it starts.
  struct Track {
    std::string bytes;
    int offsetMs = 0;
  };
  // Peaks over this many ms each.
  static constexpr int kBucketMs = 5;

  vantWaveform() = default;
  ~vantWaveform() { Stop(); }
  vantWaveform(const vantWaveform&) = delete;
  vantWaveform& operator=(const vantWaveform&) = delete;

  // Drops what there was and starts computing the peaks of `tracks`.
  void Start(std::vector<Track> tracks);
  void Stop();
  bool Ready() const { return ready.load(std::memory_order_acquire); }
  // The largest peak (0 to 1) over demo times [from, to); 0 until Ready.
  float Peak(int64_t from, int64_t to) const;

private:
  void Compute(std::vector<Track> tracks);

  std::thread worker;
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::vector<float> peaks;  // bucket i: demo times [i, i + 1) * kBucketMs; written before `ready`
};
