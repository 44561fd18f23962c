#include "platform/system/vantCrashReport.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/system/vantTempFile.h"

// Read by the signal handler on the thread that faulted; plain thread-locals
// are safe there (the fault is synchronous with the code that set them).
thread_local int g_vantPluginDepth = 0;
thread_local const char* g_vantPluginCall = nullptr;
thread_local const vantPluginCulprit* g_vantPluginCulprit = nullptr;
bool g_vantPluginCallsWatched = false;

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV, invalid memory access";
    case SIGBUS: return "SIGBUS, bus error";
    case SIGFPE: return "SIGFPE, arithmetic fault";
    case SIGILL: return "SIGILL, illegal instruction";
    case SIGABRT: return "SIGABRT, aborted";
    default: return "fatal signal";
  }
}

// Appends `text` to the buffer at `at` (ending before `end`); returns the new end.
char* Append(char* at, char* end, const char* text) {
  while (text && *text && at < end) *at++ = *text++;
  return at;
}

// Who started this thread, when a plugin did: the call that was open on the
// thread that created it, or, for a thread created outside any call, the
// plugin whose code asked for it.
struct ThreadOrigin {
  bool plugin = false;
  const char* call = nullptr;
  vantPluginCulprit who;
};
thread_local ThreadOrigin t_origin;
thread_local bool t_mainThread = false;

// The loaded-plugin table. Written on the thread that loads plugins, read by
// handlers on any thread: an entry is filled before it is marked used.
struct LibraryRange {
  std::atomic<bool> used{false};
  void* library = nullptr;
  uintptr_t start = 0;
  uintptr_t end = 0;
  char plugin[160] = {};
};
constexpr int kLibraries = 256;
LibraryRange g_libraries[kLibraries];

struct RangeSearch {
  uintptr_t base;
  const char* name;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
};

int FindRange(dl_phdr_info* info, size_t, void* data) {
  RangeSearch* search = static_cast<RangeSearch*>(data);
  if (info->dlpi_addr != search->base || !info->dlpi_name || std::strcmp(info->dlpi_name, search->name) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const uintptr_t from = info->dlpi_addr + header.p_vaddr;
    if (from < search->start) search->start = from;
    if (from + header.p_memsz > search->end) search->end = from + header.p_memsz;
  }
  return 1;
}

void (*g_epilogue)(int errors) = nullptr;
char* g_record = nullptr;
size_t g_recordSize = 0;

// The line a handler writes, kept to one buffer so that it can also be copied
// into the record for a watching parent.
void Say(const char* line) {
  vantWriteStderr(line);
  if (g_record && g_recordSize > 0) {
    size_t n = std::strlen(line);
    if (n >= g_recordSize) n = g_recordSize - 1;
    std::memcpy(g_record, line, n);
    g_record[n] = 0;
  }
}

// The handler each signal had before ours: a sanitizer's or debugger's, or the default.
struct sigaction g_previous[NSIG];

const void* FaultingInstruction(void* context) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  if (!uc) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

void CrashHandler(int signal, siginfo_t* info, void* context) {
  // Async-signal-safe only: write, prctl, unlink (through the temporary-file
  // registry), sigaction, raise, _exit.
  char line[1024];
  char* at = line;
  char* const end = line + sizeof line - 2;
  char culprit[640];
  const void* instruction = FaultingInstruction(context);
  vantDescribePluginCall(culprit, sizeof culprit, instruction);
  const char* plugin = nullptr;
  if (!culprit[0]) plugin = vantPluginAt(instruction);
  if (culprit[0] || plugin) {
    at = Append(at, end, "[demo] Plugin code crashed (");
    at = Append(at, end, SignalName(signal));
    at = Append(at, end, ")");
    if (culprit[0]) {
      at = Append(at, end, culprit);
    } else {
      // A thread the player knows nothing of, running the plugin's code.
      char name[17] = {};
      prctl(PR_GET_NAME, name, 0, 0, 0);
      at = Append(at, end, " on thread '");
      at = Append(at, end, name);
      at = Append(at, end, "' (");
      at = Append(at, end, plugin);
      at = Append(at, end, ")");
    }
  } else {
    at = Append(at, end, "[main] The player crashed (");
    at = Append(at, end, SignalName(signal));
    at = Append(at, end, ")");
  }
  *at++ = '\n';
  *at = 0;
  Say(line);
  vantRemoveAllTempFiles();
  if (g_epilogue && (culprit[0] || plugin)) {
    g_epilogue(1);
    _exit(1);
  }
  // Then whatever would have happened without us: the handler that was there
  // before (a sanitizer's report) or the default action, which ends the process
  // by this signal. A fault the processor raised comes back by itself when the
  // handler returns (the instruction runs again), with its true context; a
  // signal that was sent (kill, raise, abort) is raised again.
  sigaction(signal, &g_previous[signal], nullptr);
  if (info && info->si_code <= 0) raise(signal);
}

