#include "app/vantMainLoop.h"

#include "platform/audio/vantAudioFormat.h"

int32_t vantQuantiseTime(int32_t t, int frameRateLimit) {
  if (frameRateLimit <= 0) return t;
  const int32_t step = 1000 / frameRateLimit;
  if (step == 0) return t;
  return t - t % step;
}

uint32_t vantCaptureFrameTime(int64_t frame, int fps) {
  return static_cast<uint32_t>(frame * 1000 / fps);
}

int64_t vantCaptureAudioFrames(int64_t frame, int fps) { return frame * VANT_AUDIO_RATE / fps; }

namespace {

// The first frame whose time floor(i * 1000 / fps) is at or after `ms`: ceil(ms * fps / 1000).
int64_t FirstFrameAt(int64_t ms, int fps) { return (ms * fps + 999) / 1000; }

}  // namespace

vantCaptureRange vantCaptureFrames(int startMs, int durationMs, uint32_t length, int fps) {
  if (fps <= 0) return {0, 0};
  const int64_t start = startMs > 0 ? startMs : 0;
  vantCaptureRange range;
  range.first = FirstFrameAt(start, fps);
  // Times are 32-bit: a capture ends before the clock would wrap.
  const int64_t last = durationMs >= 0 ? start + durationMs : static_cast<int64_t>(length) + 1;
  range.end = FirstFrameAt(last < 0x100000000ll ? last : 0x100000000ll, fps);
  if (range.end < range.first) range.end = range.first;
  return range;
}
