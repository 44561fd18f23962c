#include "app/vantErrorLog.h"

#include <vector>

#include "platform/system/vantMessageBox.h"

kelString g_ErrorLog;

void kelReportErrorList(kelString& log, const char16_t* format, const kelFormatArg* args, int count) {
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
}

void ShowErrorLog() {
  vantShowErrorBox(u"ZAB error occured", g_ErrorLog.GetText());
  g_ErrorLog = kelString();
}
