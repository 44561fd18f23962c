// The music player through SDL's disk driver, which writes what it plays to a file:
// a tone added with an offset must appear in that file at exactly its frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <thread>

#include "MusicTestSupport.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/SynthSound.h"

TEST(MusicPlayerDisk, ToneAppearsAtItsExactFrame) {
  const char* output = std::getenv("VANT_DISK_FILE");
  ASSERT_TRUE(output) << "run through CTest, which sets the disk driver's file";
  std::remove(output);
  ClearLog();

  // The device writes silence while it waits for Play, so a quiet bed track at
  // offset 0 marks where the music's time 0 lies in the file; the tone starts at
  // 750 ms, frame 33,075, and replaces the bed while it lasts.
  const int bedValue = 500;
  const std::vector<int16_t> tone = Sine(11025, 2, 1000.0, 44100, 9000.0);
  const std::vector<unsigned char> bedFile = SynthWav(44100, 2, Constant(2 * 44100, 2, bedValue));
  const std::vector<unsigned char> toneFile = SynthFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, tone);
  kelZABWriter writer;
  ASSERT_TRUE(writer.AddEntry("bed.wav", bedFile.data(), bedFile.size()));
  ASSERT_TRUE(writer.AddEntry("music\\tone.flac", toneFile.data(), toneFile.size()));
  const std::string archivePath = TempPath("disk.zab");
  ASSERT_TRUE(writer.Write(archivePath.c_str()));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(archivePath.c_str()));

  {
    vantMusicPlayer player;
    ASSERT_TRUE(player.Init(-1, nullptr)) << LogText();
    ASSERT_TRUE(player.AddTrack(u"bed.wav", &archive, 0)) << LogText();
    ASSERT_TRUE(player.AddTrack(u"music/tone.flac", &archive, 750)) << LogText();
    player.Play();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.GetTime() < 1200) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock did not reach 1200 ms";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    player.Stop();
  }  // the player closes the device, and the device its file
  std::remove(archivePath.c_str());

  FILE* in = std::fopen(output, "rb");
  ASSERT_TRUE(in) << output;
  std::vector<int16_t> written;
  int16_t frame[2];
  while (std::fread(frame, sizeof frame, 1, in) == 1) written.insert(written.end(), frame, frame + 2);
  std::fclose(in);

  size_t zero = 0;  // the first frame of the music
  while (zero < written.size() && written[zero] == 0) zero += 2;
  const size_t toneStart = zero + 2 * 33075;
  ASSERT_LE(toneStart + tone.size() + 2, written.size()) << "too little was written";
  for (size_t i = zero; i < toneStart; ++i) ASSERT_EQ(written[i], bedValue) << "frame " << (i - zero) / 2;
  for (size_t k = 0; k < tone.size(); ++k) {
    ASSERT_EQ(written[toneStart + k], tone[k]) << "tone frame " << k / 2;
  }
  EXPECT_EQ(written[toneStart + tone.size()], bedValue) << "the bed shows again after the tone";
  EXPECT_EQ(LogText(), "");
}
