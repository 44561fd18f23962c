// Fatal signals, exits and hangs in plugin code: one line on standard error
// that names the culprit (the call, the effect or resource it was for, and the
// plugin file), then what would have happened without it (the default action,
// a core dump where the system makes one), so that a crash still ends the
// process the way it would have and a debugger or the shell sees the true cause.
#pragma once

#include <cstddef>

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on an
// alternate stack so that a stack overflow is reported too (every thread
// started through pthread_create gets one of its own). After its line the
// handler hands the signal on to the handler installed before it (a
// sanitizer's, whose report then follows) or to the default action. An ignored
// signal stays ignored. A call of exit() made by plugin code gets a line too
// ("[demo] Plugin code ended the player (exit N) in ...") and ends the process
// with status 1. Call once, early in main, on the main thread.
void vantInstallCrashReport();

// What a plugin call is for, as a crash line names it. Fixed arrays: the
// signal handler reads them and may not follow anything that could be freed.
struct vantPluginCulprit {
  int effect = -1;        // effect index; -1 when the call is for no effect
  char name[96] = {};     // the effect's name, or the resource file the call is for
  char plugin[160] = {};  // the plugin file as the description names it
};
// Fills `who` (texts cut to fit).
void vantSetCulprit(vantPluginCulprit& who, int effect, const char* name, const char* plugin);

// How many plugin-code scopes are open on this thread. The frame opens two for
// every effect it draws; in the initial-exec model (libvant is always loaded
// with the program, never by dlopen) each is one instruction on the thread
// pointer instead of a call to __tls_get_addr, which cost 2 % of a frame.
extern thread_local int g_vantPluginDepth __attribute__((tls_model("initial-exec")));
// The innermost open call on this thread: its name ("Render") and whom it is for.
extern thread_local const char* g_vantPluginCall __attribute__((tls_model("initial-exec")));
extern thread_local const vantPluginCulprit* g_vantPluginCulprit __attribute__((tls_model("initial-exec")));
// Set while vantWatchPluginCalls runs: scopes on the main thread then publish
// their entry and exit to the watchdog.
extern bool g_vantPluginCallsWatched;
void vantNotePluginCall(const char* call, const vantPluginCulprit* who);

// Marks the time spent in plugin code on this thread: while a scope lives, a
// fatal signal (or an exit) is reported as plugin code's, naming `call` and
// `who` when given (else those of the scope around it). Scopes nest.
class vantPluginCodeScope {
public:
  explicit vantPluginCodeScope(const char* call = nullptr, const vantPluginCulprit* who = nullptr)
      : outerCall(g_vantPluginCall), outerWho(g_vantPluginCulprit) {
    ++g_vantPluginDepth;
    if (call) {
      g_vantPluginCall = call;
      g_vantPluginCulprit = who;
    }
    if (g_vantPluginCallsWatched) vantNotePluginCall(g_vantPluginCall, g_vantPluginCulprit);
  }
  ~vantPluginCodeScope() {
    --g_vantPluginDepth;
    g_vantPluginCall = outerCall;
    g_vantPluginCulprit = outerWho;
    if (g_vantPluginCallsWatched) vantNotePluginCall(g_vantPluginDepth > 0 ? outerCall : nullptr, outerWho);
  }
  vantPluginCodeScope(const vantPluginCodeScope&) = delete;
  vantPluginCodeScope& operator=(const vantPluginCodeScope&) = delete;

private:
  const char* outerCall;
  const vantPluginCulprit* outerWho;
};

// The loaded-plugin table: the address range of each plugin library, so that a
// fault on a thread the plugin started, where no scope is open, is laid at the
// plugin's door. `library` is a handle from dlopen.
void vantNotePluginLibrary(void* library, const char* plugin);
void vantForgetPluginLibrary(void* library);
// The plugin file whose library holds `address`; null when none does.
const char* vantPluginAt(const void* address);

// " in CALL of effect N 'NAME' (PLUGIN)" for the innermost open call of this
// thread, or " on a thread started in ..." for a thread a plugin started; empty
// when there is neither. The plugin, when the call's culprit does not name
// it, is the one whose code holds `address` (the faulting instruction), if
// any. Async-signal-safe; `out` is always terminated.
void vantDescribePluginCall(char* out, size_t size, const void* address = nullptr);

// Called by the handlers right after their line, before the process ends;
// when set, a crash or an exit of plugin code ends the process with status 1
// after it, instead of by the signal. --check prints its report line here.
// `errors` counts the line just written. Must be async-signal-safe.
void vantSetCrashEpilogue(void (*epilogue)(int errors));

// A buffer (shared with a watching parent process) that receives a copy of
// the crash line, so that the parent can show it after the process is gone.
void vantSetCrashRecord(char* buffer, size_t size);

// Starts a thread that ends the process when one plugin call on the main
// thread has not returned within `timeoutMs`: it writes "[demo] Plugin code did
// not return within S s in CALL ..." and runs the epilogue, then exits 1.
void vantWatchPluginCalls(unsigned timeoutMs);

// Writes `text` to standard error with write(2) (async-signal-safe).
void vantWriteStderr(const char* text);
// Writes `value` in decimal into `out` (at least 12 bytes); returns the end.
char* vantFormatInt(char* out, long value);
