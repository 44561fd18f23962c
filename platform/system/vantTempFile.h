// Temporary files: unique, owner-only files in the user's temporary directory.
//
// Every file made by vantWriteTempFile stays in a process-wide registry until
// vantRemoveTempFile removes it. vantInstallTempFileCleanup installs handlers
// that remove every registered file when the process is interrupted or
// terminated, or exits without having removed them.
#pragma once

#include <cstddef>
#include <string>

// The temporary directory: $TMPDIR when it is set and not empty, else "/tmp".
std::string vantTempDirectory();

// Creates a new file named `prefix` plus a unique suffix in the temporary
// directory, with mode 0600, writes `size` bytes of `data` into it and closes it.
// `path` receives the file's path whenever the file was created (also when the
// write failed, so the caller can remove it) and is empty otherwise. Returns true
// only when the file was created and every byte was written. The file is
// registered from the moment it exists.
bool vantWriteTempFile(const char* prefix, const void* data, size_t size, std::string& path);

// Registers a file the caller made at `path` (any folder), so that an
// interrupt, a crash or an exit without vantRemoveTempFile or vantKeepTempFile
// removes it: a capture's unfinished output. False when the path is too long.
bool vantTrackTempFile(const std::string& path);
// Drops `path` from the registry and leaves the file where it is.
void vantKeepTempFile(const std::string& path);

// Removes the file at `path` (nothing for an empty path) and drops it from the
// registry. False when it could not be removed.
bool vantRemoveTempFile(const std::string& path);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every registered
// temporary file and then end the process by the same signal with its default
// action, and an exit hook that removes the files still registered. Call it
// once, early in main (before other libraries install signal handlers).
void vantInstallTempFileCleanup();

// Removes every registered temporary file and empties the registry. Safe to call
// from a signal handler (the crash report does, for the fallback files that exist
// only between writing a plugin and loading it).
void vantRemoveAllTempFiles();

// Number of files in the registry.
int vantCountTempFiles();
