/*
 * Decides whether a joined video equals the single capture of the same span, going from the cheap,
 * general properties to the detailed ones: streams, frame count, frame times, pictures, durations,
 * decoded sound. Both videos are decoded up front, and the first check that fails writes its
 * message to the report and ends the comparison. Earlier checks guard later ones, as equal frame
 * counts let the pictures be compared by index. The WAV comes in last, to judge the length of the
 * sound once both videos are known to decode to the same samples.
 */
#include "tests/slurm/vantCompareCaptures.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tests/video/vantVideoReader.h"

namespace {

// Returns false so that a check can set the report and leave in one statement.
bool Fail(std::string& report, const std::string& message) {
  report = message;
  return false;
}

// Reads the whole file as interleaved 16-bit samples. Anything but stereo at 44100 Hz counts as
// unreadable, because the caller divides sample counts by 2 and multiplies seconds by 44100.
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

bool vantCompareCaptures(const std::string& wholePath, const std::string& joinedPath, const std::string& wavPath,
                         double minPsnr, std::string& report) {
  const vantVideoFile whole = vantReadVideo(wholePath);
  const vantVideoFile joined = vantReadVideo(joinedPath);
  if (!whole.ok) return Fail(report, wholePath + ": " + whole.error);
  if (!joined.ok) return Fail(report, joinedPath + ": " + joined.error);
  std::vector<int16_t> wav;
  if (!ReadWav(wavPath.c_str(), wav)) return Fail(report, "cannot read the sound " + wavPath);

  // Frame rates are compared as fractions by cross-multiplying, so 30/1 equals 60/2 (30 * 2 = 60 *
  // 1) without rounding.
  if (whole.container != joined.container || whole.streams != joined.streams || whole.videoCodec != joined.videoCodec ||
      whole.audioCodec != joined.audioCodec || whole.width != joined.width || whole.height != joined.height ||
      whole.pixelFormat != joined.pixelFormat || whole.rateNum * joined.rateDen != joined.rateNum * whole.rateDen ||
      whole.sampleRate != joined.sampleRate || whole.channels != joined.channels)
    return Fail(report, "the streams differ: " + whole.videoCodec + "+" + whole.audioCodec + " " +
                            std::to_string(whole.width) + "x" + std::to_string(whole.height) + " vs " +
                            joined.videoCodec + "+" + joined.audioCodec + " " + std::to_string(joined.width) + "x" +
                            std::to_string(joined.height));
  if (whole.frames.size() != joined.frames.size())
    return Fail(report, "frame counts differ: " + std::to_string(whole.frames.size()) + " vs " +
                            std::to_string(joined.frames.size()));
  if (whole.framePtsMs != joined.framePtsMs) return Fail(report, "the frames' times differ");
  // Holds the lowest PSNR seen, for the summary. It starts at 99, so pictures that all score
  // higher are reported as within 99 dB.
  double worst = 99.0;
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    if (minPsnr <= 0.0) {
      if (whole.planes[i] != joined.planes[i]) return Fail(report, "frame " + std::to_string(i) + " differs");
    } else {
      const double psnr = vantPlanePSNR(whole.planes[i], joined.planes[i]);
      if (psnr < worst) worst = psnr;
      if (psnr < minPsnr)
        return Fail(report,
                    "frame " + std::to_string(i) + " is " + std::to_string(psnr) + " dB from the whole capture's");
    }
  }
  // The tolerance of a microsecond absorbs rounding in the seconds but is well below one sample at
  // 44100 Hz, about 22.7 microseconds.
  if (std::fabs(whole.durationSeconds - joined.durationSeconds) > 1e-6 ||
      std::fabs(whole.audioDuration - joined.audioDuration) > 1e-6 ||
      std::fabs(whole.videoStart - joined.videoStart) > 1e-6 || std::fabs(whole.audioStart - joined.audioStart) > 1e-6)
    return Fail(report, "durations or start times differ: " + std::to_string(whole.durationSeconds) + " s vs " +
                            std::to_string(joined.durationSeconds) + " s, sound " +
                            std::to_string(whole.audioDuration) + " s vs " + std::to_string(joined.audioDuration) +
                            " s");
  if (whole.audio != joined.audio) {
    size_t at = 0;
    while (at < whole.audio.size() && at < joined.audio.size() && whole.audio[at] == joined.audio[at]) ++at;
    // The samples are interleaved stereo, so halving the index gives the position in time: a first
    // difference at index 7 is the right channel of sample 3.
    return Fail(report, "the decoded sound differs from sample " + std::to_string(at / 2) + " (" +
                            std::to_string(whole.audio.size() / 2) + " vs " + std::to_string(joined.audio.size() / 2) +
                            " samples)");
  }
  // MP4 states the sound's length to the sample, and decoding gives up to one
  // coded frame more (the encoder's padding). Matroska and WebM state none: the
  // decoded sound is the WAV's and at most one coded frame of padding.
  const long long decoded = static_cast<long long>(joined.audio.size() / 2);
  const long long expected = static_cast<long long>(wav.size() / 2);
  // -1 stands for a container that states no sound length, which skips the exact comparison below.
  const long long stated = joined.audioDuration > 0 ? std::llround(joined.audioDuration * 44100) : -1;
  // For a WAV of 88200 samples, a stated length must be exactly 88200, while a decoded length from
  // 88200 to 90247 passes and 90248 fails.
  if ((stated >= 0 && stated != expected) || decoded < expected || decoded - expected >= 2048)
    return Fail(report, "the sound lasts " + std::to_string(stated) + " samples (" + std::to_string(decoded) +
                            " decoded) where the WAV has " + std::to_string(expected));
  char text[256];
  // The temporary string behind the "within" text lives until the end of this full expression, so
  // its c_str() is still valid while snprintf reads it.
  std::snprintf(text, sizeof text, "%zu frames %s, %zu decoded sound samples the same, the WAV's %zu, %.3f s, %s+%s",
                joined.frames.size(), minPsnr > 0.0 ? ("within " + std::to_string(worst) + " dB").c_str() : "identical",
                joined.audio.size() / 2, wav.size() / 2, joined.durationSeconds, joined.videoCodec.c_str(),
                joined.audioCodec.c_str());
  report = text;
  return true;
}
