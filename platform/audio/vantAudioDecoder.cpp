#include "platform/audio/vantAudioDecoder.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/audio/vantAudioError.h"
#include "platform/audio/vantAudioFormat.h"

namespace {

// The in-memory file that libsndfile reads through its virtual I/O.
struct MemoryFile {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t position;
};

sf_count_t MemoryLength(void* user) { return static_cast<MemoryFile*>(user)->size; }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  MemoryFile* file = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  else if (whence == SEEK_END) base = file->size;
  else if (whence != SEEK_SET) return -1;
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) return -1;
  file->position = base + offset;
  return file->position;
}

sf_count_t MemoryRead(void* destination, sf_count_t count, void* user) {
  MemoryFile* file = static_cast<MemoryFile*>(user);
  if (count <= 0 || file->position >= file->size) return 0;
  sf_count_t available = file->size - file->position;
  if (count > available) count = available;
  std::memcpy(destination, file->data + file->position, static_cast<size_t>(count));
  file->position += count;
  return count;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// Frames decoded per step into the stream's own buffer.
constexpr int DECODE_FRAMES = 1024;

// Longest track the decoder measures, in seconds of audio: a demo may last at
// most a day, so a track that is still going after this long need not be
// measured to its end to be refused.
constexpr sf_count_t kMostMeasuredSeconds = 24 * 3600;

// Frames in the stream from its current position to its end, found by decoding
// into `scratch` (DECODE_FRAMES frames of `channels`); stops once past `most`.
sf_count_t MeasureByDecoding(SNDFILE* sound, short* scratch, sf_count_t most) {
  sf_count_t frames = 0;
  for (sf_count_t n; frames <= most && (n = sf_readf_short(sound, scratch, DECODE_FRAMES)) > 0;) frames += n;
  return frames;
}

short Clamp16(int value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<short>(value);
}

}  // namespace

struct vantAudioDecoder::State {
  MemoryFile file;
  SF_VIRTUAL_IO io;
  SNDFILE* sound;
  SF_INFO info;
  short* decoded;  // DECODE_FRAMES x channels samples
};

vantAudioDecoder::vantAudioDecoder(State* state) : m_State(state) {}

vantAudioDecoder::~vantAudioDecoder() {
  sf_close(m_State->sound);
  delete[] m_State->decoded;
  delete m_State;
}

vantAudioDecoder* vantAudioDecoder::Open(const void* data, int64_t size) {
  if (!data || size < 0) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_ARGUMENT);
    return nullptr;
  }
  State* state = new State();
  state->file = {static_cast<const unsigned char*>(data), size, 0};
  state->io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  state->sound = sf_open_virtual(&state->io, SFM_READ, &state->info, &state->file);
  if (!state->sound || state->info.channels < 1 || state->info.samplerate < 1 ||
      state->info.frames < 0) {
    // libsndfile keeps the reason of a failed open for sf_strerror(nullptr).
    const std::string detail = state->sound ? "the file declares no channels, rate or length" : sf_strerror(nullptr);
    if (state->sound) sf_close(state->sound);
    delete state;
    vantAudioSetLastError(VANT_AUDIO_ERROR_FORMAT);
    vantAudioSetLastDetail(detail.c_str());
    return nullptr;
  }
  state->decoded = new short[static_cast<size_t>(DECODE_FRAMES) * state->info.channels];

  // A stream cut short (Ogg Vorbis without its last page) has an unknown length,
  // reported as the largest count; a header may claim any length (a FLAC of 2^36
  // samples). Either would make a demo that never ends: such a track is measured
  // by decoding it, then opened again from its start.
  const sf_count_t most = kMostMeasuredSeconds * state->info.samplerate;
  if (state->info.frames == SF_COUNT_MAX || state->info.frames > most) {
    const sf_count_t measured = MeasureByDecoding(state->sound, state->decoded, most);
    sf_close(state->sound);
    state->file.position = 0;
    SF_INFO again;
    std::memset(&again, 0, sizeof again);
    state->sound = sf_open_virtual(&state->io, SFM_READ, &again, &state->file);
    if (!state->sound || again.channels != state->info.channels || again.samplerate != state->info.samplerate) {
      if (state->sound) sf_close(state->sound);
      delete[] state->decoded;
      delete state;
      vantAudioSetLastError(VANT_AUDIO_ERROR_FORMAT);
      return nullptr;
    }
    state->info = again;
    state->info.frames = measured;
  }
  // Floating-point files may hold samples beyond full scale: clip them rather than wrap.
  sf_command(state->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  vantAudioSetLastError(VANT_AUDIO_OK);
  return new vantAudioDecoder(state);
}

