/*
 * Integer arithmetic that turns demo milliseconds into capture frames and audio frames and back,
 * with no state, so neighbouring spans computed separately meet on the same frame and sample.
 */
#include "app/vantMainLoop.h"

#include <algorithm>
#include <cstdio>

#include "platform/audio/vantAudioFormat.h"

int32_t vantQuantiseTime(int32_t t, int frameRateLimit) {
  if (frameRateLimit <= 0) return t;
  const int32_t step = 1000 / frameRateLimit;
  if (step == 0) return t;
  // A limit of 60 gives a step of 16, so 100 becomes 96; the remainder takes the sign of t, so a
  // negative time moves up toward 0.
  return t - t % step;
}

uint32_t vantCaptureFrameTime(int64_t frame, int fps) {
  return static_cast<uint32_t>(frame * 1000 / fps);
}

int64_t vantCaptureAudioFrames(int64_t frame, int fps) { return frame * VANT_AUDIO_RATE / fps; }

int64_t vantCaptureAudioAt(int64_t ms) { return ms * VANT_AUDIO_RATE / 1000; }

namespace {

// The first frame whose time floor(i * 1000 / fps) is at or after `ms`: ceil(ms * fps / 1000).
int64_t FirstFrameAt(int64_t ms, int fps) { return (ms * fps + 999) / 1000; }

}  // namespace

vantCaptureRange vantCaptureFrames(int startMs, int durationMs, uint32_t length, int fps) {
  vantCaptureRange range;
  const int64_t start = startMs > 0 ? startMs : 0;
  if (fps <= 0 || start >= static_cast<int64_t>(length) || durationMs == 0) return range;
  // The sum is made in 64 bits, so a late start with a long duration cannot overflow before it is
  // clipped to the length.
  const int64_t end = durationMs > 0 ? std::min<int64_t>(start + durationMs, length) : static_cast<int64_t>(length);
  range.startMs = start;
  range.endMs = end;
  range.first = FirstFrameAt(start, fps);
  range.end = FirstFrameAt(end, fps);
  range.firstSample = vantCaptureAudioAt(start);
  range.endSample = vantCaptureAudioAt(end);
  return range;
}

int64_t vantCaptureFrameSample(const vantCaptureRange& range, int64_t frame, int fps) {
  // A span from 50 ms at 30 fps starts with frame 2 (66 ms) but at sample 2205, not frame 2's own
  // 2940, so the sound in between is kept.
  if (frame <= range.first) return range.firstSample;
  if (frame >= range.end) return range.endSample;
  // Frame `frame` starts at or after the span's start and before its end, so
  // this lies between firstSample and endSample.
  return vantCaptureAudioFrames(frame, fps);
}

std::string vantCaptureClock(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}
