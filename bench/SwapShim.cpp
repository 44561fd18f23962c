// Preloaded into vant-player by bench_load: writes a line to standard error
// after every buffer swap, so that the bench sees when the first frame after
// the precache sweep was shown, not only when the player was about to draw it.
#include <dlfcn.h>
#include <unistd.h>

extern "C" void SDL_GL_SwapWindow(void* window) {
  using Swap = void (*)(void*);
  static Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
  if (real) real(window);
  static const char line[] = "vant-bench: frame shown\n";
  const ssize_t written = write(2, line, sizeof line - 1);
  (void)written;
}
