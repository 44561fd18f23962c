// The author's editing loop through the real player under X, keys pressed
// through XTEST: a key selected with `]`, its value raised with Ctrl+Up and
// saved with Ctrl+S changes one attribute of vant.xml and nothing else, shows
// in the next frames without a reload (under --watch too), Ctrl+Z takes it
// back live, K inserts one point element; the saved folder checks clean and
// captures the picture the player showed. The probe effect logs its t each
// frame and draws it as red = 255 t / 12000.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "animation/vantSplineSave.h"
#include "tests/playback/vantProbeDemo.h"
#include "tests/support/vantPlayerProcess.h"
#include "tests/support/vantXDisplay.h"

namespace {

constexpr unsigned long kSpace = 0x20;
constexpr unsigned long kBracketRight = 0x5d;
constexpr unsigned long kUp = 0xff52;
constexpr unsigned long kPeriod = 0x2e;
constexpr unsigned long kKeyK = 0x6b;
constexpr unsigned long kKeyS = 0x73;
constexpr unsigned long kKeyZ = 0x7a;
constexpr unsigned long kControl = 0xffe3;
constexpr unsigned long kEscape = 0xff1b;
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kSpan = 12000;

// The probe demo with t from 0 over 3000 at 6 s to 12000 at 12 s, written as
// an author might: a declaration, a comment, single quotes, a blank line.
std::string Description() {
  return "<?xml version='1.0' encoding='utf-8'?>\n"
         "<!-- probe: t drawn as red -->\n"
         "<demo>\n"
         "  <properties demoname='probe' music='song.wav' musicoffset='0' resolution='64x36'/>\n"
         "  <plugin file='probe.so' debug=''/>\n"
         "\n"
         "  <effect index='0' name='Probe' effectfuid='probe'>\n"
         "    <parameter name='t' type='simplespline' rangemin='0' rangemax='12000'>\n"
         "      <clip start='0' length='12001'>\n"
         "        <point time='0' value='0' interpolation='linear'/>\n"
         "        <point time='6000' value='3000' interpolation='linear'/>\n"
         "        <point time='12000' value='12000' interpolation='linear'/>\n"
         "      </clip>\n"
         "    </parameter>\n"
         "    <parameter name='span' type='static'><static value='12000'/></parameter>\n"
         "  </effect>\n"
         "  <node index='1' type='effect' x='0' y='0' effectid='0'/>\n"
         "  <node index='2' type='output' x='100' y='0'/>\n"
         "  <nodeconnection index='0' source='1' target='2' targetinput=''/>\n"
         "</demo>\n";
}

class Player {
public:
  Player(const std::vector<std::string>& args, const vantTestFolder& folder)
      : process(Argv(args), vantPlayerOptions(folder)) {}
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vantPlayerPath(), "--no-setup", "--windowed", "--size",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  bool Start() {
    if (!process.WaitForOutput("Precache done...", kPlayerBoundSeconds)) return false;
    window = x.WaitForWindow("quibar demo studio", process.Pid(), 30);
    return window != 0 && WaitFor([&] { return !vantLoopTimes(process.Err()).empty(); });
  }
  template <class F>
  bool WaitFor(F done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (!process.Running()) return done();
      process.ReadFor(50);
    }
    return done();
  }
  long Last() const {
    const std::vector<long> t = vantLoopTimes(process.Err());
    return t.empty() ? -1 : t.back();
  }
  size_t Frames() const { return vantLoopTimes(process.Err()).size(); }
  // Presses a key (with Control when asked) and waits for three more frames,
  // so that it has been acted on and drawn.
  void Press(unsigned long key, bool control = false) {
    const size_t before = Frames();
    ASSERT_TRUE(control ? x.PressChord(window, {kControl}, key) : x.PressKey(window, key));
    ASSERT_TRUE(WaitFor([&] { return Frames() >= before + 3; })) << process.Err();
  }
  int CentreRed() {
    int w = 0, h = 0;
    const std::vector<uint32_t> p = x.Grab(window, &w, &h);
    if (p.size() != static_cast<size_t>(w) * h || w == 0) return -1;
    return static_cast<int>((p[static_cast<size_t>(w) * (h / 2) + w / 2] >> 16) & 0xFF);
  }

