// vantWindow: the demo's one window over SDL2, with its OpenGL context.
// Windowed (captioned, fixed size), fullscreen (exclusive, at the chosen mode)
// or borderless (over the whole primary display). Escape and closing the
// window set the quit flag the owner hands in.
#pragma once

#include <cstdint>
#include <vector>

// The caption of the demo window and of the setup dialog.
inline constexpr char VANT_WINDOW_TITLE[] = "quibar demo studio";

struct vantWindowDesc {
  int width = 1280;
  int height = 720;
  int mode = 1;          // 0 windowed, 1 fullscreen, 2 borderless
  bool topmost = false;  // keep above all other windows
  bool hidden = false;   // never shown: a GL context for loading a demo without playing it
};

// The keys of the player's transport, overlay and timeline editing, as
// PumpMessages saw them go down.
enum class vantKey {
  Space,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  L,
  F5,
  Tab,
  Up,
  Down,
  K,
  I,
  BracketLeft,
  BracketRight,
  Delete,
  Z,
  S,
  Comma,
  Period,
  Plus,
  Minus,
};
struct vantKeyPress {
  vantKey key;
  bool shift;
  bool ctrl = false;
  bool alt = false;
};

class vantWindow {
public:
  vantWindow();
  // Destroys the context and the window and shuts the video subsystem down.
  ~vantWindow();

  vantWindow(const vantWindow&) = delete;
  vantWindow& operator=(const vantWindow&) = delete;

  // Starts the video subsystem; false when there is no display.
  bool InitializeVideo();
  // The name of the video driver SDL chose ("x11", "wayland", ...), empty before
  // InitializeVideo.
  const char* GetVideoDriver() const;
  // True for the drivers that draw into memory and show nothing on any screen:
  // SDL falls back to them when there is no display (DISPLAY unset or wrong).
  static bool DriverShowsNothing(const char* driver);
  // Opens, shows and focuses the window with an OpenGL 3.3 core context made
  // current. `quitFlag` is set by PumpMessages on Escape or close. False on failure.
  bool Open(const vantWindowDesc& desc, bool* quitFlag);
  // The place the next windowed Open puts the window's top left corner at, on
  // the desktop (by default the window is centred on the primary display).
  void PlaceNextAt(int x, int y);
  // Where the open window's top left corner is on the desktop; false when not open.
  bool GetPosition(int* x, int* y) const;
  // Closes the window (and its context); safe when not open.
  void Close();
  bool IsOpen() const;

  // Handles every waiting event without waiting.
  void PumpMessages();
  // The transport keys pressed since the last call, oldest first. Held arrows
  // and page keys repeat; the others count once per press. At most 64 wait, so
  // keys nobody takes (while loading, in a capture) cost nothing.
  std::vector<vantKeyPress> TakeKeys();
  // `hook` sees every event PumpMessages handles (an SDL_Event), before the
  // window acts on it: the overlay's UI reads mouse and keyboard there.
  using EventHook = void (*)(const void* event, void* user);
  void SetEventHook(EventHook hook, void* user);
  // `hook` runs in SwapBuffers with the window's framebuffer bound, after the
  // frame was drawn into it and before it is shown: the overlay draws there, on
  // the window only, never into the back buffer that captures read.
  using SwapHook = void (*)(void* user);
  void SetSwapHook(SwapHook hook, void* user);
  // Rows of pixels at the bottom of the window kept for a panel the swap hook
  // draws: the picture is presented letterboxed into the area above them.
  void SetReservedBottom(int pixels) { reservedBottom = pixels > 0 ? pixels : 0; }
  int GetReservedBottom() const { return reservedBottom; }

  // Presents on the vertical retrace (true) or at once (false); false when the
  // driver cannot do what was asked.
  bool SetVSync(bool on);
  // Shows the GL back buffer of the window.
  void SwapBuffers();
  // Size of the window's GL drawable in pixels.
  void GetDrawableSize(int* width, int* height) const;
  // Size of the primary display's desktop, in pixels.
  bool GetDesktopSize(int* width, int* height) const;
  // The native window object (an SDL_Window*), null when not open.
  void* GetNativeHandle() const;

private:
  struct State;
  State* state;
  int reservedBottom = 0;
};
