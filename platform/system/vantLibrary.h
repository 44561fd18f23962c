// Dynamic libraries: load a shared object, look up its exports, unload it.
#pragma once

#include <string>

// Loads the shared object at `path` (resolving every symbol now, keeping its
// symbols local). Null on failure; vantLibraryError then tells why. An empty
// path is refused (it would name the program itself).
void* vantLibraryOpen(const std::string& path);

// Address of the export `name` in `library`, or null when there is none.
void* vantLibrarySymbol(void* library, const char* name);

// Unloads a library returned by vantLibraryOpen (nothing for null).
void vantLibraryClose(void* library);

// Text of the last failure of this layer's calls, empty when there was none.
std::string vantLibraryError();
