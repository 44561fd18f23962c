#include "platform/system/vantLibrary.h"

#include <dlfcn.h>

namespace {
std::string g_lastError;

void TakeError() {
  const char* text = dlerror();
  g_lastError = text ? text : "";
}
}  // namespace

void* vantLibraryOpen(const std::string& path) {
  if (path.empty()) {
    g_lastError = "empty library path";
    return nullptr;
  }
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) TakeError();
  return library;
}

void* vantLibrarySymbol(void* library, const char* name) {
  if (!library) return nullptr;
  dlerror();
  void* symbol = dlsym(library, name);
  if (!symbol) TakeError();
  return symbol;
}

void vantLibraryClose(void* library) {
  if (!library) return;
  if (dlclose(library) != 0) TakeError();
}

std::string vantLibraryError() { return g_lastError; }
