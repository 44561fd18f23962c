// The output device under SDL's dummy driver, which runs the callback in real time
// without sound hardware.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/audio/vantAudioError.h"
#include "platform/audio/vantAudioFormat.h"
#include "platform/audio/vantAudioOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counter {
  std::atomic<int64_t> bytes{0};
  std::atomic<int> calls{0};
};

int CountingCallback(vantAudioOutput*, void* buffer, int length, void* user) {
  Counter* counter = static_cast<Counter*>(user);
  std::memset(buffer, 0, static_cast<size_t>(length));
  counter->bytes += length;
  ++counter->calls;
  return length;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(AudioOutput, RefusesOperationsOutOfOrder) {
  vantAudioOutput output;
  Counter counter;
  EXPECT_FALSE(output.CreateStream(CountingCallback, &counter));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_NOT_OPEN);
  EXPECT_FALSE(output.Play(true));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_NOT_OPEN);
  for (int device : {999, -2}) {
    EXPECT_FALSE(output.Open(device)) << device;
    EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_DEVICE);
  }

  ASSERT_TRUE(output.Open(-1)) << vantAudioErrorText(vantAudioGetLastError());
  EXPECT_TRUE(output.IsOpen());
  EXPECT_GT(output.GetBufferFrames(), 0);
  EXPECT_FALSE(output.Open(-1));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_ALREADY);
  EXPECT_FALSE(output.Play(true));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_NO_STREAM);
  EXPECT_FALSE(output.CreateStream(nullptr, nullptr));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_ARGUMENT);
  ASSERT_TRUE(output.CreateStream(CountingCallback, &counter));
  EXPECT_FALSE(output.CreateStream(CountingCallback, &counter));
  EXPECT_EQ(vantAudioGetLastError(), VANT_AUDIO_ERROR_ALREADY);

  // Closed, the device can be opened again.
  output.Close();
  EXPECT_FALSE(output.IsOpen());
  EXPECT_FALSE(output.HasStream());
  EXPECT_TRUE(output.Open(-1));
}

// The heard position starts at 0, follows real time once the stream plays, never
// goes backwards, never passes what the callback delivered, holds while stopped
// and starts again at 0 on a restart.
TEST(AudioOutput, PositionFollowsRealTimeAndNeverGoesBackwards) {
  vantAudioOutput output;
  Counter counter;
  ASSERT_TRUE(output.Open(-1));
  ASSERT_TRUE(output.CreateStream(CountingCallback, &counter));

  Pause(100);
  EXPECT_EQ(counter.calls.load(), 0) << "the callback ran before the stream played";
  EXPECT_EQ(output.GetPosition(), 0);

  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(output.Play(true));
  const int64_t target = VANT_AUDIO_RATE * VANT_AUDIO_FRAME_BYTES / 2;  // half a second
  const int64_t slack = 2 * int64_t(output.GetBufferFrames()) * VANT_AUDIO_FRAME_BYTES;
  int64_t last = 0;
  int reads = 0;
  bool advancedBetweenCallbacks = false;
  int callsAtLastRead = 0;
  while (last < target) {
    const int64_t position = output.GetPosition();
    const int calls = counter.calls.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_GE(position, last) << "after " << reads << " reads";
    ASSERT_EQ(position % VANT_AUDIO_FRAME_BYTES, 0);
    ASSERT_LE(position, counter.bytes.load());
    // Heard sound cannot run ahead of the clock on the wall.
    ASSERT_LE(position, int64_t(elapsed * VANT_AUDIO_RATE) * VANT_AUDIO_FRAME_BYTES + slack);
    // Between two reads with no callback in between, the position still moved.
    if (position > last && last > 0 && calls == callsAtLastRead) advancedBetweenCallbacks = true;
    callsAtLastRead = counter.calls.load();
    last = position;
    ++reads;
    ASSERT_LT(elapsed, 20.0) << "the position did not reach half a second";
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_TRUE(advancedBetweenCallbacks) << "the position moves only when a callback runs";

  // Stopped, nothing more is asked for and the position holds.
  ASSERT_TRUE(output.StopStream());
  const int calls = counter.calls.load();
  const int64_t held = output.GetPosition();
  EXPECT_GE(held, last);
  Pause(150);
  EXPECT_EQ(counter.calls.load(), calls);
  EXPECT_EQ(output.GetPosition(), held);

  // Resumed, it goes on from there; with the device's output stopped it holds again.
  ASSERT_TRUE(output.Play(false));
  EXPECT_GE(output.GetPosition(), held);
  while (output.GetPosition() == held) Pause(5);
  ASSERT_TRUE(output.Stop());
  const int64_t heldByDevice = output.GetPosition();
  const int callsByDevice = counter.calls.load();
  Pause(150);
  EXPECT_EQ(output.GetPosition(), heldByDevice);
  EXPECT_EQ(counter.calls.load(), callsByDevice);
  ASSERT_TRUE(output.Start());
  while (output.GetPosition() == heldByDevice) Pause(5);

  // A restart begins again at 0.
  ASSERT_TRUE(output.StopStream());
  ASSERT_TRUE(output.Play(true));
  EXPECT_LT(output.GetPosition(), held);
  output.FreeStream();
  EXPECT_FALSE(output.HasStream());
}
