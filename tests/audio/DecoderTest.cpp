#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audio/vantAudioDecoder.h"
#include "platform/audio/vantAudioError.h"
#include "tests/support/SynthSound.h"

namespace {

// Decodes the whole stream from its current position.
std::vector<int16_t> DecodeAll(vantAudioDecoder& decoder) {
  std::vector<int16_t> all;
  std::vector<int16_t> chunk(2 * 1000);
  for (;;) {
    const int bytes = decoder.GetData(chunk.data(), static_cast<int>(chunk.size() * 2));
    EXPECT_GE(bytes, 0);
    EXPECT_EQ(bytes % 4, 0);
    if (bytes <= 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + bytes / 2);
  }
  return all;
}

double Rms(const std::vector<int16_t>& stereo, int channel) {
  double sum = 0;
  const size_t frames = stereo.size() / 2;
  for (size_t i = 0; i < frames; ++i) sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
  return frames ? std::sqrt(sum / frames) : 0;
}

}  // namespace

// Every format the player reads is decoded from memory into 16-bit stereo at the
// file's own rate. Lossless files come back sample for sample; lossy ones keep
// their length, level and the left/right order (left is a sine, right its negation).
TEST(AudioDecoder, DecodesEachFormatFromMemoryAsStereo16) {
  struct Case {
    const char* name;
    int format;
    int rate;
    bool lossless;
  };
  const Case cases[] = {
      {"wav pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, true},
      {"wav float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, true},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, true},
      {"ogg vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false},
      {"ogg opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, false},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = c.rate / 2;
    std::vector<int16_t> source = Sine(frames, 2, 441.0, c.rate);
    for (int i = 0; i < frames; ++i) source[2 * i + 1] = static_cast<int16_t>(-source[2 * i]);
    const std::vector<unsigned char> file = SynthFile(c.format, c.rate, 2, source);
    ASSERT_FALSE(file.empty());

    std::unique_ptr<vantAudioDecoder> decoder(vantAudioDecoder::Open(file.data(), file.size()));
    ASSERT_TRUE(decoder) << vantAudioGetLastError();
    EXPECT_EQ(decoder->GetRate(), c.rate);
    EXPECT_EQ(decoder->GetChannels(), 2);
    const std::vector<int16_t> decoded = DecodeAll(*decoder);
    EXPECT_EQ(static_cast<int64_t>(decoded.size()) * 2, decoder->GetLength());
    // Seeking back to the start, and to the very end, work in every format.
    ASSERT_TRUE(decoder->SetPosition(0));
    EXPECT_EQ(DecodeAll(*decoder), decoded);
    ASSERT_TRUE(decoder->SetPosition(decoder->GetLength()));
    int16_t after[8] = {};
    EXPECT_EQ(decoder->GetData(after, sizeof after), 0);
    if (c.lossless) {
      EXPECT_EQ(decoder->GetLength(), int64_t(frames) * 4);
      EXPECT_EQ(decoded, source);
    } else {
      EXPECT_NEAR(double(decoded.size() / 2), frames, frames * 0.1);
      EXPECT_NEAR(Rms(decoded, 0), Rms(source, 0), Rms(source, 0) * 0.25);
      // Left and right are each other's negation, whatever delay the codec adds.
      double lr = 0;
      for (size_t i = 0; i + 1 < decoded.size(); i += 2) lr += double(decoded[i]) * decoded[i + 1];
      const double correlation = lr / (decoded.size() / 2) / (Rms(decoded, 0) * Rms(decoded, 1));
      EXPECT_LT(correlation, -0.9);
    }
  }
}

// Mono is duplicated to both sides frame for frame, so it plays at its own speed
// and pitch; more channels are mixed down without overflowing.
TEST(AudioDecoder, MonoIsDuplicatedAndMoreChannelsAreMixedDown) {
  const std::vector<int16_t> mono = Sine(4410, 1, 441.0, 44100);
  const std::vector<unsigned char> monoFile = SynthWav(44100, 1, mono);
  std::unique_ptr<vantAudioDecoder> decoder(vantAudioDecoder::Open(monoFile.data(), monoFile.size()));
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->GetChannels(), 1);
  EXPECT_EQ(decoder->GetLength(), 4410 * 4);
  const std::vector<int16_t> stereo = DecodeAll(*decoder);
  ASSERT_EQ(stereo.size(), mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(stereo[2 * i], mono[i]) << i;
    ASSERT_EQ(stereo[2 * i + 1], mono[i]) << i;
  }

  // Channels beyond the first two go to both sides at half weight.
  struct Case {
    std::vector<int16_t> frame;
    int16_t left, right;
  };
  const Case cases[] = {
      {{1000, -1000, 3000, -600}, 1100, 100},
      {{32767, 32767, 32767, 32767, 32767, 32767}, 32767, 32767},
      {{-32768, -32768, -32768}, -32768, -32768},
      {{0, 8000, -8000}, -2666, 2666},
  };
  for (const Case& c : cases) {
    const int channels = static_cast<int>(c.frame.size());
    SCOPED_TRACE(channels);
    std::vector<int16_t> samples;
    for (int i = 0; i < 3000; ++i) samples.insert(samples.end(), c.frame.begin(), c.frame.end());
    const std::vector<unsigned char> file = SynthWav(44100, channels, samples);
    std::unique_ptr<vantAudioDecoder> many(vantAudioDecoder::Open(file.data(), file.size()));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->GetLength(), 3000 * 4);
    const std::vector<int16_t> out = DecodeAll(*many);
    ASSERT_EQ(out.size(), 6000u);
    EXPECT_EQ(out[0], c.left);
    EXPECT_EQ(out[1], c.right);
    EXPECT_EQ(out[5998], c.left);
    EXPECT_EQ(out[5999], c.right);
  }
}

// Positions are bytes of 16-bit stereo; seconds convert to the nearest whole frame.
TEST(AudioDecoder, PositionsAndConversions) {
  std::vector<int16_t> ramp(88200);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 30000);
  const std::vector<unsigned char> file = SynthWav(44100, 1, ramp);
  std::unique_ptr<vantAudioDecoder> decoder(vantAudioDecoder::Open(file.data(), file.size()));
  ASSERT_TRUE(decoder);

  EXPECT_EQ(decoder->GetLength(), 88200 * 4);
  EXPECT_DOUBLE_EQ(decoder->BytesToSeconds(decoder->GetLength()), 2.0);
  const struct {
    double seconds;
    int64_t bytes;
  } conversions[] = {{1.5, 66150 * 4}, {0.01f, 441 * 4}, {1.234f, 54419 * 4}, {0.0, 0}, {-1.0, 0}};
  for (const auto& c : conversions) EXPECT_EQ(decoder->SecondsToBytes(c.seconds), c.bytes) << c.seconds;

  ASSERT_TRUE(decoder->SetPosition(1000 * 4 + 3));  // rounded down to frame 1000
  EXPECT_EQ(decoder->GetPosition(), 1000 * 4);
  int16_t frames[20];
  ASSERT_EQ(decoder->GetData(frames, sizeof frames), 40);
  EXPECT_EQ(frames[0], 1000);
  EXPECT_EQ(frames[19], 1009);
  EXPECT_EQ(decoder->GetPosition(), 1010 * 4);

  // Near and at the end only decoded frames are written; the rest of the buffer stays.
  ASSERT_TRUE(decoder->SetPosition(decoder->GetLength() - 5 * 4));
  std::fill(std::begin(frames), std::end(frames), int16_t(7777));
  ASSERT_EQ(decoder->GetData(frames, sizeof frames), 5 * 4);
  EXPECT_EQ(frames[9], ramp[88199]);
  EXPECT_EQ(frames[10], 7777);
  EXPECT_EQ(decoder->GetData(frames, sizeof frames), 0);
  EXPECT_EQ(frames[0], ramp[88195]);
  EXPECT_EQ(frames[19], 7777);
  ASSERT_TRUE(decoder->SetPosition(decoder->GetLength()));
  EXPECT_EQ(decoder->GetData(frames, sizeof frames), 0);
  for (int64_t outside : {decoder->GetLength() + 4, int64_t(-4)}) {
    EXPECT_FALSE(decoder->SetPosition(outside)) << outside;
    EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_POSITION);
  }
}

