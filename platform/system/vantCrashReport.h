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

// Marks the time spent in plugin code on this thread: while a scope lives, a
// fatal signal is reported as a crash of plugin code. Scopes nest.
class vantPluginCodeScope {
public:
  vantPluginCodeScope();
  ~vantPluginCodeScope();
  vantPluginCodeScope(const vantPluginCodeScope&) = delete;
  vantPluginCodeScope& operator=(const vantPluginCodeScope&) = delete;
};

