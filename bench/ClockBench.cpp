// The demo clock over 10 s of playback: the music player's GetTime, as the main
// loop reads it, against the wall clock (the steady clock), with SDL's dummy
// audio driver, which plays without sound hardware.
//
// The dummy driver is paced by sleeps, not by a sample clock: its buffers come
// 23 ms or more apart for 23.2 ms of audio each, later when the machine is
// busy, and over 10 s the sum of those errors wanders by tens of ms or more. A
// clock that follows the music, as the demo clock must, follows that wander. So
// the figure compares GetTime with the wall clock as the device paces it: the
// bench wraps the player's stream callback to note the wall time and size of
// every buffer the device takes, and the device plays each buffer at the
// nominal rate from the moment it took it until the buffer is done (a late
// request is a gap, as on real hardware). The deviation from the bare wall clock
// and the device's own rate are printed alongside.
//
// The loop reads the clock about every millisecond (every frame of a 1000 Hz
// loop), so that the worst moment between two buffers is seen. The demo time
// must never go backwards.
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantMusicPlayer.h"
#include "bench/BenchReport.h"
#include "bench/BenchWav.h"
#include "foundation/kelUTF8.h"
#include "platform/audio/vantAudioError.h"
#include "platform/audio/vantAudioFormat.h"

namespace {

constexpr double PLAY_SECONDS = 10.0;
constexpr double TARGET_MS = 2.0;
constexpr int READ_MICROSECONDS = 900;
constexpr int MAX_BUFFERS = 8192;

// The buffers the device took: wall time at each request and its size in frames.
// Written by the audio thread only; read after playback stopped.
struct DeviceLog {
  double wall[MAX_BUFFERS];
  int frames[MAX_BUFFERS];
  std::atomic<int> count{0};
  double start = 0;
  vantMusicPlayer* player = nullptr;
};
DeviceLog g_Device;

// The player's stream callback, noting each request. The device asks for a
// whole buffer at a time; the wrapped callback may fill it in several calls.
int LoggingStreamProc(vantAudioOutput* stream, void* buffer, int length, void* user) {
  static int pending = 0;  // bytes of the current buffer not yet filled
  if (pending <= 0) {
    const int i = g_Device.count.load(std::memory_order_relaxed);
    if (i < MAX_BUFFERS) {
      g_Device.wall[i] = Now() - g_Device.start;
      g_Device.frames[i] = length / VANT_AUDIO_FRAME_BYTES;
      g_Device.count.store(i + 1, std::memory_order_release);
    }
    pending = length;
  }
  const int written = vantMusicPlayer::StreamProc(stream, buffer, length, user);
  pending -= written > 0 ? written : pending;
  return written;
}

}  // namespace

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  vantMusicPlayer player;
  // What Init does, with the logging callback in front of the player's own.
  vantAudioOutput& output = player.GetOutputStream();
  if (!output.Open(-1) || !output.CreateStream(LoggingStreamProc, &player)) {
    std::fprintf(stderr, "clock: the dummy audio device cannot be opened (error %d)\n", vantAudioGetLastError());
    return 1;
  }
  const std::vector<unsigned char> wav = BenchToneWav(PLAY_SECONDS + 5);
  if (!player.AddTrackData(u"tone.wav", wav.data(), static_cast<int>(wav.size()), 0)) {
    std::fprintf(stderr, "clock: %s\n", kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
    return 1;
  }

  struct Reading {
    double wall;  // seconds since Play
    unsigned int demo;
  };
  std::vector<Reading> readings;
  readings.reserve(static_cast<size_t>(PLAY_SECONDS * 2e6 / READ_MICROSECONDS));
  g_Device.start = Now();
  player.Play();
  for (double t = 0; t < PLAY_SECONDS; t = Now() - g_Device.start) {
    readings.push_back(Reading{t, player.GetTime()});
    std::this_thread::sleep_for(std::chrono::microseconds(READ_MICROSECONDS));
  }
  player.Stop();
  const int buffers = g_Device.count.load(std::memory_order_acquire);

  int backwards = 0;
  for (size_t i = 1; i < readings.size(); ++i)
    if (readings[i].demo < readings[i - 1].demo) ++backwards;

  // The heard position in ms at wall time `t` as the device paces it: nothing
  // before its first request, then each buffer at the nominal rate from its
  // request on, never past its end.
  std::vector<double> before(static_cast<size_t>(buffers) + 1, 0);  // frames before buffer k
  for (int k = 0; k < buffers; ++k) before[k + 1] = before[k] + g_Device.frames[k];
  auto heard = [&](double t) -> double {
    int k = buffers - 1;
    while (k >= 0 && g_Device.wall[k] > t) --k;
    if (k < 0) return 0;
    const double played = std::min<double>(g_Device.frames[k], (t - g_Device.wall[k]) * VANT_AUDIO_RATE);
    return (before[k] + played) * 1000.0 / VANT_AUDIO_RATE;
  };

  double paced = 0, wallWorst = 0;
  size_t counted = 0;
  const double firstBuffer = buffers > 0 ? g_Device.wall[0] : 0;
  for (const Reading& r : readings) {
    if (buffers == 0 || r.wall < firstBuffer || r.wall > g_Device.wall[buffers - 1]) continue;
    paced = std::max(paced, std::fabs(r.demo - heard(r.wall)));
    wallWorst = std::max(wallWorst, std::fabs(r.demo - (r.wall - firstBuffer) * 1000.0));
    ++counted;
  }
  const double deviceSeconds = buffers > 1 ? before[buffers - 1] / VANT_AUDIO_RATE : 0;
  const double deviceWall = buffers > 1 ? g_Device.wall[buffers - 1] - g_Device.wall[0] : 1;
  double shortest = 1e9, longest = 0;
  for (int k = 1; k < buffers; ++k) {
    shortest = std::min(shortest, g_Device.wall[k] - g_Device.wall[k - 1]);
    longest = std::max(longest, g_Device.wall[k] - g_Device.wall[k - 1]);
  }

  std::printf("  %zu readings over %.1f s with audio driver '%s'; %d device buffers of %d frames, %.1f to %.1f ms apart\n",
              readings.size(), PLAY_SECONDS, SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?", buffers,
              output.GetBufferFrames(), shortest * 1e3, longest * 1e3);
  std::printf("  the device took %.4f s of audio per wall second; first request %.1f ms after Play\n",
              deviceSeconds / deviceWall, firstBuffer * 1e3);
  std::printf("  largest deviation from the bare wall clock: %.2f ms (the device's own drift included)\n", wallWorst);
  const bool pass = backwards == 0 && counted > 0 && paced <= TARGET_MS;
  PrintFigure("clock", Format("%d backward steps, largest deviation %.2f ms", backwards, paced),
              Format("0 backward steps, deviation <= %.1f ms from the device-paced wall clock", TARGET_MS), pass);
  return 0;
}
