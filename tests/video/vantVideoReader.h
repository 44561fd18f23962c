// Reads a video file back through libavformat and libavcodec, as a player
// would: its streams, every picture as RGBA (converted back from limited-range
// BT.709 as the stream is tagged), and its sound as 44,100 Hz stereo 16-bit
// with the encoder's priming and padding removed as the container says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vantVideoFile {
  bool ok = false;
  std::string error;
  std::string container;  // the demuxer's name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  int streams = 0;
  // Picture stream.
  std::string videoCodec;
  int width = 0, height = 0;
  std::string pixelFormat;
  bool limitedRange = false, bt709 = false;
  int rateNum = 0, rateDen = 0;  // average frame rate
  std::vector<int64_t> framePtsMs;  // presentation time of each decoded frame, in ms
  std::vector<std::vector<uint8_t>> frames;  // RGBA, rows top first
  std::vector<std::vector<uint8_t>> planes;  // the same frames as decoded: Y, then U, then V (4:2:0)
  double videoStart = 0;                     // time of the first picture, in seconds
  // Sound stream.
  std::string audioCodec;
  int sampleRate = 0, channels = 0;
  std::vector<int16_t> audio;  // interleaved stereo at 44,100 Hz
  double audioStart = 0;       // time of the first decoded sample, in seconds
  double audioDuration = 0;    // of the sound stream, as the container states it, in seconds
  double durationSeconds = 0;  // of the file, as the container states it
};

// Reads `path`, decoding every picture and every sample.
vantVideoFile vantReadVideo(const std::string& path);

// PSNR in dB of two RGBA pictures of the same size over R, G and B; 99 when equal.
double vantPSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// PSNR in dB of two pictures in the same planar format, over every byte.
double vantPlanePSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// An RGBA picture as limited-range BT.709 4:2:0 planes (Y, U, V), converted
// independently of the player's encoder.
std::vector<uint8_t> vantToYUV420(const std::vector<uint8_t>& rgba, int width, int height);
