// vantOverlayUI: Dear ImGui over the demo's window, through the SDL2 and
// OpenGL 3 backends that Debian's libimgui-dev ships compiled in libimgui.a.
// Between NewFrame and Render the caller draws with the ImGui API; Render
// draws the result into the framebuffer bound at the time (the window's, from
// the window's swap hook). ImGui keeps no file: its settings file is off.
#pragma once

class vantWindow;

class vantOverlayUI {
public:
  vantOverlayUI() = default;
  // Shutdown.
  ~vantOverlayUI();
  vantOverlayUI(const vantOverlayUI&) = delete;
  vantOverlayUI& operator=(const vantOverlayUI&) = delete;

  // Creates the ImGui context and both backends over the window's current GL
  // context; false (and nothing kept) when a backend cannot start.
  bool Init(vantWindow& window);
  // Releases the backends and the context; safe when not started.
  void Shutdown();
  bool Started() const { return started; }

  // Hands ImGui one window event (an SDL_Event).
  void ProcessEvent(const void* event);
  // Shows or hides the mouse pointer for the overlay; hiding puts back what the
  // window had before it was shown.
  void ShowPointer(bool show);
  void NewFrame();
  void Render();

private:
  bool started = false;
  bool pointerShown = false;
  int pointerBefore = 1;
};
