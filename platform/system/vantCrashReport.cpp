#include "platform/system/vantCrashReport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/system/vantTempFile.h"

// Read by the signal handler on the thread that faulted; a plain thread-local
// int is safe there (the fault is synchronous with the code that set it).
thread_local int g_vantPluginDepth = 0;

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

void Write(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// The handler each signal had before ours: a sanitizer's or debugger's, or the default.
struct sigaction g_previous[NSIG];

void CrashHandler(int signal, siginfo_t* info, void* /*context*/) {
  // Async-signal-safe only: write, unlink (through the temporary-file registry), sigaction, raise.
  Write(g_vantPluginDepth > 0 ? "[demo] Plugin code crashed (" : "[main] The player crashed (");
  Write(SignalName(signal));
  Write(")\n");
  vantRemoveAllTempFiles();
  // Then whatever would have happened without us: the handler that was there
  // before (a sanitizer's report) or the default action, which ends the process
  // by this signal. A fault the processor raised comes back by itself when the
  // handler returns (the instruction runs again), with its true context; a
  // signal that was sent (kill, raise, abort) is raised again.
  sigaction(signal, &g_previous[signal], nullptr);
  if (info && info->si_code <= 0) raise(signal);
}

}  // namespace

void vantInstallCrashReport() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  // A stack overflow leaves no stack for the handler: it runs on one of its own,
  // unless the thread has one already (a sanitizer sets up its own).
  stack_t current;
  const bool hasStack = sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
  static char* alternate = nullptr;
  const size_t size = 64 * 1024;
  if (!hasStack) alternate = static_cast<char*>(std::malloc(size));
  if (alternate) {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternate;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
  }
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
}
