// Temporary files go away on every way out of the process: a signal (also one
// that arrives while plugins are loading, or on another thread while files are
// being made and removed) and exit. Each case runs in a child process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "tests/support/vantNullDevice.h"
#include "platform/system/vantTempFile.h"
#include "tests/hostile/HostileCorpus.h"
#include "tests/hostile/HostileTestSupport.h"

namespace {

// Runs `child` in a child process with TMPDIR set to `tmp`; returns its wait status.
template <class Child>
int RunChild(const std::string& tmp, Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    child();
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

bool KilledBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

TEST(TempFileCleanupTest, ASignalRemovesExactlyTheRegisteredFilesAndEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    vantTestFolder dir;
    const int status = RunChild(dir.tmp, [signal] {
      vantInstallTempFileCleanup();
      // More files than one table of the registry holds.
      std::vector<std::string> paths(40);
      for (std::string& path : paths)
        if (!vantWriteTempFile("ZAB", "x", 1, path)) _exit(10);
      for (int i : {3, 10, 35})
        if (!vantRemoveTempFile(paths[i])) _exit(11);
      // Someone else's file where a removed one was: no longer ours to remove.
      const int fd = open(paths[10].c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (fd < 0 || write(fd, "foreign", 7) != 7) _exit(12);
      close(fd);
      if (vantCountTempFiles() != 37) _exit(13);
      raise(signal);
      _exit(14);  // still alive
    });
    EXPECT_TRUE(KilledBy(status, signal)) << "status " << status;
    const std::vector<std::string> left = dir.TempFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(HostileReadFile(dir.tmp + "/" + left[0]), "foreign");
  }
}

TEST(TempFileCleanupTest, ExitRemovesWhatIsStillRegistered) {
  vantTestFolder dir;
  const int status = RunChild(dir.tmp, [] {
    vantInstallTempFileCleanup();
    std::string a, b;
    if (!vantWriteTempFile("ZAB", "a", 1, a) || !vantWriteTempFile("ZAB", "b", 1, b)) _exit(10);
    std::exit(3);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(dir.TempFiles().empty());
}

TEST(TempFileCleanupTest, AnIgnoredHangupStaysIgnored) {
  vantTestFolder dir;
  const int status = RunChild(dir.tmp, [] {
    signal(SIGHUP, SIG_IGN);  // as under nohup
    vantInstallTempFileCleanup();
    std::string path;
    if (!vantWriteTempFile("ZAB", "a", 1, path)) _exit(10);
    raise(SIGHUP);
    _exit(access(path.c_str(), F_OK) == 0 ? 0 : 11);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Threads keep making and removing files while the signal comes; whichever
// thread it lands on, no file may be left.
TEST(TempFileCleanupTest, ASignalWhileThreadsMakeAndRemoveFilesLeavesNone) {
  vantTestFolder dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", dir.tmp.c_str(), 1);
    vantInstallTempFileCleanup();
    auto churn = [] {
      for (;;) {
        std::string a, b;
        vantWriteTempFile("ZAB", "a", 1, a);
        vantWriteTempFile("ZAB", "b", 1, b);
        vantRemoveTempFile(a);
      }
    };
    std::thread(churn).detach();
    std::thread(churn).detach();
    std::string mine;
    vantWriteTempFile("ZAB", "m", 1, mine);
    if (write(ready[1], "r", 1) != 1) _exit(10);
    churn();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  usleep(20000);  // let the threads pile up files; the outcome does not depend on how many
  kill(pid, SIGTERM);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(KilledBy(status, SIGTERM)) << "status " << status;
  EXPECT_TRUE(dir.TempFiles().empty()) << dir.TempFiles().size() << " files left";
}

// Plugins leave no file, whatever ends the process while a plugin's loader
// runs (both plugins are loaded by then): none is ever in the temporary folder,
// with anonymous memory files and without them (then each temporary file is
// removed as soon as its library is loaded).
TEST(TempFileCleanupTest, NoPluginFileIsLeftWhenTheProcessEndsDuringLoading) {
  vantTestFolder dir;
  const std::string archive =
      dir.Put("slow.zab", HostileGoodArchive("<demo><plugin file='blob.so'/><plugin file='slow.so'/>"
                                             "<resource loaderfuid='slow' index='0' file='x'/></demo>",
                                             {{"blob.so", HostileReadFile(HostilePluginPath("test_blob"))},
                                              {"slow.so", HostileReadFile(HostilePluginPath("test_slow"))},
                                              {"x", "x"}}));
  for (const bool memoryFiles : {true, false}) {
    for (const int signal : {SIGINT, SIGKILL}) {
      SCOPED_TRACE(std::string(memoryFiles ? "memory files, " : "temporary files, ") + strsignal(signal));
      int output[2];
      ASSERT_EQ(pipe(output), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        setenv("TMPDIR", dir.tmp.c_str(), 1);
        dup2(output[1], 2);
        close(output[0]);
        if (!memoryFiles && !HostileDenyMemoryFiles()) _exit(20);
        vantInstallTempFileCleanup();
        vantRenderer renderer;
        renderer.SetDevice(new vantNullDevice);
        VANT_SETUP setup;
        setup.windowMode = VANT_WINDOW_WINDOWED;
        renderer.CreateDevice(setup);
        vantDemo* demo = new vantDemo;  // never deleted: the process is ended while it loads
        const std::u16string path = kelUTF8ToUTF16(archive.c_str());
        demo->ReadProperties(path.c_str());
        demo->Load(path.c_str(), &renderer);
        _exit(10);
      }
      close(output[1]);
      // Wait for the slow loader to start: both plugins are loaded by then.
      std::string seen;
      char buffer[256];
      for (ssize_t n; seen.find("slow loader: loading") == std::string::npos &&
                      (n = read(output[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(n));
      EXPECT_NE(seen.find("slow loader: loading"), std::string::npos) << seen;
      EXPECT_TRUE(dir.TempFiles().empty());
      kill(pid, signal);
      int status = -1;
      waitpid(pid, &status, 0);
      close(output[0]);
      EXPECT_TRUE(KilledBy(status, signal)) << "status " << status << "\n" << seen;
      EXPECT_TRUE(dir.TempFiles().empty());
    }
  }
}

}  // namespace
