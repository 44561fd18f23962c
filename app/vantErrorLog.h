// The error log: one global text of report lines, each ending in CR LF, shown
// once when a run fails.
#pragma once

#include <string>

#include "foundation/kelString.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"

// Every report of the process (plugins reach it through the resource manager).
extern kelString g_ErrorLog;

// Formats one message and appends it and CR LF to `log`. A format that does not
// match its arguments is appended as it stands.
void kelReportErrorList(kelString& log, const char16_t* format, const kelFormatArg* args, int count);

namespace vantErrorLogText {
// UTF-8 text (a plugin's own messages, library error strings) is converted to
// the log's UTF-16 for the length of the call; everything else passes as it is.
template <class T>
const T& Wide(const T& value) { return value; }
inline std::u16string Wide(const char* text) { return text ? kelUTF8ToUTF16(text) : std::u16string(u"(null)"); }
inline std::u16string Wide(const std::string& text) {
  return kelUTF8ToUTF16(text.data(), static_cast<int>(text.size()));
}

template <class... A>
void Report(kelString& log, const char16_t* format, const A&... args) {
  const kelFormatArg list[] = {kelFormatArg{args}..., kelFormatArg{0}};
  kelReportErrorList(log, format, list, static_cast<int>(sizeof...(A)));
}
}  // namespace vantErrorLogText

// ReportError(g_ErrorLog, u"[demo] Unable to load plugin: '%s'", name);
// A %s argument may be UTF-16 (const char16_t*, kelString, std::u16string) or
// UTF-8 (const char*, std::string), and so may the format: a plugin can report
// ReportError(log, "[note] " + message) with its own std::string. See kelText.h
// for the conversions.
template <class... A>
void ReportError(kelString& log, const char16_t* format, const A&... args) {
  vantErrorLogText::Report(log, format, vantErrorLogText::Wide(args)...);
}
template <class... A>
void ReportError(kelString& log, const char* format, const A&... args) {
  vantErrorLogText::Report(log, vantErrorLogText::Wide(format).c_str(), vantErrorLogText::Wide(args)...);
}
template <class... A>
void ReportError(kelString& log, const std::string& format, const A&... args) {
  vantErrorLogText::Report(log, vantErrorLogText::Wide(format).c_str(), vantErrorLogText::Wide(args)...);
}

// Echo: each line also goes to standard error the moment it is reported (while
// a demo plays, and under --check, where a crash could otherwise take the
// lines collected so far with it). With `prefixLines`, a line reported while
// an element's scope is open (vantErrorLogElement) is written as
// "vant.xml:LINE: error: TEXT"; the log keeps the text alone.
void vantSetErrorLogEcho(bool on, bool prefixLines = false);
bool vantErrorLogEchoing();
// Lines written by the echo since it was last turned on.
int vantErrorLogEchoedLines();
// The part of g_ErrorLog the echo has not written (text appended to the log
// by other means), from where it last wrote; empty when there is none.
std::string vantErrorLogUnechoed();
// Writes vantErrorLogUnechoed() to standard error (escaped) and counts it as
// said; true when there was any.
bool vantErrorLogSayUnechoed();
// `text` with every line escaped for a terminal (names and texts from an
// archive may hold control, bidi or invalid bytes); CR LF and LF end lines as LF.
std::string vantEscapeLines(const std::string& text);

// The line of vant.xml that the errors reported while it lives are about.
class vantErrorLogElement {
public:
  explicit vantErrorLogElement(int line);
  ~vantErrorLogElement();
  vantErrorLogElement(const vantErrorLogElement&) = delete;
  vantErrorLogElement& operator=(const vantErrorLogElement&) = delete;

private:
  int outer;
};

// Shows g_ErrorLog in one error box captioned "ZAB error occured" (also when it
// is empty), writes to standard error line by line what the echo has not
// already written there, then empties it.
void ShowErrorLog();
// Empties g_ErrorLog, forgetting which of its lines were said.
void vantClearErrorLog();
