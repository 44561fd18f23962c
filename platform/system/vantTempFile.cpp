#include "platform/system/vantTempFile.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The registry is a chain of fixed tables that the signal handler can walk
// without locks or allocation. Each slot goes FREE -> BUSY (claimed, path being
// made) -> LIVE (the file exists) -> BUSY (being removed) -> FREE. The handler
// takes LIVE slots to CLEANING, so a removal on another thread never frees a
// slot whose path the handler is still using.
enum : int { kFree = 0, kBusy = 1, kLive = 2, kCleaning = 3 };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

constexpr int kSlotsPerTable = 32;
constexpr size_t kPathCapacity = PATH_MAX;

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathCapacity] = {};
};

struct Table {
  Slot slots[kSlotsPerTable];
  std::atomic<Table*> next{nullptr};
};

Table g_firstTable;  // further tables are added when it is full and never freed

// Set by the cleanup before it walks the registry: from then on no file is made,
// so none can appear behind the walk. Claims and this flag use sequentially
// consistent order: a claim either precedes the flag (and the walk waits for
// the slot) or sees it.
std::atomic<bool> g_cleaningUp{false};

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the cleanup signals on this thread while a slot is BUSY, so that the
// handler never runs on a thread in the middle of changing a slot.
class CleanupSignalsBlocked {
public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
  sigset_t previous;
};

// A FREE slot, now BUSY; a new table is chained on when every slot is taken.
Slot* ClaimSlot() {
  Table* table = &g_firstTable;
  for (;;) {
    for (Slot& slot : table->slots) {
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kBusy)) return &slot;
    }
    Table* next = table->next.load(std::memory_order_acquire);
    if (!next) {
      Table* added = new Table;
      if (table->next.compare_exchange_strong(next, added, std::memory_order_acq_rel)) {
        next = added;
      } else {
        delete added;  // another thread chained one on first; `next` holds it
      }
    }
    table = next;
  }
}

// The LIVE slot holding `path`, now BUSY; null when there is none.
Slot* TakeSlot(const std::string& path) {
  for (Table* table = &g_firstTable; table; table = table->next.load(std::memory_order_acquire)) {
    for (Slot& slot : table->slots) {
      if (slot.state.load(std::memory_order_acquire) != kLive || path != slot.path) continue;
      int expected = kLive;
      if (slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) return &slot;
    }
  }
  return nullptr;
}

// Waits (briefly, async-signal-safe) for another thread to finish with a BUSY slot.
void WaitWhileBusy(const Slot& slot) {
  const timespec pause = {0, 1000000};  // 1 ms
  for (int i = 0; i < 2000 && slot.state.load(std::memory_order_acquire) == kBusy; ++i) nanosleep(&pause, nullptr);
}

// Removes every LIVE file (async-signal-safe). The caller has set g_cleaningUp.
void RemoveRegistered() {
  for (Table* table = &g_firstTable; table; table = table->next.load(std::memory_order_acquire)) {
    for (Slot& slot : table->slots) {
      WaitWhileBusy(slot);
      int expected = kLive;
      if (!slot.state.compare_exchange_strong(expected, kCleaning, std::memory_order_acq_rel)) continue;
      unlink(slot.path);
      slot.state.store(kFree, std::memory_order_release);
    }
  }
}

// The process is ending: no file is made from here on.
void CloseAndRemoveAll() {
  g_cleaningUp.store(true);
  RemoveRegistered();
}

void CleanupHandler(int signal) {
  const int savedErrno = errno;
  CloseAndRemoveAll();
  // End the process the way the signal would have: default action, raised again.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  errno = savedErrno;
}

void CleanupAtExit() { CloseAndRemoveAll(); }

}  // namespace

std::string vantTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

bool vantWriteTempFile(const char* prefix, const void* data, size_t size, std::string& path) {
  path.clear();
  std::string name = vantTempDirectory();
  if (name.back() != '/') name += '/';
  name += prefix ? prefix : "";
  name += "XXXXXX";
  if (name.size() >= kPathCapacity) return false;  // no file system call takes a longer path

  // The file is created exclusively with mode 0600 (fchmod makes that
  // independent of the C library's habits) and is registered before it exists
  // for anyone else to notice.
  int fd;
  {
    CleanupSignalsBlocked blocked;
    Slot* slot = ClaimSlot();
    if (g_cleaningUp.load()) {  // the process is ending
      slot->state.store(kFree, std::memory_order_release);
      return false;
    }
    std::memcpy(slot->path, name.c_str(), name.size() + 1);
    fd = mkstemp(slot->path);
    if (fd < 0) {
      slot->state.store(kFree, std::memory_order_release);
      return false;
    }
    path = slot->path;
    slot->state.store(kLive, std::memory_order_release);
  }
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;

  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (ok && written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

bool vantTrackTempFile(const std::string& path) {
  if (path.empty() || path.size() >= kPathCapacity) return false;
  CleanupSignalsBlocked blocked;
  Slot* slot = ClaimSlot();
  if (g_cleaningUp.load()) {
    slot->state.store(kFree, std::memory_order_release);
    return false;
  }
  std::memcpy(slot->path, path.c_str(), path.size() + 1);
  slot->state.store(kLive, std::memory_order_release);
  return true;
}

void vantKeepTempFile(const std::string& path) {
  CleanupSignalsBlocked blocked;
  if (Slot* slot = TakeSlot(path)) slot->state.store(kFree, std::memory_order_release);
}

bool vantRemoveTempFile(const std::string& path) {
  if (path.empty()) return true;
  CleanupSignalsBlocked blocked;
  Slot* slot = TakeSlot(path);
  const bool removed = unlink(path.c_str()) == 0;
  if (slot) slot->state.store(kFree, std::memory_order_release);
  return removed;
}

void vantRemoveAllTempFiles() {
  const bool wasClosed = g_cleaningUp.exchange(true);
  RemoveRegistered();
  if (!wasClosed) g_cleaningUp.store(false);
}

int vantCountTempFiles() {
  int count = 0;
  for (Table* table = &g_firstTable; table; table = table->next.load(std::memory_order_acquire))
    for (const Slot& slot : table->slots)
      if (slot.state.load(std::memory_order_acquire) == kLive) ++count;
  return count;
}

void vantInstallTempFileCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int s : kCleanupSignals) {
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CleanupHandler;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    // A signal the process was started with ignored (nohup) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  std::atexit(CleanupAtExit);
}