  vantXDisplay x;
  vantProcess process;
  unsigned long window = 0;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TimelineEdit, KeysEditTheDemoLiveAndSaveOnlyWhatChanged) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string dir = folder.work + "/probe";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string original = Description();
  const std::string xml = folder.Write("probe/vant.xml", original);
  ASSERT_EQ(chmod(xml.c_str(), 0640), 0);
  folder.Write("probe/probe.so", vantReadFile(VANT_PROBE_PLUGIN));
  folder.Write("probe/song.wav", vantMakeTestMusic(kSpan * 441 / 10));

  Player p({"--watch", dir}, folder);
  ASSERT_TRUE(p.Start()) << p.process.Err();
  p.Press(kSpace);  // paused, somewhere before 6 s
  ASSERT_LT(p.Last(), 3000) << p.process.Err();

  // `]`: the play head on the next key of the row, the key selected.
  p.Press(kBracketRight);
  ASSERT_TRUE(p.WaitFor([&] { return p.Last() == 3000; })) << p.process.Err();
  // Five times 1 % of the range (12000): 600 more, drawn at once.
  for (int i = 0; i < 5; ++i) p.Press(kUp, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.Last() == 3600; })) << p.process.Err();
  EXPECT_NEAR(p.CentreRed(), std::lround(255.0 * 3600 / kSpan), 1);

  p.Press(kKeyS, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.process.Err().find("saved 1 parameter") != std::string::npos; }))
      << p.process.Err();
  EXPECT_EQ(vantReadFile(xml), Replace(original, "value='3000'", "value='3600'"));
  struct stat st;
  ASSERT_EQ(stat(xml.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the save did not keep the file's permissions";
  // The watch takes no notice of the player's own write.
  p.process.ReadFor(1500);
  EXPECT_EQ(p.process.Err().find("reloading the demo"), std::string::npos) << p.process.Err();

  // Undo takes the nudges back, live; the file keeps what was saved.
  p.Press(kKeyZ, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.Last() == 3000; })) << p.process.Err();

  // A frame on, K inserts a key there with the curve's value.
  p.Press(kPeriod);
  const long shown = p.Last();
  EXPECT_GT(shown, 3000);
  p.Press(kKeyK);
  p.Press(kKeyS, true);
  ASSERT_TRUE(p.WaitFor([&] {
    const std::string& err = p.process.Err();
    const size_t first = err.find("saved 1 parameter");
    return first != std::string::npos && err.find("saved 1 parameter", first + 1) != std::string::npos;
  })) << p.process.Err();
  const std::string saved = vantReadFile(xml);
  // The one new element: the frame after 6000 ms at 60 frames a second, as a
  // capture at that rate times it (floor(n * 1000 / 60) ms).
  const int time = 6016;
  const float value = (12000.0f - 3000.0f) * (static_cast<float>(time - 6000) / 6000.0f) + 3000.0f;
  const std::string inserted = "        <point time='" + std::to_string(time) + "' value='" + vantFormatValue(value) +
                               "' interpolation='linear'/>\n";
  EXPECT_EQ(saved, Replace(original, "        <point time='12000'", inserted + "        <point time='12000'"));
  const int shownRed = p.CentreRed();
  EXPECT_NEAR(shownRed, std::lround(255.0 * shown / kSpan), 1);

  ASSERT_TRUE(p.x.PressKey(p.window, kEscape));
  p.process.Wait(kPlayerBoundSeconds);
  EXPECT_EQ(p.process.Err().find("unsaved edits"), std::string::npos) << p.process.Err();

  // The saved folder checks clean and captures what was shown.
  vantProcess check({vantPlayerPath(), "--check", dir}, vantPlayerOptions(folder));
  EXPECT_EQ(vantExitCode(check.Wait(kPlayerBoundSeconds)), 0) << check.Err();
  const std::string out = folder.work + "/capture";
  vantProcess capture({vantPlayerPath(), "--size", "64x36", "--capture", out, "--fps", "60", "--start",
                       std::to_string(time), "--duration", "100", dir},
                      vantPlayerOptions(folder));
  ASSERT_EQ(vantExitCode(capture.Wait(kPlayerBoundSeconds)), 0) << capture.Err();
  EXPECT_NE(capture.Err().find("probe: render " + std::to_string(shown)), std::string::npos) << capture.Err();
  // The capture's first frame is the one at the time asked.
  std::string first;
  for (const std::string& name : vantFolderEntries(out))
    if (first.empty() && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) first = name;
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load((out + "/" + first).c_str(), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(static_cast<int>(pixels[(w * (h / 2) + w / 2) * 4]), shownRed);
  stbi_image_free(pixels);
}

