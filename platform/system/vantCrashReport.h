// Fatal signals: one line on standard error that says whether plugin code or
// the player crashed, then what would have happened without it (the default
// action, a core dump where the system makes one), so that a crash still ends
// the process the way it would have and a debugger or the shell sees the true cause.
#pragma once

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on an
// alternate stack so that a stack overflow is reported too. After its line the
// handler hands the signal on to the handler installed before it (a
// sanitizer's, whose report then follows) or to the default action. An ignored
// signal stays ignored. Call once, early in main.
void vantInstallCrashReport();

// How many plugin-code scopes are open on this thread. The frame opens two for
// every effect it draws; in the initial-exec model (libvant is always loaded
// with the program, never by dlopen) each is one instruction on the thread
// pointer instead of a call to __tls_get_addr, which cost 2 % of a frame.
extern thread_local int g_vantPluginDepth __attribute__((tls_model("initial-exec")));

// Marks the time spent in plugin code on this thread: while a scope lives, a
// fatal signal is reported as a crash of plugin code. Scopes nest.
class vantPluginCodeScope {
public:
  vantPluginCodeScope() { ++g_vantPluginDepth; }
  ~vantPluginCodeScope() { --g_vantPluginDepth; }
  vantPluginCodeScope(const vantPluginCodeScope&) = delete;
  vantPluginCodeScope& operator=(const vantPluginCodeScope&) = delete;
};