// exit() called by plugin code: the atexit list runs on the calling thread,
// with the plugin's scope still open. Registered first, so it runs after
// every handler registered later (the plugins' own static destructors).
void ExitHandler(int status, void*) {
  char culprit[640];
  vantDescribePluginCall(culprit, sizeof culprit);
  if (!culprit[0]) return;
  char line[1024];
  char* at = line;
  char* const end = line + sizeof line - 2;
  char number[24];
  vantFormatInt(number, status);
  at = Append(at, end, "[demo] Plugin code ended the player (exit ");
  at = Append(at, end, number);
  at = Append(at, end, ")");
  at = Append(at, end, culprit);
  *at++ = '\n';
  *at = 0;
  Say(line);
  vantRemoveAllTempFiles();
  if (g_epilogue) g_epilogue(1);
  // Status 1 whatever the plugin asked for: an exit(0) from plugin code is no
  // success of the player's.
  _exit(1);
}

// A fixed alternate signal stack per thread; 64 KiB leaves the handler room
// (it uses about 3 KiB) and costs nothing until touched.
constexpr size_t kAltStackSize = 64 * 1024;

struct AltStack {
  char* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_altStack;

void GiveThreadAltStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // a sanitizer's, or ours
  t_altStack.memory = static_cast<char*>(std::malloc(kAltStackSize));
  if (!t_altStack.memory) return;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = t_altStack.memory;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, nullptr);
}

// Open-call watchdog state, published by the main thread's scopes.
std::atomic<unsigned> g_callSerial{0};
std::atomic<const char*> g_openCall{nullptr};
std::atomic<const vantPluginCulprit*> g_openWho{nullptr};

}  // namespace

void vantWriteStderr(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

char* vantFormatInt(char* out, long value) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = 0;
  return out;
}

void vantSetCulprit(vantPluginCulprit& who, int effect, const char* name, const char* plugin) {
  who.effect = effect;
  std::snprintf(who.name, sizeof who.name, "%s", name ? name : "");
  std::snprintf(who.plugin, sizeof who.plugin, "%s", plugin ? plugin : "");
}

namespace {

char* DescribeCall(char* at, char* end, const char* call, const vantPluginCulprit* who, const void* address) {
  if (call) {
    at = Append(at, end, " in ");
    at = Append(at, end, call);
  }
  const char* plugin = who && who->plugin[0] ? who->plugin : vantPluginAt(address);
  if (who && who->effect >= 0) {
    char number[24];
    vantFormatInt(number, who->effect);
    at = Append(at, end, " of effect ");
    at = Append(at, end, number);
    at = Append(at, end, " '");
    at = Append(at, end, who->name);
    at = Append(at, end, "'");
  } else if (who && who->name[0]) {
    at = Append(at, end, " for '");
    at = Append(at, end, who->name);
    at = Append(at, end, "'");
  }
  if (plugin && plugin[0]) {
    at = Append(at, end, " (");
    at = Append(at, end, plugin);
    at = Append(at, end, ")");
  }
  return at;
}

}  // namespace

void vantDescribePluginCall(char* out, size_t size, const void* address) {
  char* at = out;
  char* const end = out + size - 1;
  if (g_vantPluginDepth > 0) {
    at = DescribeCall(at, end, g_vantPluginCall ? g_vantPluginCall : "plugin code", g_vantPluginCulprit, address);
  } else if (t_origin.plugin) {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    at = Append(at, end, " on thread '");
    at = Append(at, end, name);
    at = Append(at, end, "' started");
    at = DescribeCall(at, end, t_origin.call, &t_origin.who, address);
  }
  *at = 0;
}

void vantNotePluginLibrary(void* library, const char* plugin) {
  if (!library) return;
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
  RangeSearch search{map->l_addr, map->l_name};
  dl_iterate_phdr(FindRange, &search);
  if (search.end <= search.start) return;
  for (LibraryRange& entry : g_libraries) {
    if (entry.used.load(std::memory_order_acquire)) continue;
    entry.library = library;
    entry.start = search.start;
    entry.end = search.end;
    std::snprintf(entry.plugin, sizeof entry.plugin, "%s", plugin ? plugin : "");
    entry.used.store(true, std::memory_order_release);
    return;
  }
}

