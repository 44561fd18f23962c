// kelZABWriter: builds a .zab archive that kelZABLibrary reads. Entries are
// compressed as they are added and the file is written in one go:
// header, entries' blocks in the order they were added, then the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Compresses `size` bytes into one block as an archive stores it: a zlib stream
// whose first word is masked with the block mask.
std::vector<unsigned char> kelZABPackBlock(const void* bytes, size_t size);

// Fills the 32-byte header: identification, version and the three masked fields.
void kelZABFillHeader(unsigned char* header, int32_t directoryOffset, int32_t directoryPacked,
                      int32_t directorySize);

// True when `name` can be stored: 1 to 259 bytes of valid UTF-8 without white
// space; otherwise false and `problem` (if given) says why.
bool kelZABIsStorableName(const std::string& name, std::string* problem = nullptr);

class kelZABWriter {
public:
  // Compresses `size` bytes and adds them under `storedName` (the archive's form:
  // backslashes between folders, underscores for spaces, UTF-8). False when the
  // name cannot be stored, is already taken, or the bytes are too many for the format.
  bool AddEntry(const std::string& storedName, const void* bytes, size_t size, std::string* problem = nullptr);

  // Writes the archive to `path`, through a temporary file beside it (PATH.XXXXXX)
  // renamed over it when complete. False (and no file left behind) when the
  // archive would pass 2 GiB or the file cannot be written.
  bool Write(const char* path, std::string* problem = nullptr) const;

  int GetEntryCount() const { return static_cast<int>(entries.size()); }

  // Removes the temporary file of a Write under way, if there is one. Safe to
  // call from a signal handler: a program that writes archives calls it from
  // its SIGINT and SIGTERM handlers, so an interrupted Write leaves nothing.
  static void RemoveUnfinished();

private:
  struct Entry {
    std::string name;
    std::vector<unsigned char> block;
    int32_t size;
  };
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;  // so that adding n entries stays linear
};
