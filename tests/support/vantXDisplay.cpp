/*
 * Finds windows of other processes on the X server and drives them with fake input, all over the
 * one connection that the constructor opens. X requests are queued and their errors come back
 * later, so the methods that act on a window follow one pattern: clear the shared error flag, send
 * the requests, call XSync to wait for the server, then read the flag. A window that vanishes
 * halfway thus becomes a false or -1 result. Window handles come from FindWindows or WaitForWindow
 * and are checked again at use, since the owner may close them at any time.
 */
#include "tests/support/vantXDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Shared by every connection in the process: IgnoreError sets it and TakeErrorSeen clears it. It
// says something about a request only after an XSync has brought back that request's errors.
bool g_errorSeen = false;

// A window may vanish between listing and use: note the error, never exit.
int IgnoreError(Display*, XErrorEvent*) {
  // Xlib's default handler ends the program, so returning from here is what keeps the test alive.
  // Xlib ignores the returned value.
  g_errorSeen = true;
  return 0;
}

// Prefers the UTF-8 title in _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName
// reads. The result is empty when the window has neither or is gone.
std::string Title(Display* display, Window window) {
  std::string title;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// The _NET_WM_PID of the window, -1 when it has none.
long WindowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    // Xlib delivers format 32 items as C longs, which take 8 bytes on 64-bit Linux, hence the cast
    // to unsigned long and not to a 32-bit type.
    if (count == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// A window that no longer exists makes XGetWindowAttributes return 0, so "gone" and "not shown"
// both give false.
bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

vantXDisplay::vantXDisplay() {
  // Installed before the connection opens, so no request can meet the default handler.
  XSetErrorHandler(IgnoreError);
  if (!std::getenv("DISPLAY")) return;
  // 50 attempts with 200 ms after each failed one give about 10 seconds of sleep before display
  // stays null. Without DISPLAY set there is no retry at all.
  for (int attempt = 0; attempt < 50 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) usleep(200000);
  }
}

// The function-local static is built on the first call and later calls do nothing. Its destructor
// closes the connection at program exit.
void vantXDisplay::HoldServer() { static vantXDisplay held; }

vantXDisplay::~vantXDisplay() {
  if (display) XCloseDisplay(display);
}

// Reading also clears. Callers use it once before their requests to drop older errors, and once
// after XSync to get the verdict on their own.
bool vantXDisplay::TakeErrorSeen() {
  const bool seen = g_errorSeen;
  g_errorSeen = false;
  return seen;
}

namespace {

// The parent of process `pid`, from /proc; -1 when it cannot be read.
long ParentOf(long pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  // Zero-filled and read one byte short, so the text is terminated even when the file is longer
  // than the buffer.
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const char* close = std::strrchr(text, ')');
  if (n == 0 || !close) return -1;
  char state = 0;
  long parent = -1;
  // Scanning starts after the last ')'. From "12 (a) b) S 7" the rest is " S 7", which gives state
  // S and parent 7.
  return std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 ? parent : -1;
}

}  // namespace

std::vector<unsigned long> vantXDisplay::FindWindows(const std::string& title, long pid) const {
  std::vector<unsigned long> found;
  if (!display) return found;
  XSync(display, False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Looks only at direct children of the root window, without descending into them.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  // Children come bottom to top: the newest window is usually last.
  for (unsigned int i = 0; i < count; ++i) {
    const Window window = children[i];
    if (!Viewable(display, window) || Title(display, window) != title) continue;
    // With pid 100, a window owned by 100 passes, and so does one owned by 120 if the parent of
    // 120 is 100. A grandchild's window is skipped. An owner of -1 passes, so there the title
    // alone decides.
    const long owner = WindowPid(display, window);
    // Under --watch the window is the playing child's.
    if (owner >= 0 && owner != pid && ParentOf(owner) != pid) continue;
    found.push_back(window);
  }
  if (children) XFree(children);
  return found;
}

unsigned long vantXDisplay::WaitForWindow(const std::string& title, long pid, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The search runs before the clock is checked, so even `seconds` of 0 gives one look. The last
  // match is returned because it is the topmost.
  do {
    const std::vector<unsigned long> windows = FindWindows(title, pid);
    if (!windows.empty()) return windows.back();
    usleep(100000);
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

bool vantXDisplay::PressKey(unsigned long window, unsigned long keysym) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  // Fake keys go to whichever window has the focus. The focus request is therefore synced and
  // checked first; if it failed, the keys would land in some other window.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  if (TakeErrorSeen()) return false;
  // XTest works with physical keys, so the keysym is turned into a keycode. No modifier is added
  // for symbols that need one.
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  return !TakeErrorSeen();
}

bool vantXDisplay::PressShiftedKey(unsigned long window, unsigned long keysym) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  if (TakeErrorSeen()) return false;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Shift goes down before the key and comes up after it, so both key events carry the Shift
  // state.
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
  return !TakeErrorSeen();
}

bool vantXDisplay::PressChord(unsigned long window, const std::vector<unsigned long>& modifiers,
                              unsigned long keysym) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  if (TakeErrorSeen()) return false;
  // Modifiers go down in the given order and come up in reverse. For {Control, Shift} and K:
  // Control, Shift and K down, then K, Shift and Control up. An empty list acts like PressKey.
  for (unsigned long m : modifiers) XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *m), False, CurrentTime);
  XSync(display, False);
  return !TakeErrorSeen();
}

