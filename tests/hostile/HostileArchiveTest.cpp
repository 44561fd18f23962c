// Every case of the hostile corpus, loaded as the player loads a demo (properties,
// then the load pipeline against a renderer over the null device): exactly the
// case's error log, no crash, and no temporary file once the demo is gone.
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "tests/support/vantNullDevice.h"
#include "platform/system/vantTempFile.h"
#include "tests/hostile/HostileCorpus.h"
#include "tests/hostile/HostileTestSupport.h"

namespace {

class HostileArchiveTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir = old != nullptr;
    if (old) oldTmpdir = old;
    setenv("TMPDIR", dir.tmp.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir)
      setenv("TMPDIR", oldTmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    g_ErrorLog = kelString();
  }

  // Loads the archive at `path`; true when the whole pipeline succeeded.
  bool Load(const std::string& path) {
    g_ErrorLog = kelString();
    vantRenderer renderer;
    renderer.SetDevice(new vantNullDevice);
    VANT_SETUP setup;
    setup.windowMode = VANT_WINDOW_WINDOWED;
    EXPECT_TRUE(renderer.CreateDevice(setup));
    std::unique_ptr<vantDemo> demo(new vantDemo);
    const std::u16string archive = kelUTF8ToUTF16(path.c_str());
    const bool loaded = demo->ReadProperties(archive.c_str()) && demo->Load(archive.c_str(), &renderer);
    // The end of a run: named render targets, then the demo, then the renderer.
    renderer.ReleaseRenderTargets();
    demo.reset();
    return loaded;
  }

  vantTestFolder dir;
  bool hadTmpdir = false;
  std::string oldTmpdir;
};

TEST_F(HostileArchiveTest, EveryCaseGivesItsMessagesAndLeavesNothingBehind) {
  for (const HostileCase& c : HostileCorpus(dir.tmp)) {
    SCOPED_TRACE(c.name);
    const bool loaded = Load(dir.Put(c.name + ".zab", c.archive));
    const std::vector<std::string> log = ErrorLines();
    if (c.anyStageMessage) {
      EXPECT_FALSE(loaded);
      ASSERT_FALSE(log.empty());
      const std::vector<std::string>& stages = HostileStageMessages();
      EXPECT_NE(std::find(stages.begin(), stages.end(), log.back()), stages.end()) << log.back();
    } else {
      EXPECT_EQ(loaded, c.log.empty());
      ASSERT_EQ(log.size(), c.log.size()) << ::testing::PrintToString(log);
      for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(HostileLineMatches(log[i], c.log[i])) << log[i];
    }
    EXPECT_TRUE(dir.TempFiles().empty());
    EXPECT_EQ(vantCountTempFiles(), 0);
  }
}

// An entry over the size limit is refused from the directory: loading it costs
// no memory of its size (it would be 1 GiB zeroed).
TEST_F(HostileArchiveTest, AnEntryOverTheSizeLimitTakesNoMemoryOfItsSize) {
  const std::string path = dir.Put("over-limit.zab", HostileOverLimitArchive());
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  EXPECT_FALSE(Load(path));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 << 10) << "KiB of peak resident memory added";
  const std::vector<std::string> log = ErrorLines();
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], "[demo] Unable to load 'vant.xml'");
}

}  // namespace
