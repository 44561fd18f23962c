// What a capture leaves on disk when it is stopped, killed, crashes, runs out of
// room or is pointed at the wrong thing: a file that plays, or the earlier file
// as it was, and never a half-written target or a stray temporary file. The
// probe demo (12 s here) prints each frame's time, which tells the test when
// the capture is under way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"
#include "tests/video/vantVideoReader.h"

namespace {

constexpr int kBoundSeconds = 120;
constexpr int kLengthMs = 12000;
constexpr int kFps = 10;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class CaptureFiles : public testing::Test {
protected:
  void SetUp() override {
    vantProbeDemo demo;
    demo.musicFrames = kLengthMs * 441 / 10;
    demo.span = kLengthMs;
    probe = folder.Write("probe.zab", vantProbeArchive(demo));
  }

  std::vector<std::string> Args(const std::string& target, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {vantPlayerPath(),     "--capture", target,  "--fps",
                                     std::to_string(kFps), "--size",    "160x90"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(probe);
    return args;
  }

  // Starts a capture into `target` and waits until it has rendered the frame at `ms`.
  std::unique_ptr<vantProcess> StartAndWaitFor(const std::string& target, int ms) {
    vantXDisplay::HoldServer();
    std::unique_ptr<vantProcess> player(new vantProcess(Args(target), vantPlayerOptions(folder)));
    EXPECT_TRUE(player->WaitForOutput("Precache done...", kBoundSeconds)) << player->Err();
    const std::string frame = "probe: render " + std::to_string(ms) + "\n";
    const size_t done = player->Err().find("Precache done...");
    for (int i = 0; i < 3000 && player->Err().find(frame, done) == std::string::npos && player->Running(); ++i)
      player->ReadFor(10);
    EXPECT_NE(player->Err().find(frame, done), std::string::npos) << player->Err();
    return player;
  }

  vantTestFolder folder;
  std::string probe;
};

// SIGINT, SIGTERM and SIGHUP stop a capture after the frame it is on: the
// container is finished and renamed over the earlier file, the message says
// where it stopped, the exit status is 2, and what the file holds agrees with
// the message to the frame and the sound to the sample.
TEST_F(CaptureFiles, ASignalStopsTheCaptureWithAFileThatPlaysUpToThatTime) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, "int.mp4"}, Case{SIGTERM, "term.mkv"}, Case{SIGHUP, "hup.mp4"}}) {
    SCOPED_TRACE(c.name);
    const std::string target = folder.root + "/" + c.name;
    WriteFile(target, "an earlier capture");
    std::unique_ptr<vantProcess> player = StartAndWaitFor(target, 5000);
    kill(player->Pid(), c.signal);
    const int status = player->Wait(kBoundSeconds);
    ASSERT_EQ(vantExitCode(status), 2) << player->Err();
    long long frames = -1, total = -1;
    int minutes = -1, seconds = -1, ms = -1;
    const size_t at = player->Err().find("capture stopped at ");
    ASSERT_NE(at, std::string::npos) << player->Err();
    ASSERT_EQ(std::sscanf(player->Err().c_str() + at, "capture stopped at %lld/%lld (%d:%d.%d)", &frames, &total,
                          &minutes, &seconds, &ms),
              5)
        << player->Err();
    EXPECT_NE(player->Err().find("): " + target + " holds what was captured"), std::string::npos) << player->Err();
    EXPECT_EQ(total, kLengthMs * kFps / 1000);
    EXPECT_GE(frames, 50);  // the frame at 5 s was drawn
    EXPECT_LT(frames, total);
    EXPECT_EQ(minutes * 60000 + seconds * 1000 + ms, frames * 1000 / kFps);

    const vantVideoFile v = vantReadVideo(target);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(static_cast<long long>(v.frames.size()), frames);
    EXPECT_NEAR(v.audio.size() / 2.0, frames * 4410.0, 2048);  // Matroska keeps AAC's priming and padding
    EXPECT_FALSE(Exists(target + ".part"));
    EXPECT_FALSE(Exists(target + ".index.part"));
  }
  // A folder: its audio.wav holds the sound of exactly the frames written.
  const std::string target = folder.root + "/stopped";
  std::unique_ptr<vantProcess> player = StartAndWaitFor(target, 3000);
  kill(player->Pid(), SIGINT);
  ASSERT_EQ(vantExitCode(player->Wait(kBoundSeconds)), 2) << player->Err();
  long long frames = -1;
  const size_t at = player->Err().find("capture stopped at ");
  ASSERT_NE(at, std::string::npos) << player->Err();
  ASSERT_EQ(std::sscanf(player->Err().c_str() + at, "capture stopped at %lld/", &frames), 1);
  std::vector<int16_t> samples;
  ASSERT_TRUE(vantReadWav(vantReadFile(target + "/audio.wav"), samples));
  EXPECT_GE(frames, 30);
  EXPECT_EQ(static_cast<long long>(samples.size()), frames * 4410 * 2);
  EXPECT_EQ(static_cast<long long>(vantFolderEntries(target).size()), frames + 1);
}

