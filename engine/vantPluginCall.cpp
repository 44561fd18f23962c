#include "engine/vantPluginCall.h"

#include <string>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"

void vantReportPluginThrow(const char* what, bool* once) noexcept {
  if (once) {
    if (*once) return;
    *once = true;
  }
  try {
    if (!what) {
      ReportError(g_ErrorLog, u"[demo] Plugin code threw an exception that is not a std::exception");
      return;
    }
    // One line of the log, of a size a reader can take in.
    constexpr size_t kMostBytes = 500;
    std::string text(what);
    if (text.size() > kMostBytes) text = text.substr(0, kMostBytes) + "...";
    for (char& c : text)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const std::u16string wide = kelUTF8ToUTF16(text.c_str());
    ReportError(g_ErrorLog, u"[demo] Plugin code threw: %s", wide.c_str());
  } catch (...) {
    // Out of memory while reporting: the failure that follows still gets its own line.
  }
}
