// Pieces of kelZABLibrary shared by the files it is split into: reading
// blocks from the archive file, the blocks mapped from it
// (kelZABMappedBlock.cpp), the directory parser (kelZABDirectory.cpp) and the
// tools' checks (kelZABCheck.cpp). Not part of what plugins see.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>
#include <string_view>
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

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace kelZABInternal

// Replays the directory's lines as Set and Remove on the list an earlier Open
// left, in linear time: a later line replaces an earlier one in place, a
// removed name that comes back goes to the end, as the dictionary would do.
//
// A slot keeps where its name is in the directory text (which the archive
// keeps) and its hash, taken while the line is read; ApplyDirectory converts
// each name once, straight into the list's key, so that parsing makes no
// string per line.
struct kelZABLibrary::DirectoryParser {
  static constexpr int32_t kNew = -1;   // a slot a line of this directory gave
  static constexpr int32_t kGone = -2;  // a slot a later bad line took back
  struct Slot {
    uint64_t hash;     // of the name as UTF-16
    int32_t oldIndex;  // >= 0: the untouched entry of an earlier Open; or kNew, kGone
    uint32_t wordAt;   // the name's bytes in the directory text; for an earlier entry's name, its index
    uint16_t wordLength;  // at most KELZAB_MAX_NAME_BYTES: longer names give no slot
    uint8_t ascii;        // the word is all ASCII, each byte its own UTF-16 unit
    uint8_t fromOld;      // the name is the key of the earlier entry at wordAt
    int32_t offset;
    int32_t packed;
    int32_t size;
    // The earlier entry whose key is the name, or -1 for a word of this directory.
    int OldName() const { return fromOld ? static_cast<int>(wordAt) : -1; }
  };
  // 32 bytes: a slot a line is most of what Open adds at its peak.
  static_assert(sizeof(Slot) == 32, "a slot takes half a cache line");

  DirectoryParser(const kelZABLibraryFileList& old, long long fileSize);

  void Parse(const char* text, size_t length);

  const kelZABLibraryFileList& old;
  const char* text = nullptr;
  std::vector<Slot> slots;
  std::vector<KELZAB_REJECTED_LINE> rejected;  // line 0: superseded by a later line
  kelZABNameIndex position;                    // live slots by the hash of their name
  size_t live = 0;                             // slots not gone

private:
  // The name of the line being applied.
  struct Word {
    const char* bytes;
    size_t length;
    uint64_t hash;
    bool ascii;
  };
  // A line read but not yet applied. Lines are read a batch at a time, and
  // their names hashed side by side: FNV-1 is one multiply after another, 28
  // in a row for a common name, and a batch runs eight such chains at once.
  struct Pending {
    enum Kind : uint8_t { kBlank, kEntry, kLongName, kNoNumbers, kUnreadable, kLastLine };
    const char* bytes;
    uint32_t length;
    Kind kind;
    bool ascii;
    int number;
    int values[3];
    uint64_t hash;
  };
  static constexpr int kBatch = 8;

  // Reads the line at `start` into `pending` (kBlank: nothing to apply);
  // returns its line feed, or `textEnd` for a last line without one.
  const char* ReadLine(int number, const char* start, const char* textEnd, Pending& pending);
  // Hashes the batch's names as kelString would hash them.
  void Hash(Pending* batch, int count);
  void Apply(const Pending& pending);
  // The word as UTF-16 (converted on first use for each line) and its length.
  const char16_t* Units(int* length);
  // Adds slot `at` to the index, which grows when it would fill.
  void Place(uint64_t hash, uint32_t at);
  // Grows the index when one more slot would fill it.
  void MakeRoom();
  // The live slot whose name is the word's, or -1.
  long Find();
  // Whether slot `at` holds the word's name (its hash's upper half matched).
  bool SameName(uint32_t at);
  void Forget();
  // Converts `count` bytes into `scratch`; returns the units.
  static int Convert(const char* bytes, size_t count, std::u16string& scratch);
  void Set(int offset, int packed, int size);
  void Reject(int number, const std::string& problem);
  // Removes the records later lines took back.
  void DropSuperseded();

  long long fileSize;
  long long entrySizeLimit;
  // Live rejected lines by their word (which stays in the text).
  std::unordered_map<std::string_view, size_t> rejectedAt;
  size_t superseded = 0;       // records in `rejected` taken back (line 0)
  std::string line;            // a line scanned the slow way, reused
  std::u16string name, other;  // the word and one to compare, as UTF-16
  int nameLength = 0;
  bool converted = false;  // `name` holds the current word
  Word word{};
};
