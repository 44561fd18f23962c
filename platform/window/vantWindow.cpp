/*
 * Wraps SDL2's video subsystem, one window and its OpenGL context behind an object that keeps
 * everything in a heap-allocated State. Open starts video if needed, builds the window and then
 * the context, and records them once both work; Close undoes that but leaves video running, so the
 * window can be opened again. PumpMessages drains SDL's queue, offers each event to the event
 * hook, then turns it into a quit request or a queued key press that TakeKeys hands over.
 * SwapBuffers runs the swap hook just before presenting.
 */
#include "platform/window/vantWindow.h"

#include <SDL.h>

namespace {

// The values of vantWindowDesc::mode; Open compares them directly, so the two must stay in step.
enum : int { kWindowed = 0, kFullscreen = 1, kBorderless = 2 };

}  // namespace

struct vantWindow::State {
  // Set after a successful SDL_InitSubSystem, so the destructor balances exactly one start.
  bool videoStarted = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  // Borrowed from the caller of Open: it must stay valid until Close, because PumpMessages writes
  // through it.
  bool* quit = nullptr;
  int mode = kFullscreen;
  std::vector<vantKeyPress> keys;
  EventHook eventHook = nullptr;
  void* eventUser = nullptr;
  SwapHook swapHook = nullptr;
  void* swapUser = nullptr;
  bool placed = false;  // PlaceNextAt was called
  int placeX = 0;
  int placeY = 0;
};

namespace {

// When the queue is full, new presses are dropped and the oldest are kept.
constexpr size_t kMaxWaitingKeys = 64;

// The transport key of an SDL key event; false for any other key. Only the
// seeking keys count their auto-repeats.
bool TransportKey(const SDL_KeyboardEvent& event, vantKey* key) {
  // Set for the keys that keep counting while held down.
  bool repeats = false;
  switch (event.keysym.sym) {
    case SDLK_SPACE: *key = vantKey::Space; break;
    case SDLK_LEFT: *key = vantKey::Left; repeats = true; break;
    case SDLK_RIGHT: *key = vantKey::Right; repeats = true; break;
    case SDLK_PAGEUP: *key = vantKey::PageUp; repeats = true; break;
    case SDLK_PAGEDOWN: *key = vantKey::PageDown; repeats = true; break;
    case SDLK_HOME: *key = vantKey::Home; break;
    case SDLK_l: *key = vantKey::L; break;
    case SDLK_F5: *key = vantKey::F5; break;
    case SDLK_TAB: *key = vantKey::Tab; break;
    case SDLK_UP:
      *key = vantKey::Up;
      repeats = true;
      break;
    case SDLK_DOWN:
      *key = vantKey::Down;
      repeats = true;
      break;
    case SDLK_k:
      *key = vantKey::K;
      break;
    case SDLK_i:
      *key = vantKey::I;
      break;
    case SDLK_LEFTBRACKET:
      *key = vantKey::BracketLeft;
      repeats = true;
      break;
    case SDLK_RIGHTBRACKET:
      *key = vantKey::BracketRight;
      repeats = true;
      break;
    case SDLK_DELETE:
      *key = vantKey::Delete;
      break;
    case SDLK_z:
      *key = vantKey::Z;
      repeats = true;
      break;
    case SDLK_s:
      *key = vantKey::S;
      break;
    case SDLK_COMMA:
      *key = vantKey::Comma;
      repeats = true;
      break;
    case SDLK_PERIOD:
      *key = vantKey::Period;
      repeats = true;
      break;
    // SDL reports the key without its modifiers, so on a US layout Shift and = arrives as
    // SDLK_EQUALS; accepting both makes plus work with or without Shift.
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
      *key = vantKey::Plus;
      repeats = true;
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      *key = vantKey::Minus;
      repeats = true;
      break;
    default: return false;
  }
  // Holding Space gives one event with repeat 0, which counts, then events with repeat 1, which do
  // not; a held Left counts every time.
  return repeats || !event.repeat;
}

}  // namespace

vantWindow::vantWindow() : state(new State()) {}

// The window and context must go before the video subsystem they depend on.
vantWindow::~vantWindow() {
  Close();
  if (state->videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  delete state;
}

bool vantWindow::InitializeVideo() {
  if (state->videoStarted) return true;
  // An X server may refuse a connection made right after another client left
  // (Xvfb does so now and then); a few short retries ride that out.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Four pauses of 10 ms at most, so a missing display costs about 40 ms of waiting here.
    if (attempt > 0) SDL_Delay(10);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      state->videoStarted = true;
      return true;
    }
  }
  return false;
}

const char* vantWindow::GetVideoDriver() const {
  const char* driver = state->videoStarted ? SDL_GetCurrentVideoDriver() : nullptr;
  return driver ? driver : "";
}

bool vantWindow::DriverShowsNothing(const char* driver) {
  return driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}

