// The error box over GTK 3: the presenter the player installs for
// vantShowErrorBox (platform/system/vantMessageBox.h).
#pragma once

// Shows `text` (UTF-8, lines ended by CR LF, CR or LF) in a modal error box under
// `caption` (null: an empty title) with one OK button, closed by Enter, Escape,
// the button or the window's close. False when GTK cannot open a display.
bool vantShowGtkErrorBox(const char* caption, const char* text);

// Installs vantShowGtkErrorBox as the process's error-box presenter.
void vantInstallGtkErrorBox();
