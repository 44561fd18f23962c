#include "app/vantErrorLog.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "foundation/kelEscape.h"
#include "platform/system/vantMessageBox.h"

kelString g_ErrorLog;

namespace {

bool g_echo = false;
bool g_prefix = false;
std::atomic<int> g_echoed{0};
int g_echoedUnits = 0;  // length of g_ErrorLog after the last line the echo wrote
// The units of g_ErrorLog already on standard error, [from, to): what the echo
// wrote since it was last turned on. ShowErrorLog leaves them out there.
int g_saidFrom = 0;
int g_saidTo = 0;
int g_elementLine = 0;

}  // namespace

void vantSetErrorLogEcho(bool on, bool prefixLines) {
  g_echo = on;
  g_prefix = prefixLines;
  if (on) {
    g_echoed = 0;
    g_echoedUnits = g_ErrorLog.GetLength();
    g_saidFrom = g_saidTo = g_echoedUnits;
  }
}

bool vantErrorLogEchoing() { return g_echo; }

int vantErrorLogEchoedLines() { return g_echoed; }

std::string vantErrorLogUnechoed() {
  const int length = g_ErrorLog.GetLength();
  if (length <= g_echoedUnits || g_echoedUnits < 0) return std::string();
  return kelUTF16ToUTF8(
      std::u16string(g_ErrorLog.GetText() + g_echoedUnits, static_cast<size_t>(length - g_echoedUnits)).c_str());
}

bool vantErrorLogSayUnechoed() {
  const std::string unechoed = vantErrorLogUnechoed();
  std::fputs(vantEscapeLines(unechoed).c_str(), stderr);
  std::fflush(stderr);
  if (g_saidTo == g_echoedUnits) g_saidTo = g_ErrorLog.GetLength();
  g_echoedUnits = g_ErrorLog.GetLength();
  return !unechoed.empty();
}

std::string vantEscapeLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    out += kelEscapeForDisplay(text.substr(start, stop - start));
    if (ended) out += '\n';
    start = end + 1;
  }
  return out;
}

vantErrorLogElement::vantErrorLogElement(int line) : outer(g_elementLine) { g_elementLine = line; }
vantErrorLogElement::~vantErrorLogElement() { g_elementLine = outer; }

void kelReportErrorList(kelString& log, const char16_t* format, const kelFormatArg* args, int count) {
  const int before = log.GetLength();
  const int n = kelFormatLengthList(format, args, count);
  if (n < 0) {
    // A format that does not match its arguments still leaves its text in the log.
    log += kelString(format);
  } else {
    std::vector<char16_t> units(static_cast<size_t>(n) + 1, 0);
    kelFormatTextList(units.data(), n, format, args, count);
    log += kelString(units.data());
  }
  log += kelString(u"\r\n");
  if (g_echo && &log == &g_ErrorLog) {
    // The line just added: from the end of what the echo wrote before (lines
    // appended to the log directly in between come out with it).
    const int from = g_echoedUnits >= 0 && g_echoedUnits <= before ? g_echoedUnits : before;
    std::string text =
        kelUTF16ToUTF8(std::u16string(log.GetText() + from, static_cast<size_t>(log.GetLength() - from)).c_str());
    // Escaped line by line: the log quotes names and texts from the archive.
    const std::string plain = vantEscapeLines(text);
    if (g_prefix && g_elementLine > 0)
      std::fprintf(stderr, "vant.xml:%d: error: %s", g_elementLine, plain.c_str());
    else
      std::fputs(plain.c_str(), stderr);
    std::fflush(stderr);
    if (g_saidTo == from) g_saidTo = log.GetLength();
    g_echoedUnits = log.GetLength();
    ++g_echoed;
  }
}

void ShowErrorLog() {
  const std::u16string all(g_ErrorLog.GetText(), static_cast<size_t>(g_ErrorLog.GetLength()));
  // The lines the echo said as they happened are not said again; the box shows them all.
  std::u16string unsaid = all;
  if (g_saidFrom >= 0 && g_saidFrom <= g_saidTo && static_cast<size_t>(g_saidTo) <= all.size())
    unsaid = all.substr(0, static_cast<size_t>(g_saidFrom)) + all.substr(static_cast<size_t>(g_saidTo));
  vantShowErrorBox(u"ZAB error occured", all.c_str(), unsaid.c_str());
  vantClearErrorLog();
}

void vantClearErrorLog() {
  g_ErrorLog = kelString();
  g_saidFrom = g_saidTo = 0;
}
