#include "platform/system/vantCrashReport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/system/vantTempFile.h"

namespace {

// Read by the signal handler on the thread that faulted; a plain thread-local
// int is safe there (the fault is synchronous with the code that set it).
thread_local int t_pluginDepth = 0;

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

void CrashHandler(int signal) {
  // Async-signal-safe only: write, unlink (through the temporary-file registry), sigaction, raise.
  Write(t_pluginDepth > 0 ? "[demo] Plugin code crashed (" : "[main] The player crashed (");
  Write(SignalName(signal));
  Write(")\n");
  vantRemoveAllTempFiles();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // The handler runs with SA_NODEFER, so the signal is delivered at once with
  // its default action. A fault raised by an instruction would also come back
  // when the handler returned; raising it covers kill() and abort() alike.
  raise(signal);
}

}  // namespace

vantPluginCodeScope::vantPluginCodeScope() { ++t_pluginDepth; }
vantPluginCodeScope::~vantPluginCodeScope() { --t_pluginDepth; }

bool vantInPluginCode() { return t_pluginDepth > 0; }

void vantInstallCrashReport() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  // A stack overflow leaves no stack for the handler: it runs on one of its own.
  static char* alternate = nullptr;
  const size_t size = 64 * 1024;
  alternate = static_cast<char*>(std::malloc(size));
  if (alternate) {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternate;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
  }
  for (int s : kFatalSignals) {
    struct sigaction previous;
    if (sigaction(s, nullptr, &previous) != 0) continue;
    const bool hasHandler = (previous.sa_flags & SA_SIGINFO) ? previous.sa_sigaction != nullptr
                                                              : previous.sa_handler != SIG_DFL;
    if (hasHandler) continue;  // a sanitizer's or debugger's handler, or SIG_IGN
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CrashHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
    sigaction(s, &action, nullptr);
  }
}
