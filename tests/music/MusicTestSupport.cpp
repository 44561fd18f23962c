/*
 * Makes recognisable stereo samples and collects what the player's stream callback returns, with
 * small helpers for the global error log and temporary paths.
 */
#include "MusicTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/kelUTF8.h"

std::string LogText() { return kelUTF16ToUTF8(g_ErrorLog.GetText()); }

void ClearLog() { g_ErrorLog = kelString(); }

std::vector<int16_t> Ramp(int frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // Frame 29999 gives 30000 and frame 30000 starts again at 1, so value and negation both fit 16
    // bits.
    samples[2 * i] = static_cast<int16_t>(i % 30000 + 1);
    samples[2 * i + 1] = static_cast<int16_t>(-samples[2 * i]);
  }
  return samples;
}

std::vector<int16_t> Pull(vantMusicPlayer& player, int frames, int request, std::vector<int>* lengths) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  std::vector<int16_t> buffer(static_cast<size_t>(request) * 2);
  int done = 0;
  while (done < frames) {
    const int bytes = vantMusicPlayer::StreamProc(nullptr, buffer.data(), request * 4, &player);
    if (lengths) lengths->push_back(bytes);
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(bytes % 4, 0);
    // A failed EXPECT does not return, so this ends the loop; frames not yet filled stay zero.
    if (bytes <= 0) break;
    // For 10 frames in requests of 4, a full third request keeps 2 frames and drops the rest.
    const int take = std::min(bytes / 4, frames - done);
    std::copy(buffer.begin(), buffer.begin() + take * 2, out.begin() + done * 2);
    done += take;
  }
  return out;
}

std::string TempPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return std::string(folder && *folder ? folder : "/tmp") + "/vant-music-" + std::to_string(getpid()) + "-" + name;
}
