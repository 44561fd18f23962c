#include "platform/system/vantMessageBox.h"

#include <cstdio>
#include <string>

#include "foundation/kelEscape.h"
#include "foundation/kelUTF8.h"

namespace {

bool g_boxesEnabled = true;
vantErrorBoxPresenter g_presenter = nullptr;

// Each line of `text` (ended by CR LF, CR, LF or the end) escaped for display
// and ended with a line feed: the messages quote names and texts from archives
// and descriptions, whose control characters must not act on the terminal.
std::string DisplayLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out += kelEscapeForDisplay(text.substr(start, end - start));
    out.push_back('\n');
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

}  // namespace

void vantShowErrorBox(const char16_t* caption, const char16_t* text, const char16_t* unsaid) {
  const std::string body = DisplayLines(kelUTF16ToUTF8(text));
  const std::string said = unsaid ? DisplayLines(kelUTF16ToUTF8(unsaid)) : body;
  std::fwrite(said.data(), 1, said.size(), stderr);
  std::fflush(stderr);
  if (!g_boxesEnabled || !g_presenter) return;
  // Without a display the presenter fails: the text is already on standard error.
  if (caption) {
    g_presenter(kelUTF16ToUTF8(caption).c_str(), body.c_str());
  } else {
    g_presenter(nullptr, body.c_str());
  }
}

void vantSetErrorBoxPresenter(vantErrorBoxPresenter presenter) { g_presenter = presenter; }

void vantSetMessageBoxesEnabled(bool enabled) { g_boxesEnabled = enabled; }

bool vantMessageBoxesEnabled() { return g_boxesEnabled; }
