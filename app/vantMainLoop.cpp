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