// Data that no decoder reads is refused with the format error; damaged files
// decode what they hold and stop, without reading past the data.
TEST(AudioDecoder, RefusesUnreadableDataAndSurvivesDamage) {
  const std::vector<unsigned char> wav = SynthWav(44100, 2, Sine(44100, 2, 441.0, 44100));
  const std::vector<unsigned char> flac = SynthFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, Sine(44100, 2, 441.0, 44100));
  std::vector<unsigned char> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>((i * 7919u + 13u) >> 3);
  const std::string text = "this is not music at all";

  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } unreadable[] = {
      {"empty", {}},
      {"noise", noise},
      {"text", std::vector<unsigned char>(text.begin(), text.end())},
      {"wav header cut", std::vector<unsigned char>(wav.begin(), wav.begin() + 20)},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a read past the data shows under AddressSanitizer.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.bytes.size()]);
    if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(vantAudioDecoder::Open(exact.get(), c.bytes.size()), nullptr);
    EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_FORMAT);
  }
  EXPECT_EQ(vantAudioDecoder::Open(nullptr, 10), nullptr);
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_ARGUMENT);

  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } damaged[] = {
      {"wav cut in its data", std::vector<unsigned char>(wav.begin(), wav.begin() + wav.size() / 2)},
      {"flac cut in its data", std::vector<unsigned char>(flac.begin(), flac.begin() + flac.size() / 2)},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vantAudioDecoder> decoder(vantAudioDecoder::Open(c.bytes.data(), c.bytes.size()));
    if (!decoder) continue;  // refusing the file is as good as decoding part of it
    const std::vector<int16_t> decoded = DecodeAll(*decoder);
    EXPECT_LE(decoded.size(), 44100u * 2);
  }
}

