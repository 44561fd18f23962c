// The error log: one global text of report lines, each ending in CR LF, shown
// once when a run fails.
#pragma once

#include "foundation/kelString.h"
#include "foundation/kelText.h"

// Every report of the process (plugins reach it through the resource manager).
extern kelString g_ErrorLog;

// Formats one message and appends it and CR LF to `log`. A format that does not
// match its arguments is appended as it stands.
void kelReportErrorList(kelString& log, const char16_t* format, const kelFormatArg* args, int count);

// ReportError(g_ErrorLog, u"[demo] Unable to load plugin: '%s'", name);
// name may be a const char16_t* or a kelString; see kelText.h for the conversions.
template <class... A>
void ReportError(kelString& log, const char16_t* format, const A&... args) {
  const kelFormatArg list[] = {kelFormatArg{args}..., kelFormatArg{0}};
  kelReportErrorList(log, format, list, static_cast<int>(sizeof...(A)));
}

// Shows g_ErrorLog in one error box captioned "ZAB error occured" (also when it
// is empty), writes it to standard error line by line, then empties it.
void ShowErrorLog();