// Killed outright, the capture leaves the earlier file as it was and a .part
// that plays up to its last fragment (a second apart); a crash removes the
// .part. A write that fails (here: past the file size limit, as on a full
// disk) names its reason, removes what it wrote and keeps the earlier file.
TEST_F(CaptureFiles, AKillACrashOrAFailedWriteLeavesTheEarlierFile) {
  const std::string target = folder.root + "/old.mp4";
  const std::string earlier = "the earlier capture";
  WriteFile(target, earlier);
  {
    std::unique_ptr<vantProcess> player = StartAndWaitFor(target, 6000);
    kill(player->Pid(), SIGKILL);
    player->Wait(kBoundSeconds);
    EXPECT_EQ(vantReadFile(target), earlier);
    const vantVideoFile v = vantReadVideo(target + ".part");
    ASSERT_TRUE(v.ok) << v.error;
    // 6 s drawn; the encoder works some frames behind, and fragments are 1 s.
    EXPECT_GE(v.frames.size(), 10u);
    EXPECT_LE(v.frames.size(), 120u);
    EXPECT_GT(v.audio.size(), 0u);
    // A capture does not write over what one that was killed left.
    std::vector<std::string> args = Args(target);
    vantProcess again(args, vantPlayerOptions(folder));
    EXPECT_EQ(vantExitCode(again.Wait(kBoundSeconds)), 2) << again.Err();
    EXPECT_NE(again.Err().find("old.mp4.part' already exists"), std::string::npos) << again.Err();
    unlink((target + ".part").c_str());
  }
  {
    std::unique_ptr<vantProcess> player = StartAndWaitFor(target, 3000);
    kill(player->Pid(), SIGSEGV);
    const int status = player->Wait(kBoundSeconds);
    // Ended by the signal, or (under AddressSanitizer, whose report comes after ours) by its exit.
    EXPECT_TRUE(WIFSIGNALED(status) || vantExitCode(status) != 0) << player->Err();
    // The signal may land in the probe plugin's code, which the report then names.
    EXPECT_NE(player->Err().find("crashed (SIGSEGV"), std::string::npos) << player->Err();
    EXPECT_EQ(vantReadFile(target), earlier);
    EXPECT_FALSE(Exists(target + ".part"));
  }
  // Files limited to a little more than the probe plugin, which is written out
  // to load it (63 KiB, twice that in a sanitizer build), and less than the
  // captures (390 KB of video, 2 MB of sound); SIGXFSZ ignored, so that a write
  // past the limit fails with EFBIG.
  const std::string limit = std::to_string(std::max<size_t>(128, vantReadFile(VANT_PROBE_PLUGIN).size() / 1024 + 64));
  for (const char* name : {"old.mp4", "old.wav", "old.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.root + "/" + name;
    WriteFile(path, earlier);
    std::string command = "trap '' XFSZ; ulimit -f " + limit + "; exec";
    for (const std::string& arg : Args(path)) command += " '" + arg + "'";
    vantXDisplay::HoldServer();
    vantProcess player({"/bin/bash", "-c", command}, vantPlayerOptions(folder));
    EXPECT_EQ(vantExitCode(player.Wait(kBoundSeconds)), 1) << player.Err();
    EXPECT_NE(player.Err().find("File too large"), std::string::npos) << player.Err();
    EXPECT_EQ(vantReadFile(path), earlier);
    EXPECT_FALSE(Exists(path + ".part"));
    EXPECT_FALSE(Exists(path + ".index.part"));
  }
}

// When the finished MP4 cannot be copied into its plain form (here: the copy's
// name is taken), the fragmented file, complete and playable, is kept and the
// reason given; the file in the way is left alone.
TEST_F(CaptureFiles, AnMp4ThatCannotBeIndexedIsKeptInFragments) {
  const std::string target = folder.root + "/kept.mp4";
  WriteFile(target + ".index.part", "not ours");
  vantXDisplay::HoldServer();
  vantProcess player(Args(target), vantPlayerOptions(folder));
  EXPECT_EQ(vantExitCode(player.Wait(kBoundSeconds)), 0) << player.Err();
  EXPECT_NE(player.Err().find("kept.mp4 is kept as written, in fragments"), std::string::npos) << player.Err();
  EXPECT_NE(player.Err().find("kept.mp4.index.part' already exists"), std::string::npos) << player.Err();
  const vantVideoFile v = vantReadVideo(target);
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.frames.size(), static_cast<size_t>(kLengthMs * kFps / 1000));
  EXPECT_EQ(vantReadFile(target + ".index.part"), "not ours");
  EXPECT_FALSE(Exists(target + ".part"));
}

