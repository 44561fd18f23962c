// The arithmetic of the main loop, kept apart so it can be tested alone.
#pragma once

#include <cstdint>
#include <string>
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

// Audio frames from the start to demo time `ms`: floor(ms * VANT_AUDIO_RATE / 1000).
int64_t vantCaptureAudioAt(int64_t ms);

// What a capture of the demo time span [startMs, endMs) holds: the frames
// [first, end), those whose time floor(i * 1000 / fps) lies in the span, and the
// audio frames [firstSample, endSample), floor(startMs * 44100 / 1000) up to
// floor(endMs * 44100 / 1000). Spans laid end to end therefore tile one whole
// capture exactly, pictures and sound alike, and the whole capture holds
// ceil(length * fps / 1000) frames and exactly the length of sound.
struct vantCaptureRange {
  int64_t startMs = 0, endMs = 0;
  int64_t first = 0, end = 0;
  int64_t firstSample = 0, endSample = 0;
};

// The span from `startMs`, lasting `durationMs` (< 0: to the end), clipped to the
// demo's `length`. An empty span (a start at or after the end, a duration of 0,
// a frame rate of 0) gives a range with nothing in it.
vantCaptureRange vantCaptureFrames(int startMs, int durationMs, uint32_t length, int fps);

// The first audio frame of capture frame `frame`'s sound within `range`: the
// sound between two frames goes with the earlier one, the sound before the
// range's first frame with that frame, and `frame` == range.end gives
// range.endSample. Frame `frame`'s sound is [this(frame), this(frame + 1)).
int64_t vantCaptureFrameSample(const vantCaptureRange& range, int64_t frame, int fps);

// Demo time `ms` as "mm:ss.mmm" (hours counted in the minutes).
std::string vantCaptureClock(int64_t ms);
