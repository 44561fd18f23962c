// The arithmetic of the main loop, kept apart so it can be tested alone.
#pragma once

#include <cstdint>
#include <vector>

// The precache times (vantPrecacheTimes) belong to the demo's precache sweep:
// engine/vantDemo.h.

// Demo time `t` quantised to a frame-rate limit: with f > 0 the time falls to a
// multiple of 1000 / f. No limit (f <= 0) and limits above 1000, whose step
// would be 0, leave t as it is.
int32_t vantQuantiseTime(int32_t t, int frameRateLimit);

// Demo time of capture frame `frame` at `fps` frames per second: floor(frame * 1000 / fps).
uint32_t vantCaptureFrameTime(int64_t frame, int fps);

// Audio frames (at VANT_AUDIO_RATE, 44,100 Hz) from the start to the beginning of
// capture frame `frame`: floor(frame * VANT_AUDIO_RATE / fps).
int64_t vantCaptureAudioFrames(int64_t frame, int fps);

// The frames [first, end) a capture renders: those whose time is at or after
// `startMs` and, with `durationMs` >= 0, before startMs + durationMs, else up to
// and including `length`. Consecutive segments (each one starting where the
// one before ends) together hold exactly the frames of one capture.
struct vantCaptureRange {
  int64_t first;
  int64_t end;
};
vantCaptureRange vantCaptureFrames(int startMs, int durationMs, uint32_t length, int fps);
