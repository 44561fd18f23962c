// The change watch on real folders: what counts as a change of a folder demo
// and of an archive, and the debounce that makes a burst of writes one change.
#include "player/vantWatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/vantMusicPlayer.h"
#include "tests/support/vantTestFolder.h"

namespace {

unsigned int Now() { return vantMusicPlayer::GetTickCount(); }

// Calls Changed until it answers true or `bound` ms pass. inotify delivers
// within a few ms, so a change not seen in 300 ms is taken for none.
bool ChangeSeen(vantWatch& watch, unsigned int bound = 300) {
  const unsigned int start = Now();
  while (Now() - start < bound) {
    if (watch.Changed(Now(), 50)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Watch, AFolderAndEveryFolderUnderIt) {
  vantTempFolder folder("vant-watch");
  ASSERT_FALSE(folder.root.empty());
  folder.Put("vant.xml", "<demo/>");
  ASSERT_EQ(mkdir((folder.root + "/images").c_str(), 0700), 0);
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.root, error)) << error;
  EXPECT_FALSE(ChangeSeen(watch));

  folder.Put("vant.xml", "<demo><x/></demo>");
  EXPECT_TRUE(ChangeSeen(watch));
  EXPECT_FALSE(ChangeSeen(watch)) << "one change answers once";

  folder.Put("images/a.png", "png");
  EXPECT_TRUE(ChangeSeen(watch));
  // A folder made after the start is watched as well.
  ASSERT_EQ(mkdir((folder.root + "/later").c_str(), 0700), 0);
  EXPECT_TRUE(ChangeSeen(watch));
  folder.Put("later/b.png", "png");
  EXPECT_TRUE(ChangeSeen(watch));

  // Editors' hidden swap files and backups are not the demo.
  folder.Put(".vant.xml.swp", "x");
  folder.Put("vant.xml~", "x");
  EXPECT_FALSE(ChangeSeen(watch));
}

TEST(Watch, AnArchiveThroughItsFolder) {
  vantTempFolder folder("vant-watch");
  folder.Put("demo.zab", "one");
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.root + "/demo.zab", error)) << error;
  folder.Put("other.zab", "x");
  EXPECT_FALSE(ChangeSeen(watch)) << "another file of the folder";
  // Replaced by a rename, as a packer writes it.
  folder.Put("demo.zab.new", "two");
  ASSERT_EQ(std::rename((folder.root + "/demo.zab.new").c_str(), (folder.root + "/demo.zab").c_str()), 0);
  EXPECT_TRUE(ChangeSeen(watch));

  vantWatch missing;
  EXPECT_FALSE(missing.Start(folder.root + "/none.zab", error));
  EXPECT_NE(error.find("none.zab"), std::string::npos) << error;
}

TEST(Watch, ABurstOfWritesIsOneChange) {
  vantTempFolder folder("vant-watch");
  folder.Put("vant.xml", "<demo/>");
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.root, error)) << error;
  // Writes closer together than the quiet time: no answer until they stop.
  unsigned int t = 1000;
  for (int i = 0; i < 20; ++i) {
    folder.Put("vant.xml", std::string(i + 1, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(watch.Changed(t, 100)) << i;
    t += 10;
  }
  EXPECT_FALSE(watch.Changed(t + 50, 100));
  EXPECT_TRUE(watch.Changed(t + 100, 100));
  EXPECT_FALSE(watch.Changed(t + 500, 100));
}

// The watched folder itself goes and comes back: deleted and made anew, or
// replaced by a rename (as `git checkout` and some tools do). Each is a change,
// and the folder that is there now is the one watched.
TEST(Watch, AFolderPutBackIsWatchedAgain) {
  vantTempFolder folder;
  folder.Put("vant.xml", "<demo/>");
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.root, error)) << error;

  ASSERT_EQ(std::system(("rm -rf '" + folder.root + "'").c_str()), 0);
  ChangeSeen(watch);  // the deletion may count as a change; what follows must
  ASSERT_EQ(mkdir(folder.root.c_str(), 0700), 0);
  folder.Put("vant.xml", "<demo/>");
  EXPECT_TRUE(ChangeSeen(watch, 1000)) << "the folder put back";
  folder.Put("vant.xml", "<demo><x/></demo>");
  EXPECT_TRUE(ChangeSeen(watch, 1000)) << "an edit in the folder put back";

  const std::string fresh = folder.root + ".new", old = folder.root + ".old";
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  ASSERT_EQ(std::rename(folder.root.c_str(), old.c_str()), 0);
  ASSERT_EQ(std::rename(fresh.c_str(), folder.root.c_str()), 0);
  EXPECT_TRUE(ChangeSeen(watch, 1000)) << "the folder replaced by a rename";
  EXPECT_FALSE(ChangeSeen(watch));
  folder.Put("vant.xml", "<demo><y/></demo>");
  EXPECT_TRUE(ChangeSeen(watch, 1000)) << "an edit in the folder that replaced it";
  std::system(("rm -rf '" + old + "'").c_str());
}

}  // namespace
