/*
 * Makes sound files and plain signals for tests without any sample files on disk. SynthFile hands
 * libsndfile a set of callbacks that treat a byte vector as a file, writes the samples through
 * them and returns the bytes. The callbacks share one MemoryFile, whose position they advance as a
 * file offset. The signal makers return interleaved samples that can go straight into SynthFile or
 * SynthWav, and WriteTempFile puts the resulting bytes on disk for code that needs a path.
 */
#include "tests/support/SynthSound.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A growable in-memory file that libsndfile writes through its virtual I/O.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  sf_count_t position = 0;
};

sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// Refuses a position before the start but allows one past the end; the bytes do not grow until
// something is written there.
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* file = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? Length(user) : 0;
  if (base + offset < 0) return -1;
  file->position = base + offset;
  return file->position;
}

// Returns fewer bytes than asked for near the end, and 0 at or past it.
sf_count_t Read(void* destination, sf_count_t count, void* user) {
  MemoryFile* file = static_cast<MemoryFile*>(user);
  sf_count_t available = Length(user) - file->position;
  if (available <= 0) return 0;
  if (count > available) count = available;
  std::memcpy(destination, file->bytes.data() + file->position, static_cast<size_t>(count));
  file->position += count;
  return count;
}

sf_count_t Write(const void* source, sf_count_t count, void* user) {
  MemoryFile* file = static_cast<MemoryFile*>(user);
  const size_t end = static_cast<size_t>(file->position + count);
  // Grows only when the write passes the end, so going back to rewrite a header leaves the rest
  // alone. With 44 bytes held, 10 bytes written at 40 make it 50. A gap left by seeking is filled
  // with zeros.
  if (file->bytes.size() < end) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, source, static_cast<size_t>(count));
  file->position += count;
  return count;
}

sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

std::vector<unsigned char> SynthFile(int format, int rate, int channels, const std::vector<int16_t>& samples) {
  MemoryFile file;
  SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // The address of `file` comes back to the callbacks as their `user` argument, so it must outlive
  // the handle.
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!sound) {
    ADD_FAILURE() << "libsndfile cannot write format " << std::hex << format << ": " << sf_strerror(nullptr);
    return {};
  }
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    // libsndfile 1.2.0 encodes 16-bit writes to MP3 wrongly; its float writes are sound.
    std::vector<float> scaled(samples.size());
    // Maps the 16-bit range to -1.0 up to just below 1.0, the range libsndfile expects of floats.
    for (size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] / 32768.0f;
    EXPECT_EQ(sf_writef_float(sound, scaled.data(), frames), frames);
  } else {
    EXPECT_EQ(sf_writef_short(sound, samples.data(), frames), frames);
  }
  // Closing completes the header and flushes what is pending, so the bytes are taken only
  // afterwards.
  sf_close(sound);
  return file.bytes;
}

std::vector<unsigned char> SynthWav(int rate, int channels, const std::vector<int16_t>& samples) {
  return SynthFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, samples);
}

std::vector<int16_t> Sine(int frames, int channels, double hz, int rate, double amplitude) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    // The amplitude must stay within 32767 to fit the sample. At 441 Hz and a rate of 44100 a
    // period is 100 frames, so frame 25 holds the peak.
    const int16_t value = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i) * channels + c] = value;
  }
  return samples;
}

std::vector<int16_t> Constant(int frames, int channels, int16_t value) {
  return std::vector<int16_t>(static_cast<size_t>(frames) * channels, value);
}

std::string WriteTempFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  const char* folder = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. The process id keeps test programs running at
  // once from sharing a file, but the same name used twice in one process overwrites the first.
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/vant-test-" +
                     std::to_string(getpid()) + "-" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(out != nullptr) << path;
  if (out) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  return path;
}
