#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "MusicTestSupport.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/SynthSound.h"

namespace {

class MusicPlayer : public ::testing::Test {
protected:
  void SetUp() override { ClearLog(); }
  void TearDown() override { ClearLog(); }
};

}  // namespace

// A track starts on the first output frame at or after its offset: everything
// before is silence, and the request that reaches that frame is cut short to end
// exactly on it, in whole frames, so the next request begins with the track.
TEST_F(MusicPlayer, TrackStartsOnItsExactFrame) {
  const std::vector<int16_t> ramp = Ramp(44100);
  const std::vector<unsigned char> file = SynthWav(44100, 2, ramp);
  const struct {
    int offset;
    int start;  // first output frame of the track
  } cases[] = {{2000, 88200}, {1, 45}, {15, 662}, {0, 0}, {10, 441}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    vantMusicPlayer player;
    ASSERT_TRUE(player.AddTrackData(u"ramp.wav", file.data(), static_cast<int>(file.size()), c.offset));
    player.Play();
    std::vector<int> lengths;
    const int request = 4096;
    const std::vector<int16_t> out = Pull(player, c.start + 1000, request, &lengths);

    // Exactly one request is cut short, and it ends on the track's first frame.
    int position = 0;
    int shortened = 0;
    for (int bytes : lengths) {
      if (bytes != request * 4) {
        ++shortened;
        EXPECT_EQ(position + bytes / 4, c.start);
      }
      position += bytes / 4;
    }
    EXPECT_EQ(shortened, c.start % request == 0 ? 0 : 1);
    for (int i = 0; i < c.start; ++i) ASSERT_EQ(out[2 * i], 0) << "frame " << i;
    for (int k = 0; k < 1000; ++k) {
      ASSERT_EQ(out[2 * (c.start + k)], ramp[2 * k]) << "track frame " << k;
      ASSERT_EQ(out[2 * (c.start + k) + 1], ramp[2 * k + 1]) << "track frame " << k;
    }
  }
}

