// The one sample format of the audio layer: what the output device plays and what
// every decoding stream delivers.
#pragma once

constexpr int VANT_AUDIO_RATE = 44100;     // output frames per second
constexpr int VANT_AUDIO_CHANNELS = 2;     // interleaved left, right
constexpr int VANT_AUDIO_FRAME_BYTES = 4;  // one stereo frame of two signed 16-bit samples
