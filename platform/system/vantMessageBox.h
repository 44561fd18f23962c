// Message boxes: an error box through SDL2 (no window needed; when it cannot be
// shown, e.g. without a display, the call just returns) and, always, the text on
// standard error. Boxes can be switched off for the whole process (--batch).
#pragma once

// Writes `text` to standard error as UTF-8, one line per line of the text (CR LF,
// CR or LF end a line), then shows it in a modal error box with `caption` (null:
// no caption) unless boxes are switched off. Returns when the box is closed.
void vantShowErrorBox(const char16_t* caption, const char16_t* text);

// Switches the boxes on (the default) or off; standard error is written either way.
void vantSetMessageBoxesEnabled(bool enabled);
bool vantMessageBoxesEnabled();