bool vantXDisplay::Click(unsigned long window, int x, int y) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  int rootX = 0, rootY = 0;
  Window child;
  // XTest moves the pointer in root coordinates. For a window at (100, 50), the point (10, 20)
  // becomes (110, 70).
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XSync(display, False);
  // A moment between the motion and the press, so the window sees the pointer
  // arrive before the button goes down.
  usleep(100000);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  // Keeps the button down for 100 ms, so press and release reach the window as two separate
  // moments.
  usleep(100000);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  return !TakeErrorSeen();
}

long vantXDisplay::OwnerPid(unsigned long window) const {
  if (!display) return -1;
  TakeErrorSeen();
  const long pid = WindowPid(display, window);
  XSync(display, False);
  // An error during the read gives -1, the same answer as a window without the property.
  return TakeErrorSeen() ? -1 : pid;
}

bool vantXDisplay::Move(unsigned long window, int x, int y) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  XMoveWindow(display, window, x, y);
  XSync(display, False);
  return !TakeErrorSeen();
}

bool vantXDisplay::Position(unsigned long window, int* x, int* y) const {
  if (!display || !Viewable(display, window)) return false;
  TakeErrorSeen();
  Window child;
  // Translates the window's own (0, 0) to the root, which gives its place on the screen even when
  // it sits inside another window.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
  XSync(display, False);
  return !TakeErrorSeen();
}

// Writes *width and *height only when the pixels were read, so callers must not rely on them after
// an empty result.
std::vector<uint32_t> vantXDisplay::Grab(unsigned long window, int* width, int* height) const {
  std::vector<uint32_t> pixels;
  XWindowAttributes attributes;
  if (!display || !XGetWindowAttributes(display, window, &attributes)) return pixels;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image) return pixels;
  // XGetPixel hides the image's byte order and row padding. The mask drops bits above the 24
  // colour bits, which would otherwise make equal colours compare as different.
  pixels.reserve(static_cast<size_t>(attributes.width) * attributes.height);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x)
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  XDestroyImage(image);
  *width = attributes.width;
  *height = attributes.height;
  return pixels;
}

std::vector<uint32_t> vantXDisplay::GrabSettled(unsigned long window, int seconds, int* width, int* height) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<uint32_t> last;
  while (std::chrono::steady_clock::now() < deadline) {
    usleep(300000);
    std::vector<uint32_t> now = Grab(window, width, height);
    // A window that is a single colour counts as not drawn yet, however still it is.
    const bool drawn = std::set<uint32_t>(now.begin(), now.end()).size() > 1;
    // `last` starts empty, so the first read can never match. The earliest return comes after two
    // reads, about 600 ms in.
    if (drawn && now == last) return now;
    last = std::move(now);
  }
  // On timeout the result is empty even if earlier reads succeeded, though *width and *height may
  // hold their size.
  return {};
}
