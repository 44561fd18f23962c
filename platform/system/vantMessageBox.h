// Message boxes: the text always goes to standard error; a modal error box shows
// it too when a presenter is installed and boxes are on. The presenter lives
// outside libvant (the player installs the GTK one from app/vantErrorBox) so that
// plugins and tests linking libvant do not pull in a toolkit. Boxes can be
// switched off for the whole process (--batch).
#pragma once

// Shows `text` under `caption` (null: no caption) in a modal box and returns when
// it is closed. False when no box could be shown (no display, say).
using vantErrorBoxPresenter = bool (*)(const char* captionUTF8, const char* textUTF8);

// Writes `text` to standard error as UTF-8, one line per line of the text (CR LF,
// CR or LF end a line), then shows it in a modal error box with `caption` (null:
// no caption) unless boxes are switched off or no presenter is installed.
// Returns when the box is closed. With `unsaid`, standard error gets that text
// instead (the lines of `text` not already written there); the box still shows
// all of `text`.
void vantShowErrorBox(const char16_t* caption, const char16_t* text, const char16_t* unsaid = nullptr);

// Installs the presenter the boxes go through (null: standard error only).
void vantSetErrorBoxPresenter(vantErrorBoxPresenter presenter);

// Switches the boxes on (the default) or off; standard error is written either way.
void vantSetMessageBoxesEnabled(bool enabled);
bool vantMessageBoxesEnabled();
