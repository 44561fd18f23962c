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

namespace {

class Folder {
public:
  Folder() {
    char name[] = "/tmp/vant_watch_XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  void Write(const std::string& name, const std::string& text) const {
    FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string path;
};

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
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  folder.Write("vant.xml", "<demo/>");
  ASSERT_EQ(mkdir((folder.path + "/images").c_str(), 0700), 0);
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.path, error)) << error;
  EXPECT_FALSE(ChangeSeen(watch));

  folder.Write("vant.xml", "<demo><x/></demo>");
  EXPECT_TRUE(ChangeSeen(watch));
  EXPECT_FALSE(ChangeSeen(watch)) << "one change answers once";

  folder.Write("images/a.png", "png");
  EXPECT_TRUE(ChangeSeen(watch));
  // A folder made after the start is watched as well.
  ASSERT_EQ(mkdir((folder.path + "/later").c_str(), 0700), 0);
  EXPECT_TRUE(ChangeSeen(watch));
  folder.Write("later/b.png", "png");
  EXPECT_TRUE(ChangeSeen(watch));

  // Editors' hidden swap files and backups are not the demo.
  folder.Write(".vant.xml.swp", "x");
  folder.Write("vant.xml~", "x");
  EXPECT_FALSE(ChangeSeen(watch));
}

TEST(Watch, AnArchiveThroughItsFolder) {
  Folder folder;
  folder.Write("demo.zab", "one");
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.path + "/demo.zab", error)) << error;
  folder.Write("other.zab", "x");
  EXPECT_FALSE(ChangeSeen(watch)) << "another file of the folder";
  // Replaced by a rename, as a packer writes it.
  folder.Write("demo.zab.new", "two");
  ASSERT_EQ(std::rename((folder.path + "/demo.zab.new").c_str(), (folder.path + "/demo.zab").c_str()), 0);
  EXPECT_TRUE(ChangeSeen(watch));

  vantWatch missing;
  EXPECT_FALSE(missing.Start(folder.path + "/none.zab", error));
  EXPECT_NE(error.find("none.zab"), std::string::npos) << error;
}

TEST(Watch, ABurstOfWritesIsOneChange) {
  Folder folder;
  folder.Write("vant.xml", "<demo/>");
  vantWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Start(folder.path, error)) << error;
  // Writes closer together than the quiet time: no answer until they stop.
  unsigned int t = 1000;
  for (int i = 0; i < 20; ++i) {
    folder.Write("vant.xml", std::string(i + 1, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(watch.Changed(t, 100)) << i;
    t += 10;
  }
  EXPECT_FALSE(watch.Changed(t + 50, 100));
  EXPECT_TRUE(watch.Changed(t + 100, 100));
  EXPECT_FALSE(watch.Changed(t + 500, 100));
}

}  // namespace
