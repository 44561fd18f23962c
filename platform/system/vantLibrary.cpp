#include "platform/system/vantLibrary.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/system/vantTempFile.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace {
std::string g_lastError;

// The memory file behind each library loaded from memory, with the path it was
// opened by. The dynamic loader knows a loaded library by that path and hands
// out the library already loaded under it rather than opening the file again,
// so a path may not come back for another library while the first is resident:
// the memory file (and with it its descriptor number) stays open until the
// library is gone. Main thread only, like every plugin load.
struct MemoryLibrary {
  int fd;
  std::string path;
};
std::map<void*, MemoryLibrary>& MemoryLibraries() {
  static std::map<void*, MemoryLibrary> libraries;
  return libraries;
}

void TakeError() {
  const char* text = dlerror();
  g_lastError = text ? text : "";
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// An anonymous memory file holding the bytes, or -1 when the system has none
// (or it cannot be filled). Kernels that may make memory files non-executable
// by default need MFD_EXEC; older kernels refuse that flag, so it is tried first
// and dropped when refused.
int MemoryFile(const char* name, const void* data, size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, data, size)) {
    close(fd);
    return -1;
  }
  return fd;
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

void* vantLibraryOpenFromMemory(const char* name, const void* data, size_t size, std::string& openedPath) {
  openedPath.clear();
  const int fd = MemoryFile(name, data, size);
  if (fd >= 0) {
    openedPath = "/proc/self/fd/" + std::to_string(fd);
    // Without /proc the path leads nowhere: then the temporary file is the way.
    if (access(openedPath.c_str(), R_OK) == 0) {
      void* library = vantLibraryOpen(openedPath);
      if (!library) {
        close(fd);
        return nullptr;
      }
      // A handle seen before means the loader matched an old library by its path:
      // a library that dlclose could not unload is still known by it.
      if (!MemoryLibraries().emplace(library, MemoryLibrary{fd, openedPath}).second) {
        g_lastError = "the dynamic loader handed out an earlier library for " + openedPath;
        dlclose(library);
        close(fd);
        return nullptr;
      }
      return library;
    }
    close(fd);
    openedPath.clear();
  }

  std::string tempPath;
  const bool written = vantWriteTempFile(name, data, size, tempPath);
  openedPath = tempPath;
  void* library = nullptr;
  if (written) {
    library = vantLibraryOpen(tempPath);
  } else {
    g_lastError = tempPath.empty() ? "cannot create a temporary file in " + vantTempDirectory() + ": " +
                                         std::strerror(errno)
                                   : "cannot write the temporary file " + tempPath;
  }
  // The loaded library keeps its mapping; the name is of no more use.
  vantRemoveTempFile(tempPath);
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
  auto found = MemoryLibraries().find(library);
  if (found == MemoryLibraries().end()) return;
  // A library that stays resident after dlclose (one with unique symbols, or
  // marked not to be deleted) keeps its memory file, so that its path is never
  // reused for another library.
  void* resident = dlopen(found->second.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (resident) {
    dlclose(resident);
    return;  // the entry stays, and the handle cannot be handed out for anything else
  }
  close(found->second.fd);
  MemoryLibraries().erase(found);
}

std::string vantLibraryError() { return g_lastError; }
