// The X display as a user at the keyboard meets it: find another process's
// window by its title, give it the keyboard, press keys into it through the
// test extension, and read its pixels. Without a window manager nobody hands a
// new window the focus, so pressing a key always focuses the window first.
//
// The X headers stay in the .cpp: their macros clash with GoogleTest's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The title of the player's window and of its setup dialog.
constexpr const char* kVantPlayerTitle = "quibar demo studio";

class vantXDisplay {
public:
  // Opens $DISPLAY, retrying for a few seconds while the server is resetting;
  // Open() is false when there is none.
  vantXDisplay();
  ~vantXDisplay();
  vantXDisplay(const vantXDisplay&) = delete;
  vantXDisplay& operator=(const vantXDisplay&) = delete;

  bool Open() const { return display != nullptr; }

  // The viewable top-level windows called `title` that belong to process `pid`
  // or to a child of it (by _NET_WM_PID; a window without it counts as
  // anyone's), newest last.
  std::vector<unsigned long> FindWindows(const std::string& title, long pid) const;
  // FindWindows, polled until one shows up or `seconds` pass; 0 when none.
  unsigned long WaitForWindow(const std::string& title, long pid, int seconds) const;

  // Focuses `window` and presses and releases the key `keysym` (an X keysym,
  // e.g. 0xff1b Escape, 0xff0d Return). False when the window is gone.
  bool PressKey(unsigned long window, unsigned long keysym) const;

  // PressKey with Shift held.
  bool PressShiftedKey(unsigned long window, unsigned long keysym) const;
  // PressKey with the keys `modifiers` (keysyms, e.g. 0xffe3 Control_L) held.
  bool PressChord(unsigned long window, const std::vector<unsigned long>& modifiers, unsigned long keysym) const;
  // Moves the pointer to (x, y) of `window` and clicks the left button there.
  bool Click(unsigned long window, int x, int y) const;

  // The process that owns `window` (its _NET_WM_PID), -1 when unknown.
  long OwnerPid(unsigned long window) const;
  // Moves `window` so that its top left corner is at (x, y) of the root window.
  bool Move(unsigned long window, int x, int y) const;
  // Where the top left corner of `window` is on the root window; false when it is gone.
  bool Position(unsigned long window, int* x, int* y) const;

  // The window's pixels as 0xRRGGBB values, row by row; empty when it cannot be read.
  std::vector<uint32_t> Grab(unsigned long window, int* width, int* height) const;
  // Grab, repeated until two reads in a row agree and show more than one colour
  // (the window has been drawn and stays still), or `seconds` pass.
  std::vector<uint32_t> GrabSettled(unsigned long window, int seconds, int* width, int* height) const;

  // Opens one connection that stays open until the program ends. An X server
  // resets when its last client leaves and refuses connections meanwhile, which
  // would make the next player fail to open its window.
  static void HoldServer();

  // True when the X server has ever seen a client of ours make an error since
  // the last call (ignored so that a window vanishing mid-call is harmless).
  static bool TakeErrorSeen();

private:
  struct _XDisplay* display = nullptr;
};
