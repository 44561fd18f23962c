#include "platform/audio/vantAudioOutput.h"

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/audio/vantAudioError.h"
#include "platform/audio/vantAudioFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames in the device's buffer that we ask for: about 23 ms.
constexpr int REQUESTED_FRAMES = 1024;

}  // namespace

struct vantAudioOutput::State {
  vantAudioOutput* owner = nullptr;
  SDL_AudioDeviceID device = 0;
  int bufferFrames = 0;
  bool started = false;  // the device's output (Start / Stop)
  bool playing = false;  // the stream (Play / StopStream)

  // Set on the main thread under the device lock; read by the audio thread.
  vantAudioCallback callback = nullptr;
  void* user = nullptr;

  // The heard position. Written by the audio thread after each callback, read by
  // any thread; guarded by `lock`.
  mutable std::mutex lock;
  int64_t delivered = 0;         // frames handed to the device since the last restart
  int64_t previous = 0;          // `delivered` before the latest callback
  Clock::time_point lastCallback;
  bool haveCallback = false;     // a callback ran since the stream last (re)started
  bool frozen = false;           // the stream or the device is stopped
  mutable int64_t reported = 0;  // the largest position handed out

  // The position at `now`: what was delivered before the latest callback, plus the
  // frames played out of its buffer since, never more than that buffer held.
  int64_t PositionLocked(Clock::time_point now) const {
    if (haveCallback && !frozen) {
      const double seconds = std::chrono::duration<double>(now - lastCallback).count();
      int64_t played = seconds > 0 ? static_cast<int64_t>(seconds * VANT_AUDIO_RATE) : 0;
      if (played > delivered - previous) played = delivered - previous;
      if (previous + played > reported) reported = previous + played;
    }
    return reported;
  }

  void UpdatePause() {
    SDL_PauseAudioDevice(device, started && playing && callback ? 0 : 1);
  }

  void Freeze() {
    std::lock_guard<std::mutex> guard(lock);
    PositionLocked(Clock::now());
    frozen = true;
  }

  void Thaw() {
    std::lock_guard<std::mutex> guard(lock);
    if (frozen) {
      frozen = false;
      haveCallback = false;  // hold the position until the device asks for data again
    }
  }

  static void SDLCALL Feed(void* userdata, Uint8* stream, int length) {
    State* state = static_cast<State*>(userdata);
    int filled = 0;
    while (state->callback && filled < length) {
      int written = state->callback(state->owner, stream + filled, length - filled, state->user);
      if (written <= 0) break;
      filled += written < length - filled ? written : length - filled;
    }
    if (filled < length) std::memset(stream + filled, 0, static_cast<size_t>(length - filled));
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(state->lock);
    state->previous = state->delivered;
    state->delivered += length / VANT_AUDIO_FRAME_BYTES;
    state->lastCallback = now;
    state->haveCallback = true;
  }
};

vantAudioOutput::vantAudioOutput() : m_State(new State()) { m_State->owner = this; }

vantAudioOutput::~vantAudioOutput() {
  Close();
  delete m_State;
}

bool vantAudioOutput::Open(int device) {
  if (m_State->device) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_ALREADY);
    return false;
  }
  if (device < -1) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_DEVICE);
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_INIT);
    return false;
  }
  const char* name = nullptr;
  if (device >= 0) {
    if (device >= SDL_GetNumAudioDevices(0) || !(name = SDL_GetAudioDeviceName(device, 0))) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      vantAudioSetLastError(VANT_AUDIO_ERROR_DEVICE);
      return false;
    }
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = VANT_AUDIO_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = VANT_AUDIO_CHANNELS;
  want.samples = REQUESTED_FRAMES;
  want.callback = State::Feed;
  want.userdata = m_State;
  SDL_AudioSpec have;
  SDL_zero(have);
  // No changes allowed: SDL converts to whatever the hardware plays.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (!id) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    vantAudioSetLastError(VANT_AUDIO_ERROR_OPEN);
    return false;
  }
  m_State->device = id;
  m_State->bufferFrames = have.samples;
  m_State->started = true;
  m_State->playing = false;
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