int vantAudioDecoder::GetRate() const { return m_State->info.samplerate; }

int vantAudioDecoder::GetChannels() const { return m_State->info.channels; }

int64_t vantAudioDecoder::GetLength() const {
  // A header may claim any frame count; keep the byte count representable.
  const int64_t most = INT64_MAX / VANT_AUDIO_FRAME_BYTES;
  return (m_State->info.frames < most ? m_State->info.frames : most) * VANT_AUDIO_FRAME_BYTES;
}

double vantAudioDecoder::BytesToSeconds(int64_t bytes) const {
  return static_cast<double>(bytes / VANT_AUDIO_FRAME_BYTES) / m_State->info.samplerate;
}

int64_t vantAudioDecoder::SecondsToBytes(double seconds) const {
  if (!(seconds > 0)) return 0;
  double frames = std::floor(seconds * m_State->info.samplerate + 0.5);
  if (frames >= 9.0e18 / VANT_AUDIO_FRAME_BYTES) return INT64_MAX / VANT_AUDIO_FRAME_BYTES * VANT_AUDIO_FRAME_BYTES;
  return static_cast<int64_t>(frames) * VANT_AUDIO_FRAME_BYTES;
}

bool vantAudioDecoder::SetPosition(int64_t position) {
  if (position < 0 || position > GetLength()) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_POSITION);
    return false;
  }
  if (sf_seek(m_State->sound, position / VANT_AUDIO_FRAME_BYTES, SEEK_SET) < 0) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_POSITION);
    return false;
  }
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

int64_t vantAudioDecoder::GetPosition() const {
  sf_count_t frame = sf_seek(m_State->sound, 0, SEEK_CUR);
  return frame < 0 ? 0 : frame * VANT_AUDIO_FRAME_BYTES;
}

int vantAudioDecoder::GetData(void* buffer, int length) {
  if (!buffer || length < 0) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_ARGUMENT);
    return -1;
  }
  short* out = static_cast<short*>(buffer);
  const sf_count_t frames = length / VANT_AUDIO_FRAME_BYTES;
  const int channels = m_State->info.channels;
  // Decoding goes through the stream's own buffer, so that only frames that were
  // really decoded reach `buffer` (libsndfile zero-fills requests past the end).
  sf_count_t done = 0;
  while (done < frames) {
    const sf_count_t step = frames - done < DECODE_FRAMES ? frames - done : DECODE_FRAMES;
    const sf_count_t got = sf_readf_short(m_State->sound, m_State->decoded, step);
    if (got <= 0) break;
    short* to = out + 2 * done;
    const short* from = m_State->decoded;
    if (channels == 2) {
      std::memcpy(to, from, static_cast<size_t>(got) * 2 * sizeof(short));
    } else if (channels == 1) {
      for (sf_count_t i = 0; i < got; ++i) to[2 * i] = to[2 * i + 1] = from[i];
    } else {
      // The first two channels are left and right; every further channel goes to both
      // at half weight, and each sum is divided by its total weight, (2 + (channels - 2)) / 2,
      // so that full scale stays full scale.
      for (sf_count_t i = 0; i < got; ++i) {
        const short* frame = from + i * channels;
        int rest = 0;
        for (int c = 2; c < channels; ++c) rest += frame[c];
        to[2 * i] = Clamp16((2 * frame[0] + rest) / channels);
        to[2 * i + 1] = Clamp16((2 * frame[1] + rest) / channels);
      }
    }
    done += got;
    if (got < step) break;
  }
  if (done < frames && sf_error(m_State->sound) != SF_ERR_NO_ERROR && done == 0) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_DECODE);
    return -1;
  }
  vantAudioSetLastError(VANT_AUDIO_OK);
  return static_cast<int>(done * VANT_AUDIO_FRAME_BYTES);
}
