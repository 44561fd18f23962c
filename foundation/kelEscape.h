// Text as it may be shown on a terminal or in a message box. Names and texts
// come from archives and descriptions, which anyone may have made: an escape
// sequence in one must not move the cursor, retitle the window, clear the
// screen or hide the next line. Control characters, bytes that are not UTF-8,
// and the Unicode controls that terminals and editors act on (C1, bidirectional
// overrides and isolates, line and paragraph separators, the byte order mark)
// are shown as \xNN or \u{NNNN}; everything else as it is.
#pragma once

#include <string>

// `text` (UTF-8, or bytes that claim to be) with every such character escaped.
std::string kelEscapeForDisplay(const std::string& text);
