// Pieces of kelZABLibrary shared by the files it is split into: reading
// blocks from the archive file, the blocks mapped from it
// (kelZABMappedBlock.cpp), the directory parser (kelZABDirectory.cpp) and the
// tools' checks (kelZABCheck.cpp). Not part of what plugins see.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABNameIndex.h"

struct libdeflate_decompressor;

// A descriptor of the archive file, kept open while blocks mapped from it live.
struct kelZABMappedFile {
  explicit kelZABMappedFile(int descriptor);
  ~kelZABMappedFile();
  kelZABMappedFile(const kelZABMappedFile&) = delete;
  kelZABMappedFile& operator=(const kelZABMappedFile&) = delete;
  const int descriptor;
};

namespace kelZABInternal {

// A heap copy of `size` bytes at `source`, or null for a null source.
unsigned char* CopyBuffer(const unsigned char* source, long long size);
std::string Number(long long n);
// Why a block described by these fields cannot be read from a file of
// `fileSize` bytes, or empty when it can.
std::string BlockProblem(long long offset, long long packed, long long size, long long fileSize);
// Why an inflation that returned `code` with `produced` bytes does not give
// exactly `expected` bytes, or empty when it does.
std::string InflateProblem(int code, unsigned long produced, long long expected);
// Reads exactly `count` bytes at `position` of the open archive; false when
// they are no longer all there (the file was cut short since Open).
bool ReadAt(int descriptor, long long position, unsigned char* out, long long count);
// Reads an entry's block from the archive file (first word unmasked).
bool ReadBlock(int descriptor, const KELZAB_LIBFILE& entry, unsigned char* out);
// Inflates a block into `out` (room for `size` + 1 bytes) as zlib's uncompress would.
int InflateBlock(libdeflate_decompressor* inflater, const unsigned char* block, long long packed, unsigned char* out,
                 size_t size, uLongf* produced);

// Unmaps `block` when it is a mapped block; false when it is not one.
bool ReleaseMapped(const unsigned char* block);
// Gives back the clean pages of a mapped block.
void ReleaseMappedPages(const unsigned char* block);
// A heap copy of a cached block (a mapped one read afresh from its file).
unsigned char* CopyBlock(const unsigned char* block, long long size);

// Where a later reader of an entry gets its block: the cached heap block, or
// else the file, which for a mapped block is the file it was mapped from.
struct BlockSource {
  unsigned char* cached = nullptr;
  int descriptor = -1;
  std::shared_ptr<kelZABMappedFile> file;  // holds a mapped block's file open while it is read
};
BlockSource SourceOf(const KELZAB_LIBFILE& entry, int descriptor);

// Faults in the pages of a large buffer about to be written, at once rather
// than page by page as they are first written, and asks for huge pages there.
void FaultInForWriting(void* buffer, size_t size);

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace kelZABInternal

// Replays the directory's lines as Set and Remove on the list an earlier Open
// left, in linear time: a later line replaces an earlier one in place, a
// removed name that comes back goes to the end, as the dictionary would do.
//
// Each name is built once, as the kelString the list keeps, and moved into
// place by ApplyDirectory; a line's other fields are 16 bytes beside it.
struct kelZABLibrary::DirectoryParser {
  static constexpr int32_t kNew = -1;   // a slot a line of this directory gave
  static constexpr int32_t kGone = -2;  // a slot a later bad line took back
  struct Slot {
    int32_t oldIndex;  // >= 0: the untouched entry of an earlier Open; or kNew, kGone
    int32_t offset;
    int32_t packed;
    int32_t size;
  };

  DirectoryParser(const kelZABLibraryFileList& old, long long fileSize, size_t lines);

  void Parse(const char* text, size_t length);

  std::vector<Slot> slots;
  std::vector<kelString> names;  // the name of each slot
  std::vector<KELZAB_REJECTED_LINE> rejected;  // line 0: superseded by a later line
  kelZABNameIndex position;  // live slots by the hash of their name
  size_t live = 0;           // slots not gone

private:
  // The live slot holding `key`, or -1.
  long Find(const kelString& key) const {
    return position.Find(key.GetHash(), [&](uint32_t slot) { return names[slot] == key; });
  }
  void Forget(const kelString& key) {
    const long slot = Find(key);
    if (slot < 0) return;
    slots[static_cast<size_t>(slot)].oldIndex = kGone;
    position.Erase(key.GetHash(), static_cast<uint32_t>(slot));
    --live;
  }
  void AddLine(int number, const char* line, size_t length);
  void Set(kelString& key, int offset, int packed, int size, const char* word, size_t wordLength);
  void Reject(int number, const kelString& key, const std::string& name, const std::string& problem);

  long long fileSize;
  std::unordered_map<std::string, size_t> rejectedAt;  // live rejected lines
  std::string line;                                    // a line scanned the slow way, reused
};