// A negative offset starts the track that far into its file at time 0 (to the
// nearest frame) and shortens the length by as much; a track that would already
// have ended plays nothing and ends at 0 (a negative length would wrap as the
// demo's unsigned length).
TEST_F(MusicPlayer, NegativeOffsetStartsIntoTheFile) {
  const std::vector<int16_t> ramp = Ramp(3 * 44100);
  const std::vector<unsigned char> file = SynthWav(44100, 2, ramp);
  const struct {
    int offset;
    int fileFrame;  // the file's frame heard at time 0; -1 for none
    int length;
  } cases[] = {{-1500, 66150, 1500}, {-10, 441, 2990}, {-1234, 54419, 1766}, {-5000, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    vantMusicPlayer player;
    ASSERT_TRUE(player.AddTrackData(u"ramp.wav", file.data(), static_cast<int>(file.size()), c.offset));
    EXPECT_EQ(player.GetLength(), c.length);
    player.Play();
    std::vector<int16_t> out(2 * 2000);
    player.Render(out.data(), 2000);
    for (int i = 0; i < 2000; ++i) {
      const int16_t expected = c.fileFrame < 0 ? 0 : ramp[2 * (c.fileFrame + i)];
      ASSERT_EQ(out[2 * i], expected) << "frame " << i;
    }
  }
}

// The length is the latest end of any track, in whole milliseconds, or an hour
// without tracks.
TEST_F(MusicPlayer, LengthIsTheLatestTrackEnd) {
  const std::vector<unsigned char> long180 = SynthWav(44100, 1, Constant(180 * 44100, 1, 100));
  const std::vector<unsigned char> oneSecond = SynthWav(44100, 2, Constant(44100, 2, 100));
  const std::vector<unsigned char> twoAndAHalf = SynthWav(44100, 2, Constant(110250, 2, 100));
  const std::vector<unsigned char> odd = SynthWav(44100, 2, Constant(1000, 2, 100));  // 22.67 ms
  struct Track {
    const std::vector<unsigned char>* file;
    int offset;
  };
  const struct {
    const char* name;
    std::vector<Track> tracks;
    int length;
  } cases[] = {
      {"no tracks", {}, 3600000},
      {"180 s", {{&long180, 0}}, 180000},
      {"2.5 s at 2000", {{&twoAndAHalf, 2000}}, 4500},
      {"later track ends last", {{&oneSecond, 0}, {&oneSecond, 3000}}, 4000},
      {"earlier track ends last", {{&oneSecond, 3000}, {&twoAndAHalf, 2000}}, 4500},
      {"truncated toward zero", {{&odd, 0}}, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantMusicPlayer player;
    for (const Track& t : c.tracks) {
      ASSERT_TRUE(player.AddTrackData(u"t.wav", t.file->data(), static_cast<int>(t.file->size()), t.offset));
    }
    EXPECT_EQ(player.GetLength(), c.length);
  }
}

// A mono file comes out on both sides frame for frame: the right speed and pitch.
TEST_F(MusicPlayer, MonoPlaysAtItsOwnSpeed) {
  const std::vector<int16_t> tone = Sine(44100, 1, 441.0, 44100);
  const std::vector<unsigned char> file = SynthWav(44100, 1, tone);
  vantMusicPlayer player;
  ASSERT_TRUE(player.AddTrackData(u"mono.wav", file.data(), static_cast<int>(file.size()), 0));
  EXPECT_EQ(player.GetLength(), 1000);
  player.Play();
  std::vector<int16_t> out(2 * 44100 + 2 * 100);
  player.Render(out.data(), 44100 + 100);
  for (int i = 0; i < 44100; ++i) {
    ASSERT_EQ(out[2 * i], tone[i]) << i;
    ASSERT_EQ(out[2 * i + 1], tone[i]) << i;
  }
  for (int i = 44100; i < 44200; ++i) ASSERT_EQ(out[2 * i], 0) << "silence after the end";
}

// Tracks are not mixed: a started track's data replaces an earlier track's, and
// where it has ended the earlier one shows again.
TEST_F(MusicPlayer, LaterTrackReplacesEarlierOne) {
  const std::vector<unsigned char> bed = SynthWav(44100, 2, Constant(44100, 2, 1000));
  const std::vector<unsigned char> spot = SynthWav(44100, 2, Constant(2205, 2, 2000));  // 50 ms
  vantMusicPlayer player;
  ASSERT_TRUE(player.AddTrackData(u"bed.wav", bed.data(), static_cast<int>(bed.size()), 0));
  ASSERT_TRUE(player.AddTrackData(u"spot.wav", spot.data(), static_cast<int>(spot.size()), 100));
  player.Play();
  const std::vector<int16_t> out = Pull(player, 50000, 1024);
  for (int i = 0; i < 50000; ++i) {
    const int16_t expected = i < 4410 ? 1000 : i < 6615 ? 2000 : i < 44100 ? 1000 : 0;
    ASSERT_EQ(out[2 * i], expected) << "frame " << i;
  }
}

// The offline drive delivers exactly the frames asked for and carries on where it
// stopped; Play starts again from time 0.
TEST_F(MusicPlayer, RenderDeliversExactFramesAndPlayRestarts) {
  const std::vector<int16_t> ramp = Ramp(20000);
  const std::vector<unsigned char> file = SynthWav(44100, 2, ramp);
  vantMusicPlayer player;
  ASSERT_TRUE(player.AddTrackData(u"ramp.wav", file.data(), static_cast<int>(file.size()), 30));  // frame 1323
  player.Play();
  std::vector<int16_t> pieces(2 * 5000 + 2, 7777);  // guard value after the last frame
  player.Render(pieces.data(), 1000);
  player.Render(pieces.data() + 2 * 1000, 4000);
  EXPECT_EQ(pieces[2 * 5000], 7777) << "rendered past the frames asked for";

  player.Play();
  std::vector<int16_t> whole(2 * 5000);
  player.Render(whole.data(), 5000);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), pieces.begin()));
  EXPECT_EQ(whole[2 * 1322], 0);
  EXPECT_EQ(whole[2 * 1323], ramp[0]);
}