// A track whose length the decoder cannot know (an Ogg Vorbis cut short: its
// length is unknown) or whose header lies about it (a FLAC claiming 2^36 - 1
// samples) gets the length it decodes to, so that a demo set to its length ends;
// and it still plays from its start.
TEST(AudioDecoder, ALengthUnknownOrBeyondADayIsMeasuredByDecoding) {
  const std::vector<int16_t> tone = Sine(3 * 44100, 2, 441.0, 44100);
  const std::vector<unsigned char> ogg = SynthFile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, tone);
  std::vector<unsigned char> flac = SynthFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone);
  ASSERT_GT(flac.size(), 26u);
  ASSERT_EQ(std::memcmp(flac.data(), "fLaC", 4), 0);
  // STREAMINFO follows the 4-byte block header; its total sample count is the
  // low 4 bits of byte 13 and the 4 bytes after.
  flac[8 + 13] |= 0x0F;
  for (int i = 14; i < 18; ++i) flac[8 + i] = 0xFF;
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t mostFrames;
  } cases[] = {
      {"ogg cut short", std::vector<unsigned char>(ogg.begin(), ogg.begin() + ogg.size() * 9 / 10), 3 * 44100},
      {"flac claiming 2^36 samples", flac, 3 * 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vantAudioDecoder> decoder(vantAudioDecoder::Open(c.bytes.data(), c.bytes.size()));
    ASSERT_NE(decoder, nullptr);
    const int64_t length = decoder->GetLength();
    EXPECT_GT(length, 0);
    EXPECT_LE(length, static_cast<int64_t>(c.mostFrames) * 4);
    const std::vector<int16_t> decoded = DecodeAll(*decoder);
    EXPECT_EQ(static_cast<int64_t>(decoded.size()) * 2, length);
    // From the start: the tone's first frames (Vorbis only approximately).
    ASSERT_GE(decoded.size(), 400u);
    for (int i = 0; i < 200; ++i) EXPECT_NEAR(decoded[i], tone[i], 800) << i;
  }
}

// Every code the layer uses has its own short text.
TEST(AudioError, EveryCodeHasItsOwnText) {
  std::vector<std::string> texts;
  for (int code = VANT_AUDIO_OK; code <= VANT_AUDIO_ERROR_POSITION; ++code) {
    const std::string text = vantAudioErrorText(code);
    EXPECT_NE(text, "unknown error") << code;
    for (const std::string& earlier : texts) EXPECT_NE(text, earlier) << code;
    texts.push_back(text);
  }
  EXPECT_STREQ(vantAudioErrorText(VANT_AUDIO_ERROR_POSITION + 1), "unknown error");
}