bool vantAudioOutput::CreateStream(vantAudioCallback callback, void* user) {
  if (!m_State->device) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_NOT_OPEN);
    return false;
  }
  if (!callback) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_ARGUMENT);
    return false;
  }
  if (m_State->callback) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_ALREADY);
    return false;
  }
  SDL_LockAudioDevice(m_State->device);
  m_State->callback = callback;
  m_State->user = user;
  SDL_UnlockAudioDevice(m_State->device);
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->delivered = m_State->previous = m_State->reported = 0;
    m_State->haveCallback = false;
    m_State->frozen = false;
  }
  m_State->playing = false;
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

bool vantAudioOutput::Start() {
  if (!m_State->device) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_NOT_OPEN);
    return false;
  }
  m_State->started = true;
  if (m_State->playing) m_State->Thaw();
  m_State->UpdatePause();
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

bool vantAudioOutput::Stop() {
  if (!m_State->device) {
    vantAudioSetLastError(VANT_AUDIO_ERROR_NOT_OPEN);
    return false;
  }
  m_State->started = false;
  m_State->UpdatePause();
  m_State->Freeze();
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

bool vantAudioOutput::Play(bool restart) {
  if (!m_State->callback) {
    vantAudioSetLastError(m_State->device ? VANT_AUDIO_ERROR_NO_STREAM : VANT_AUDIO_ERROR_NOT_OPEN);
    return false;
  }
  if (restart) {
    // Pause first so that no callback runs while the counters start again.
    SDL_PauseAudioDevice(m_State->device, 1);
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->delivered = m_State->previous = m_State->reported = 0;
    m_State->haveCallback = false;
    m_State->frozen = !m_State->started;
  }
  m_State->playing = true;
  if (m_State->started) m_State->Thaw();
  m_State->UpdatePause();
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

bool vantAudioOutput::StopStream() {
  if (!m_State->callback) {
    vantAudioSetLastError(m_State->device ? VANT_AUDIO_ERROR_NO_STREAM : VANT_AUDIO_ERROR_NOT_OPEN);
    return false;
  }
  m_State->playing = false;
  m_State->UpdatePause();
  m_State->Freeze();
  vantAudioSetLastError(VANT_AUDIO_OK);
  return true;
}

void vantAudioOutput::FreeStream() {
  if (!m_State->callback) return;
  m_State->playing = false;
  m_State->UpdatePause();
  SDL_LockAudioDevice(m_State->device);
  m_State->callback = nullptr;
  m_State->user = nullptr;
  SDL_UnlockAudioDevice(m_State->device);
  m_State->Freeze();
}

void vantAudioOutput::Close() {
  if (!m_State->device) return;
  FreeStream();
  SDL_CloseAudioDevice(m_State->device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  m_State->device = 0;
  m_State->bufferFrames = 0;
  m_State->started = false;
}

void vantAudioOutput::Swap(vantAudioOutput& other) {
  if (&other == this) return;
  // Without streams no callback runs, so the states can change hands.
  FreeStream();
  other.FreeStream();
  State* mine = m_State;
  m_State = other.m_State;
  other.m_State = mine;
  m_State->owner = this;
  other.m_State->owner = &other;
}

bool vantAudioOutput::IsOpen() const { return m_State->device != 0; }

bool vantAudioOutput::HasStream() const { return m_State->callback != nullptr; }

int vantAudioOutput::GetBufferFrames() const { return m_State->bufferFrames; }

int64_t vantAudioOutput::GetPosition() const {
  std::lock_guard<std::mutex> guard(m_State->lock);
  return m_State->PositionLocked(Clock::now()) * VANT_AUDIO_FRAME_BYTES;
}

double vantAudioOutput::BytesToSeconds(int64_t bytes) {
  return static_cast<double>(bytes / VANT_AUDIO_FRAME_BYTES) / VANT_AUDIO_RATE;
}