// The refusals of AddTrack, each with its message, through a real archive.
TEST_F(MusicPlayer, AddTrackFromArchiveAndItsRefusals) {
  const std::vector<unsigned char> good = SynthWav(44100, 2, Constant(4410, 2, 300));
  const std::vector<unsigned char> rate48 = SynthWav(48000, 2, Constant(4800, 2, 300));
  const std::vector<unsigned char> noise(3000, 0x5A);
  kelZABWriter writer;
  ASSERT_TRUE(writer.AddEntry("music.wav", good.data(), good.size()));
  ASSERT_TRUE(writer.AddEntry("music48.wav", rate48.data(), rate48.size()));
  ASSERT_TRUE(writer.AddEntry("noise.ogg", noise.data(), noise.size()));
  const std::string path = TempPath("music.zab");
  ASSERT_TRUE(writer.Write(path.c_str()));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));

  const struct {
    const char16_t* name;
    const char* message;
  } refusals[] = {
      {u"music48.wav",
       "[sound] Music file 'music48.wav' is 48000 Hz; music must be 44,100 Hz\r\n"
       "[sound] Music file 'music48.wav' is not the correct frequency!\r\n"},
      {u"noise.ogg",
       "[sound] Music file 'noise.ogg' cannot be decoded: Format not recognised.\r\n"
       "[sound] BASS_StreamCreateFile failed: 8\r\n"},
      {u"missing.ogg", "[sound] Music file not found in archive: 'missing.ogg'\r\n"},
      {u"Music.wav", "[sound] Music file not found in archive: 'Music.wav'\r\n"},
  };
  vantMusicPlayer player;
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.message);
    ClearLog();
    EXPECT_FALSE(player.AddTrack(c.name, &archive, 0));
    EXPECT_EQ(LogText(), c.message);
    EXPECT_EQ(player.GetTrackCount(), 0);
  }

  ClearLog();
  ASSERT_TRUE(player.AddTrack(u"music.wav", &archive, 250));
  EXPECT_EQ(LogText(), "");
  ASSERT_EQ(player.GetTrackCount(), 1);
  EXPECT_EQ(player.GetTrack(0).size, static_cast<int>(good.size()));
  EXPECT_EQ(player.GetTrack(0).data[good.size()], 0);
  EXPECT_EQ(player.GetLength(), 350);

  // Reload replaces the track; an empty name leaves none.
  EXPECT_TRUE(player.Reload(kelString(u"music.wav"), &archive, 1000));
  ASSERT_EQ(player.GetTrackCount(), 1);
  EXPECT_EQ(player.GetLength(), 1100);
  EXPECT_FALSE(player.Reload(kelString(u"missing.ogg"), &archive, 0));
  EXPECT_EQ(player.GetTrackCount(), 0);
  EXPECT_TRUE(player.Reload(kelString(), &archive, 0));
  EXPECT_EQ(player.GetTrackCount(), 0);
  EXPECT_EQ(player.GetTracksCapacity(), 10);
  std::remove(path.c_str());
}

// Without tracks the clock is the tick counter from Play; Stop clears the start tick.
TEST_F(MusicPlayer, WithoutMusicTheClockIsTheTickCounter) {
  vantMusicPlayer player;
  EXPECT_EQ(player.GetLength(), 3600000);
  const unsigned int before = vantMusicPlayer::GetTickCount();
  player.Play();
  const unsigned int after = vantMusicPlayer::GetTickCount();
  EXPECT_LE(player.GetStartTick() - before, after - before);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(player.GetTime(), 30u);
  player.Stop();
  EXPECT_EQ(player.GetStartTick(), 0u);
}

