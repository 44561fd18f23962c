// Dynamic libraries: load a shared object, look up its exports, unload it.
#pragma once

#include <cstddef>
#include <string>

// Loads the shared object at `path` (resolving every symbol now, keeping its
// symbols local). Null on failure; vantLibraryError then tells why. An empty
// path is refused (it would name the program itself).
void* vantLibraryOpen(const std::string& path);

// Loads a shared object from `size` bytes in memory, leaving no file behind
// whatever ends the process afterwards. The bytes go into an anonymous memory
// file named `name` plus a suffix the system picks, opened through its
// /proc/self/fd path; where the system offers no anonymous memory file, into an
// owner-only temporary file (`name` plus a unique suffix) that is removed as soon
// as the library is loaded or has failed to load. `openedPath` receives the path
// that was opened (empty when none could be made). Null on failure, with
// vantLibraryError telling why.
void* vantLibraryOpenFromMemory(const char* name, const void* data, size_t size, std::string& openedPath);

// Address of the export `name` in `library`, or null when there is none.
void* vantLibrarySymbol(void* library, const char* name);

// Unloads a library returned by vantLibraryOpen (nothing for null).
void vantLibraryClose(void* library);

// Text of the last failure of this layer's calls, empty when there was none.
std::string vantLibraryError();
