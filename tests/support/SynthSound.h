// Test helpers: sound files made in memory with libsndfile, and simple signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes interleaved 16-bit `samples` (`channels` per frame) at `rate` into a file
// of libsndfile `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16). Fails the
// current test and returns an empty vector when libsndfile refuses.
std::vector<unsigned char> SynthFile(int format, int rate, int channels, const std::vector<int16_t>& samples);

// 16-bit WAV, the usual case.
std::vector<unsigned char> SynthWav(int rate, int channels, const std::vector<int16_t>& samples);

// `frames` frames of a sine of `hz` at `rate`, the same on every channel.
std::vector<int16_t> Sine(int frames, int channels, double hz, int rate, double amplitude = 12000.0);

// `frames` frames whose every sample is `value`.
std::vector<int16_t> Constant(int frames, int channels, int16_t value);

// Writes `bytes` to a fresh file under the test temporary folder; returns its path.
std::string WriteTempFile(const std::string& name, const std::vector<unsigned char>& bytes);
