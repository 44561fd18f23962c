/*
 * Runs the player in a forked child while the parent loops: fork, wait, judge how the child ended,
 * then fork again or end likewise. Both sides see one anonymous shared mapping, made before the
 * first fork, so what one child writes is still there for the next. The sign of g_child tells the
 * roles apart: -1 in a child, the child's pid in the waiting parent, 0 otherwise. A separate
 * helper walks a tree and compares file times.
 */
#include "player/vantWatchSession.h"

#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/system/vantCrashReport.h"

namespace {

vantWatchShared* g_shared = nullptr;
volatile sig_atomic_t g_child = 0;

bool IsCrash(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGABRT;
}

// The parent hands a request to end on to the child, which ends the session.
void Forward(int signal) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal);
}

}  // namespace

namespace {

// nftw hands its callback no argument of the caller's, so the limit and the answer travel through
// these two; one walk at a time.
int64_t g_since = 0;
bool g_newer = false;

int Visit(const char*, const struct stat* info, int, FTW*) {
  const int64_t modified = static_cast<int64_t>(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec;
  // A file renamed into place keeps its old modification time, but its status change time moves
  // on.
  const int64_t changed = static_cast<int64_t>(info->st_ctim.tv_sec) * 1000000000 + info->st_ctim.tv_nsec;
  if (modified > g_since || changed > g_since) {
    g_newer = true;
    return 1;  // stops the walk
  }
  return 0;
}

}  // namespace

bool vantChangedSince(const std::string& path, int64_t sinceNs) {
  g_since = sinceNs;
  g_newer = false;
  nftw(path.c_str(), Visit, 16, FTW_PHYS);
  return g_newer;
}

vantWatchShared* vantWatchSharedState() { return g_child < 0 ? g_shared : nullptr; }

int vantRunWatchSession() {
  void* memory = mmap(nullptr, sizeof(vantWatchShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -2;
  g_shared = new (memory) vantWatchShared();

  struct sigaction forward;
  std::memset(&forward, 0, sizeof forward);
  forward.sa_handler = Forward;
  sigemptyset(&forward.sa_mask);
  struct sigaction previous[3];
  const int forwarded[3] = {SIGINT, SIGTERM, SIGHUP};

  for (;;) {
    // Output still buffered here would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return g_shared->restarted ? 1 : -2;
    if (pid == 0) {
      g_child = -1;
      vantSetCrashRecord(g_shared->crashLine, sizeof g_shared->crashLine);
      return -1;
    }
    g_child = pid;
    // Set only after the fork, so the child keeps the handling of these signals it inherited.
    for (int i = 0; i < 3; ++i) sigaction(forwarded[i], &forward, &previous[i]);
    int status = 0;
    // The handlers are set without SA_RESTART, so a forwarded signal interrupts the wait, which
    // then has to go on until the child is reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    for (int i = 0; i < 3; ++i) sigaction(forwarded[i], &previous[i], nullptr);

    // A sanitizer's report ends the child by a status instead of the signal;
    // the crash line says it crashed all the same.
    const bool crashed = (WIFSIGNALED(status) && IsCrash(WTERMSIG(status))) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) != 0 && g_shared->crashLine[0] &&
                          std::strstr(g_shared->crashLine, "crashed"));
    if (crashed && g_shared->loadStarted) {
      if (!g_shared->crashLine[0]) {
        // No handler could run on the thread that faulted (it said nothing).
        std::snprintf(g_shared->crashLine, sizeof g_shared->crashLine,
                      "[main] The demo ended by signal %d (%s) on a thread where no crash handler could run",
                      WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                      WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
        std::fprintf(stderr, "%s\n", g_shared->crashLine);
      }
      std::fputs("vant-player: the demo crashed; the next change reloads it\n", stderr);
      g_shared->restarted = 1;
      // The next child must set this itself; left at 1, a crash before its loading would start yet
      // another child.
      g_shared->loadStarted = 0;
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      g_shared->crashedAtNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
      continue;
    }
    if (WIFSIGNALED(status)) {
      // Ended as the child was: the shell sees the same signal.
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
      // Reached only if the raised signal did not end this process; SIGTERM, 15, gives 143.
      return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
}