// Refuses a second window while one is open: call Close first. State changes only after the last
// step that can fail, so a failed attempt leaves no half-open window behind.
bool vantWindow::Open(const vantWindowDesc& desc, bool* quitFlag) {
  if (!InitializeVideo() || state->window) return false;
  if (desc.width <= 0 || desc.height <= 0) return false;

  // SDL reads these attributes when it creates the window and context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The device draws into an off-screen back buffer with its own depth.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  // Created hidden, so nothing flashes up if the context fails, and a hidden open needs no further
  // step.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (desc.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  int x = SDL_WINDOWPOS_CENTERED_DISPLAY(0), y = SDL_WINDOWPOS_CENTERED_DISPLAY(0);
  int w = desc.width, h = desc.height;
  if (desc.mode == kBorderless) {
    // Over the whole primary display, whatever size the back buffer has.
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) != 0) return false;
    flags |= SDL_WINDOW_BORDERLESS;
    x = bounds.x;
    y = bounds.y;
    w = bounds.w;
    h = bounds.h;
  } else if (desc.mode == kFullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN;
  } else if (state->placed) {
    x = state->placeX;
    y = state->placeY;
  }

  SDL_Window* window = SDL_CreateWindow(VANT_WINDOW_TITLE, x, y, w, h, flags);
  if (!window) return false;
  if (desc.mode == kFullscreen) {
    // Exclusive fullscreen at the display mode nearest the chosen size.
    SDL_DisplayMode wanted = {0, desc.width, desc.height, 0, nullptr};
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(0, &wanted, &closest)) SDL_SetWindowDisplayMode(window, &closest);
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    SDL_DestroyWindow(window);
    return false;
  }
  if (SDL_GL_MakeCurrent(window, context) != 0) {
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return false;
  }
  state->window = window;
  state->context = context;
  state->quit = quitFlag;
  state->mode = desc.mode;

  if (desc.hidden) return true;
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  // The screen saver and display power saving stay off while the demo runs.
  SDL_DisableScreenSaver();
  SDL_ShowCursor(desc.mode == kWindowed ? SDL_ENABLE : SDL_DISABLE);
  return true;
}

void vantWindow::PlaceNextAt(int x, int y) {
  state->placed = true;
  state->placeX = x;
  state->placeY = y;
}

bool vantWindow::GetPosition(int* x, int* y) const {
  if (!state->window) return false;
  SDL_GetWindowPosition(state->window, x, y);
  return true;
}

// The context is deleted before its window. Hooks, waiting keys and the PlaceNextAt position
// survive for the next Open.
void vantWindow::Close() {
  if (state->context) SDL_GL_DeleteContext(state->context);
  if (state->window) SDL_DestroyWindow(state->window);
  // Tests the window before it is cleared below, so a repeated Close does not touch the cursor.
  if (state->window && state->mode != kWindowed) SDL_ShowCursor(SDL_ENABLE);
  state->context = nullptr;
  state->window = nullptr;
  state->quit = nullptr;
}

bool vantWindow::IsOpen() const { return state->window != nullptr; }

void vantWindow::PumpMessages() {
  if (!state->videoStarted) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (state->eventHook) state->eventHook(&event, state->eventUser);
    bool quit = false;
    switch (event.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_WINDOWEVENT:
        quit = event.window.event == SDL_WINDOWEVENT_CLOSE;
        break;
      case SDL_KEYDOWN: {
        quit = event.key.keysym.sym == SDLK_ESCAPE;
        vantKey key;
        // TransportKey must be tested first: it leaves key unset when it returns false, and the
        // short circuit keeps that value from being read.
        if (TransportKey(event.key, &key) && state->keys.size() < kMaxWaitingKeys)
          state->keys.push_back(vantKeyPress{key, (event.key.keysym.mod & KMOD_SHIFT) != 0,
                                             (event.key.keysym.mod & KMOD_CTRL) != 0,
                                             (event.key.keysym.mod & KMOD_ALT) != 0});
        break;
      }
      default:
        break;
    }
    // The flag is raised here but not lowered, and the loop goes on to drain the remaining events.
    if (quit && state->quit) *state->quit = true;
  }
}

bool vantWindow::SetVSync(bool on) { return state->context && SDL_GL_SetSwapInterval(on ? 1 : 0) == 0; }

std::vector<vantKeyPress> vantWindow::TakeKeys() {
  std::vector<vantKeyPress> keys;
  // Swapping with an empty vector hands over the presses and clears the queue in one step.
  keys.swap(state->keys);
  return keys;
}

void vantWindow::SetEventHook(EventHook hook, void* user) {
  state->eventHook = hook;
  state->eventUser = user;
}

void vantWindow::SetSwapHook(SwapHook hook, void* user) {
  state->swapHook = hook;
  state->swapUser = user;
}

void vantWindow::SwapBuffers() {
  if (!state->window) return;
  if (state->swapHook) state->swapHook(state->swapUser);
  SDL_GL_SwapWindow(state->window);
}

void vantWindow::GetDrawableSize(int* width, int* height) const {
  // Without a window the caller gets 0 by 0.
  int w = 0, h = 0;
  if (state->window) SDL_GL_GetDrawableSize(state->window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

bool vantWindow::GetDesktopSize(int* width, int* height) const {
  SDL_DisplayMode mode;
  if (!state->videoStarted || SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  if (width) *width = mode.w;
  if (height) *height = mode.h;
  return true;
}

void* vantWindow::GetNativeHandle() const { return state->window; }
