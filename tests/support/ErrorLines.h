// The player's error log as the tests compare it.
#pragma once

#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"

// The lines of the error log, as UTF-8, without their CR LF.
inline std::vector<std::string> ErrorLines() {
  std::vector<std::string> lines;
  const std::string log = kelUTF16ToUTF8(g_ErrorLog.GetText());
  size_t start = 0;
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(log.substr(start, end - start));
  if (start < log.size()) lines.push_back(log.substr(start));
  return lines;
}
