// Compares a video joined from segments with the single capture of the same
// demo, and both with the WAV capture of its sound:
//   test_slurm_compare WHOLE JOINED SOUND.wav [MIN_PSNR]
// Without MIN_PSNR the pictures must decode to the same bytes (a lossless
// capture, --crf 0); with it, each picture within MIN_PSNR dB. The streams,
// frame count, frame times and durations must match, and the decoded sound must
// be the same samples in both, lasting as long as the WAV. Prints what it
// compared; exit status 1 names the first difference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tests/video/vantVideoReader.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "compare: %s\n", message.c_str());
  return 1;
}

bool ReadWav(const char* path, std::vector<int16_t>& samples) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) return false;
  samples.resize(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return got == static_cast<sf_count_t>(samples.size()) && info.channels == 2 && info.samplerate == 44100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Fail("usage: test_slurm_compare WHOLE JOINED SOUND.wav [MIN_PSNR]");
  const double minPsnr = argc == 5 ? std::atof(argv[4]) : 0.0;
  const vantVideoFile whole = vantReadVideo(argv[1]);
  const vantVideoFile joined = vantReadVideo(argv[2]);
  if (!whole.ok) return Fail(std::string(argv[1]) + ": " + whole.error);
  if (!joined.ok) return Fail(std::string(argv[2]) + ": " + joined.error);
  std::vector<int16_t> wav;
  if (!ReadWav(argv[3], wav)) return Fail(std::string("cannot read the sound ") + argv[3]);

  if (whole.container != joined.container || whole.streams != joined.streams || whole.videoCodec != joined.videoCodec ||
      whole.audioCodec != joined.audioCodec || whole.width != joined.width || whole.height != joined.height ||
      whole.pixelFormat != joined.pixelFormat || whole.rateNum * joined.rateDen != joined.rateNum * whole.rateDen ||
      whole.sampleRate != joined.sampleRate || whole.channels != joined.channels)
    return Fail("the streams differ: " + whole.videoCodec + "+" + whole.audioCodec + " " + std::to_string(whole.width) +
                "x" + std::to_string(whole.height) + " vs " + joined.videoCodec + "+" + joined.audioCodec + " " +
                std::to_string(joined.width) + "x" + std::to_string(joined.height));
  if (whole.frames.size() != joined.frames.size())
    return Fail("frame counts differ: " + std::to_string(whole.frames.size()) + " vs " +
                std::to_string(joined.frames.size()));
  if (whole.framePtsMs != joined.framePtsMs) return Fail("the frames' times differ");
  double worst = 99.0;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    if (minPsnr <= 0.0) {
      if (whole.planes[i] != joined.planes[i]) return Fail("frame " + std::to_string(i) + " differs");
    } else {
      const double psnr = vantPlanePSNR(whole.planes[i], joined.planes[i]);
      if (psnr < worst) worst = psnr;
      if (psnr < minPsnr)
        return Fail("frame " + std::to_string(i) + " is " + std::to_string(psnr) + " dB from the whole capture's");
    }
  }
  if (std::fabs(whole.durationSeconds - joined.durationSeconds) > 1e-6 ||
      std::fabs(whole.audioDuration - joined.audioDuration) > 1e-6 ||
      std::fabs(whole.videoStart - joined.videoStart) > 1e-6 || std::fabs(whole.audioStart - joined.audioStart) > 1e-6)
    return Fail("durations or start times differ: " + std::to_string(whole.durationSeconds) + " s vs " +
                std::to_string(joined.durationSeconds) + " s, sound " + std::to_string(whole.audioDuration) + " s vs " +
                std::to_string(joined.audioDuration) + " s");
  if (whole.audio != joined.audio) {
    size_t at = 0;
    while (at < whole.audio.size() && at < joined.audio.size() && whole.audio[at] == joined.audio[at]) ++at;
    return Fail("the decoded sound differs from sample " + std::to_string(at / 2) + " (" +
                std::to_string(whole.audio.size() / 2) + " vs " + std::to_string(joined.audio.size() / 2) +
                " samples)");
  }
  // MP4 states the sound's length to the sample, and decoding gives up to one
  // coded frame more (the encoder's padding); WebM and Matroska state none, and
  // the decoder trims the sound itself.
  const long long stated = joined.audioDuration > 0 ? std::llround(joined.audioDuration * 44100)
                                                    : static_cast<long long>(joined.audio.size() / 2);
  if (stated != static_cast<long long>(wav.size() / 2) || joined.audio.size() < wav.size())
    return Fail("the sound lasts " + std::to_string(stated) + " samples (" + std::to_string(joined.audio.size() / 2) +
                " decoded) where the WAV has " + std::to_string(wav.size() / 2));
  std::printf("compare: %zu frames %s, %zu decoded sound samples the same, lasting the WAV's %zu, %.3f s, %s+%s\n",
              joined.frames.size(), minPsnr > 0.0 ? ("within " + std::to_string(worst) + " dB").c_str() : "identical",
              joined.audio.size() / 2, wav.size() / 2, joined.durationSeconds, joined.videoCodec.c_str(),
              joined.audioCodec.c_str());
  return 0;
}