void vantForgetPluginLibrary(void* library) {
  for (LibraryRange& entry : g_libraries)
    if (entry.used.load(std::memory_order_acquire) && entry.library == library)
      entry.used.store(false, std::memory_order_release);
}

const char* vantPluginAt(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!a) return nullptr;
  for (const LibraryRange& entry : g_libraries)
    if (entry.used.load(std::memory_order_acquire) && a >= entry.start && a < entry.end) return entry.plugin;
  return nullptr;
}

void vantSetCrashEpilogue(void (*epilogue)(int errors)) { g_epilogue = epilogue; }

void vantSetCrashRecord(char* buffer, size_t size) {
  g_record = buffer;
  g_recordSize = size;
}

void vantNotePluginCall(const char* call, const vantPluginCulprit* who) {
  if (!t_mainThread) return;
  g_openWho.store(who, std::memory_order_relaxed);
  g_openCall.store(call, std::memory_order_relaxed);
  g_callSerial.fetch_add(1, std::memory_order_release);
}

void vantWatchPluginCalls(unsigned timeoutMs) {
  g_vantPluginCallsWatched = true;
  std::thread([timeoutMs] {
    using Clock = std::chrono::steady_clock;
    unsigned seen = g_callSerial.load(std::memory_order_acquire);
    Clock::time_point since = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 500 ? 10 : 50));
      const unsigned now = g_callSerial.load(std::memory_order_acquire);
      const char* call = g_openCall.load(std::memory_order_relaxed);
      if (now != seen || !call) {
        seen = now;
        since = Clock::now();
        continue;
      }
      if (Clock::now() - since < std::chrono::milliseconds(timeoutMs)) continue;
      char line[1024];
      char* at = line;
      char* const end = line + sizeof line - 2;
      char number[24];
      at = Append(at, end, "[demo] Plugin code did not return within ");
      if (timeoutMs % 1000 == 0) {
        vantFormatInt(number, static_cast<long>(timeoutMs / 1000));
        at = Append(at, end, number);
        at = Append(at, end, " s");
      } else {
        vantFormatInt(number, static_cast<long>(timeoutMs));
        at = Append(at, end, number);
        at = Append(at, end, " ms");
      }
      at = DescribeCall(at, end, call, g_openWho.load(std::memory_order_relaxed), nullptr);
      *at++ = '\n';
      *at = 0;
      Say(line);
      vantRemoveAllTempFiles();
      if (g_epilogue) g_epilogue(1);
      _exit(1);
    }
  }).detach();
}

void vantInstallCrashReport() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  t_mainThread = true;

  // A stack overflow leaves no stack for the handler: it runs on one of its own,
  // unless the thread has one already (a sanitizer sets up its own).
  GiveThreadAltStack();
  for (int s : kFatalSignals) {
    if (sigaction(s, nullptr, &g_previous[s]) != 0) continue;
    const bool ignored = !(g_previous[s].sa_flags & SA_SIGINFO) && g_previous[s].sa_handler == SIG_IGN;
    if (ignored) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = CrashHandler;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: the signal raised again inside the handler is delivered at once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigaction(s, &action, nullptr);
  }
  on_exit(ExitHandler, nullptr);
}

// Every thread of the process starts here, through the dynamic linker's
// lookup order (libvant comes before the C library), plugins' threads too: each
// gets an alternate signal stack, so that its stack overflow is reported, and
// a thread asked for by plugin code remembers who asked. Sanitizers wrap
// pthread_create themselves and give each thread its own alternate stack.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
  ThreadOrigin origin;
};

void* StartThread(void* data) {
  ThreadStart start = *static_cast<ThreadStart*>(data);
  delete static_cast<ThreadStart*>(data);
  GiveThreadAltStack();
  t_origin = start.origin;
  return start.routine(start.argument);
}

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*routine)(void*), void* argument) {
  static CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!real) return EAGAIN;
  ThreadStart* start = new (std::nothrow) ThreadStart{routine, argument, ThreadOrigin()};
  if (!start) return real(thread, attr, routine, argument);
  if (g_vantPluginDepth > 0) {
    start->origin.plugin = true;
    start->origin.call = g_vantPluginCall;
    if (g_vantPluginCulprit) start->origin.who = *g_vantPluginCulprit;
  } else if (t_origin.plugin) {
    start->origin = t_origin;  // a plugin thread's own threads are the plugin's too
  } else if (const char* plugin = vantPluginAt(reinterpret_cast<const void*>(routine))) {
    start->origin.plugin = true;
    vantSetCulprit(start->origin.who, -1, nullptr, plugin);
  }
  const int result = real(thread, attr, StartThread, start);
  if (result != 0) delete start;
  return result;
}
#endif
