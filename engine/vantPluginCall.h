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

// call() inside a plugin-code scope; `failure` when it throws.
template <class Result, class Call>
Result vantCallPlugin(Result failure, Call&& call, bool* once = nullptr) noexcept {
  vantPluginCodeScope scope;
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
bool vantCallPluginVoid(Call&& call, bool* once = nullptr) noexcept {
  return vantCallPlugin(false, [&] {
    std::forward<Call>(call)();
    return true;
  }, once);
}