// With SDL's dummy driver the music clock follows the heard output: it advances,
// never goes backwards and holds once stopped.
TEST_F(MusicPlayer, DeviceClockAdvancesAndNeverGoesBackwards) {
  vantMusicPlayer refused;
  EXPECT_FALSE(refused.Init(999, nullptr));
  EXPECT_EQ(LogText(), "[sound] BASS_Init failed: 2\r\n");
  ClearLog();

  const std::vector<unsigned char> file = SynthWav(44100, 2, Sine(5 * 44100, 2, 440.0, 44100));
  vantMusicPlayer player;
  ASSERT_TRUE(player.Init(-1, nullptr)) << LogText();
  ASSERT_TRUE(player.AddTrackData(u"tone.wav", file.data(), static_cast<int>(file.size()), 500));
  EXPECT_EQ(player.GetTime(), 0u);
  player.Play();
  unsigned int last = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (last < 700) {
    const unsigned int now = player.GetTime();
    ASSERT_GE(now, last);
    last = now;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock did not reach 700 ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  player.Stop();
  const unsigned int held = player.GetTime();
  EXPECT_GE(held, last);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(player.GetTime(), held);
}

// Seeking places every track on the sample it would be playing had the music run
// from 0: what follows a seek to t is, sample for sample, what a play from the
// start delivers after t, whatever the tracks' offsets (negative ones into the
// file, later ones still waiting for their start, ended ones silent).
TEST_F(MusicPlayer, SeekDeliversWhatPlayingFromTheStartWould) {
  const std::vector<int16_t> ramp = Ramp(2 * 44100);
  const std::vector<unsigned char> file = SynthWav(44100, 2, ramp);
  const std::vector<unsigned char> flat = SynthWav(44100, 2, Constant(44100, 2, -7));
  const struct {
    std::vector<int> offsets;  // the first track is the ramp, any second one the constant
    unsigned int seek;
  } cases[] = {
      {{0}, 0},          {{0}, 1000},       {{0}, 1},           {{-5}, 0},        {{-5}, 333},
      {{-1234}, 700},    {{1500}, 1000},    {{1500}, 1499},     {{1500}, 1600},   {{0}, 2500},
      {{-3000}, 10},     {{0, 800}, 600},   {{0, 800}, 900},    {{-250, 15}, 13}, {{2, 1}, 1},
  };
  constexpr int kAfter = 3000;  // frames compared after the seek
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seek " << c.seek << " first offset " << c.offsets[0]);
    vantMusicPlayer played, sought;
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      const std::vector<unsigned char>& bytes = i == 0 ? file : flat;
      ASSERT_TRUE(played.AddTrackData(u"a.wav", bytes.data(), static_cast<int>(bytes.size()), c.offsets[i]));
      ASSERT_TRUE(sought.AddTrackData(u"a.wav", bytes.data(), static_cast<int>(bytes.size()), c.offsets[i]));
    }
    const int64_t frame = played.FrameOfTime(c.seek);
    // The first frame at or after the time: 44.1 frames per ms, rounded up.
    EXPECT_EQ(frame, (static_cast<int64_t>(c.seek) * 44100 + 999) / 1000);
    played.Play();
    std::vector<int16_t> whole(2 * static_cast<size_t>(frame + kAfter));
    played.Render(whole.data(), static_cast<int>(frame + kAfter));

    sought.Play();
    std::vector<int16_t> scratch(2 * 500);
    sought.Render(scratch.data(), 500);  // a seek comes after some playing
    sought.Seek(c.seek);
    std::vector<int16_t> after(2 * kAfter);
    sought.Render(after.data(), kAfter);
    for (int k = 0; k < 2 * kAfter; ++k) ASSERT_EQ(after[k], whole[2 * frame + k]) << "value " << k;
  }
}

// Pause holds the clock and Resume carries on from the held time; a seek while
// paused moves the held time. With a track the device's heard position drives
// it, without one the tick counter.
TEST_F(MusicPlayer, PauseHoldsTheClockAndSeekMovesIt) {
  const std::vector<unsigned char> file = SynthWav(44100, 2, Sine(10 * 44100, 2, 440.0, 44100));
  for (bool withTrack : {true, false}) {
    SCOPED_TRACE(withTrack ? "track" : "tick counter");
    vantMusicPlayer player;
    ASSERT_TRUE(player.Init(-1, nullptr)) << LogText();
    if (withTrack) {
      ASSERT_TRUE(player.AddTrackData(u"tone.wav", file.data(), static_cast<int>(file.size()), 250));
    }
    player.Play();
    player.Seek(4000);
    EXPECT_GE(player.GetTime(), 4000u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.GetTime() < 4100) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock did not run after the seek";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    player.Pause();
    EXPECT_TRUE(player.IsPaused());
    const unsigned int held = player.GetTime();
    EXPECT_GE(held, 4100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(player.GetTime(), held);
    player.Seek(2000);
    EXPECT_EQ(player.GetTime(), 2000u);
    EXPECT_TRUE(player.IsPaused());
    player.Resume();
    EXPECT_FALSE(player.IsPaused());
    unsigned int last = player.GetTime();
    EXPECT_GE(last, 2000u);
    while (last < 2100) {
      const unsigned int now = player.GetTime();
      ASSERT_GE(now, last);
      last = now;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock did not run after Resume";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(last, 4000u);
    player.Stop();
  }
}