// A standard error that a reader stops reading (`2>&1 | head -c 20`) neither
// kills the capture nor stops it: the whole file is written and it exits 0.
TEST_F(CaptureFiles, AClosedStandardErrorDoesNotStopTheCapture) {
  const std::string target = folder.root + "/piped.mp4";
  std::string command = "{";
  for (const std::string& arg : Args(target)) command += " '" + arg + "'";
  command += "; echo \"player exit $?\" >&3; } 3>&2 2>&1 | head -c 20 >/dev/null";
  vantXDisplay::HoldServer();
  vantProcess run({"/bin/bash", "-c", command}, vantPlayerOptions(folder));
  run.Wait(kBoundSeconds);
  EXPECT_NE(run.Err().find("player exit 0"), std::string::npos) << run.Err();
  const vantVideoFile v = vantReadVideo(target);
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.frames.size(), static_cast<size_t>(kLengthMs * kFps / 1000));
}

// Targets the capture does not write are refused before anything is written,
// and what is there is left as it was: names it has no writer for, an empty
// name, a FIFO, and a folder holding an earlier capture (unless --overwrite,
// which removes exactly that capture's files and nothing else).
TEST_F(CaptureFiles, TargetsItDoesNotWriteAreRefusedAndLeftAlone) {
  struct Case {
    std::string target;
    const char* message;
  };
  const std::string fifo = folder.root + "/fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string used = folder.root + "/used";
  mkdir(used.c_str(), 0755);
  std::vector<std::string> earlier = {"audio.wav", "notes.txt"};
  for (int i = 0; i < 20; ++i) earlier.push_back(vantFrameName(i));
  for (const std::string& name : earlier) WriteFile(used + "/" + name, "earlier " + name);
  const std::string supported = "give a name ending in .mp4, .mkv, .webm or .wav, or a folder";
  const Case cases[] = {
      {folder.root + "/x.avi", "a capture does not write .avi files"},
      {folder.root + "/x.mov", "a capture does not write .mov files"},
      {folder.root + "/x.GIF", "a capture does not write .gif files"},
      {folder.root + "/x.png", "a capture does not write .png files"},
      {"", "--capture needs a folder or a file name, not an empty one"},
      {fifo, "is not a regular file or folder"},
      {used, "holds 21 files of an earlier capture (frame_*.png, audio.wav): --overwrite removes them first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    vantXDisplay::HoldServer();
    vantProcess player(Args(c.target), vantPlayerOptions(folder));
    EXPECT_EQ(vantExitCode(player.Wait(kBoundSeconds)), 2) << player.Err();
    EXPECT_NE(player.Err().find(c.message), std::string::npos) << player.Err();
    if (c.target.find("/x.") != std::string::npos) {
      EXPECT_NE(player.Err().find(supported), std::string::npos) << player.Err();
      EXPECT_FALSE(Exists(c.target));
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(fifo + ".part"));
  EXPECT_EQ(vantFolderEntries(used).size(), earlier.size());

  vantXDisplay::HoldServer();
  vantProcess player(Args(used, {"--overwrite", "--duration", "500"}), vantPlayerOptions(folder));
  ASSERT_EQ(vantExitCode(player.Wait(kBoundSeconds)), 0) << player.Err();
  std::vector<std::string> expected = {"audio.wav", "notes.txt"};
  for (int i = 0; i < 5; ++i) expected.push_back(vantFrameName(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vantFolderEntries(used), expected);
  EXPECT_EQ(vantReadFile(used + "/notes.txt"), "earlier notes.txt");
}

}  // namespace