// A .zab archive keeps its bytes: edits play, Ctrl+S says how to edit the
// demo as a folder, and closing names the edits that were not saved.
TEST(TimelineEdit, AnArchiveIsReadOnlyAndUnsavedEditsAreNamed) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string archive =
      folder.Write("probe.zab", vantMakeArchive({{"vant.xml", Description()},
                                                 {"probe.so", vantReadFile(VANT_PROBE_PLUGIN)},
                                                 {"song.wav", vantMakeTestMusic(kSpan * 441 / 10)}}));
  const std::string before = vantReadFile(archive);
  Player p({archive}, folder);
  ASSERT_TRUE(p.Start()) << p.process.Err();
  p.Press(kSpace);
  p.Press(kBracketRight);
  p.Press(kUp, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.Last() == 3120; })) << p.process.Err();
  p.Press(kKeyS, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.process.Err().find("zab extract") != std::string::npos; })) << p.process.Err();
  ASSERT_TRUE(p.x.PressKey(p.window, kEscape));
  p.process.Wait(kPlayerBoundSeconds);
  EXPECT_NE(p.process.Err().find("closing: unsaved edits of Probe.t"), std::string::npos) << p.process.Err();
  EXPECT_EQ(vantReadFile(archive), before);
}

// A vant.xml changed on disk since it was loaded is not overwritten by the
// first Ctrl+S; the second one writes the demo as shown, and nothing is left
// behind in the folder.
TEST(TimelineEdit, AFileChangedOnDiskIsOverwrittenOnlyWhenAskedAgain) {
  vantXDisplay::HoldServer();
  vantTestFolder folder;
  const std::string dir = folder.work + "/probe";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string original = Description();
  const std::string xml = folder.Write("probe/vant.xml", original);
  folder.Write("probe/probe.so", vantReadFile(VANT_PROBE_PLUGIN));
  folder.Write("probe/song.wav", vantMakeTestMusic(kSpan * 441 / 10));
  Player p({dir}, folder);
  ASSERT_TRUE(p.Start()) << p.process.Err();
  p.Press(kSpace);
  p.Press(kBracketRight);
  p.Press(kUp, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.Last() == 3120; })) << p.process.Err();

  const std::string theirs = Replace(original, "<!-- probe: t drawn as red -->", "<!-- theirs -->");
  folder.Write("probe/vant.xml", theirs);
  p.Press(kKeyS, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.process.Err().find("changed on disk") != std::string::npos; }))
      << p.process.Err();
  EXPECT_EQ(vantReadFile(xml), theirs);
  p.Press(kKeyS, true);
  ASSERT_TRUE(p.WaitFor([&] { return p.process.Err().find("saved 1 parameter") != std::string::npos; }))
      << p.process.Err();
  EXPECT_EQ(vantReadFile(xml), Replace(original, "value='3000'", "value='3120'"));
  EXPECT_EQ(vantFolderEntries(dir), (std::vector<std::string>{"probe.so", "song.wav", "vant.xml"}));
  ASSERT_TRUE(p.x.PressKey(p.window, kEscape));
  p.process.Wait(kPlayerBoundSeconds);
}

}  // namespace
