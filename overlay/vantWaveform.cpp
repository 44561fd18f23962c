/*
 * Turns the tracks into peak levels on a worker thread and answers range queries from them. Start
 * joins any earlier worker before it clears the shared peaks; Compute then decodes track after
 * track into a local vector. That vector is moved into peaks only at the end, before ready is set,
 * so Peak returns 0 until the numbers are complete.
 */
#include "overlay/vantWaveform.h"

#include <algorithm>
#include <cstdlib>

#include "platform/audio/vantAudioDecoder.h"

void vantWaveform::Start(std::vector<Track> tracks) {
  Stop();
  peaks.clear();
  ready.store(false);
  stop.store(false);
  worker = std::thread([this, t = std::move(tracks)]() mutable { Compute(std::move(t)); });
}

void vantWaveform::Stop() {
  stop.store(true);
  if (worker.joinable()) worker.join();
}

void vantWaveform::Compute(std::vector<Track> tracks) {
  std::vector<float> result;
  std::vector<int16_t> buffer(4096 * 2);
  for (const Track& track : tracks) {
    vantAudioDecoder* decoder = vantAudioDecoder::Open(track.bytes.data(), static_cast<int64_t>(track.bytes.size()));
    if (!decoder) continue;
    const int rate = decoder->GetRate();
    if (rate <= 0) {
      delete decoder;
      continue;
    }
    int64_t frame = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const int got = decoder->GetData(buffer.data(), static_cast<int>(buffer.size() * sizeof(int16_t)));
      if (got <= 0) break;
      const int frames = got / 4;
      for (int i = 0; i < frames; ++i, ++frame) {
        // With 44,100 frames per second and offset 0, frame 441 lies at 10 ms and falls into
        // bucket 2.
        const int64_t ms = track.offsetMs + frame * 1000 / rate;
        if (ms < 0) continue;
        const size_t bucket = static_cast<size_t>(ms / kBucketMs);
        // Three hours of peaks at most: a bound on what a broken file can make us hold.
        if (bucket >= static_cast<size_t>(3 * 3600 * 1000 / kBucketMs)) break;
        if (bucket >= result.size()) result.resize(bucket + 1, 0.0f);
        const float level =
            std::max(std::abs(static_cast<float>(buffer[2 * i])), std::abs(static_cast<float>(buffer[2 * i + 1]))) /
            32768.0f;
        // Where tracks overlap, the louder one counts; levels are not summed.
        result[bucket] = std::max(result[bucket], level);
      }
    }
    delete decoder;
  }
  if (stop.load()) return;
  peaks = std::move(result);
  ready.store(true, std::memory_order_release);
}

float vantWaveform::Peak(int64_t from, int64_t to) const {
  if (!Ready() || to <= from) return 0.0f;
  const int64_t first = std::max<int64_t>(0, from / kBucketMs);
  // The end rounds up: 7 to 12 ms reads buckets 1 and 2, which cover 5 to 15 ms.
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(peaks.size()), (to + kBucketMs - 1) / kBucketMs);
  float peak = 0.0f;
  for (int64_t b = first; b < last; ++b) peak = std::max(peak, peaks[static_cast<size_t>(b)]);
  return peak;
}
