// Calls into plugin code. An exception must not unwind through the engine
// (the engine's frames hold raw pointers and half-made records, and a C++
// exception leaving main ends the process with SIGABRT and no word of why), so
// each call catches it, reports one line with its text and gives the caller the
// value that means failure for that call. The caller then reports the failure
// exactly as for that value.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/system/vantCrashReport.h"

// Appends "[demo] Plugin code threw: TEXT" (TEXT cut to one line) to the error
// log; `what` is null for an exception that is no std::exception. With `once`
// given, only the first report through the same flag is made (calls made every
// frame would otherwise fill the log).
void vantReportPluginThrow(const char* what, bool* once = nullptr) noexcept;

// Which call of the plugin interface, and for whom: what a crash, an exit or
// a hang inside it is reported as ("Render", effect 3 'Orb', plugins/orb.so).
struct vantPluginSite {
  const char* call;
  const vantPluginCulprit* who = nullptr;
};

// call() inside a plugin-code scope for `site`; `failure` when it throws.
template <class Result, class Call>
Result vantCallPlugin(vantPluginSite site, Result failure, Call&& call, bool* once = nullptr) noexcept {
  vantPluginCodeScope scope(site.call, site.who);
  try {
    return std::forward<Call>(call)();
  } catch (const std::exception& e) {
    vantReportPluginThrow(e.what(), once);
  } catch (...) {
    vantReportPluginThrow(nullptr, once);
  }
  return failure;
}

// For calls that return nothing: true when call() returned, false when it threw.
template <class Call>
bool vantCallPluginVoid(vantPluginSite site, Call&& call, bool* once = nullptr) noexcept {
  return vantCallPlugin(
      site, false,
      [&] {
        std::forward<Call>(call)();
        return true;
      },
      once);
}

// The same without naming the call: a crash names the call around it, if any.
template <class Result, class Call>
Result vantCallPlugin(Result failure, Call&& call, bool* once = nullptr) noexcept {
  return vantCallPlugin(vantPluginSite{nullptr}, failure, std::forward<Call>(call), once);
}
template <class Call>
bool vantCallPluginVoid(Call&& call, bool* once = nullptr) noexcept {
  return vantCallPluginVoid(vantPluginSite{nullptr}, std::forward<Call>(call), once);
}
