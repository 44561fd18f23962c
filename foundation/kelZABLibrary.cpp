#include "foundation/kelZABLibrary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "foundation/kelEscape.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"

namespace {

unsigned char* CopyBuffer(const unsigned char* source, long long size) {
  if (!source) return nullptr;
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  unsigned char* copy = new unsigned char[n ? n : 1];
  if (n) std::memcpy(copy, source, n);
  return copy;
}

std::string Number(long long n) { return std::to_string(n); }

// Why a block described by these fields cannot be read from a file of
// `fileSize` bytes, or empty when it can.
std::string BlockProblem(long long offset, long long packed, long long size, long long fileSize) {
  if (packed < 0) return "its compressed size " + Number(packed) + " is negative";
  if (size < 0) return "its size " + Number(size) + " is negative";
  if (offset < 0) return "its offset " + Number(offset) + " is negative";
  if (packed == 1) return "its block of 1 byte is too short for a zlib stream";
  if (packed > fileSize - offset)
    return "its block of " + Number(packed) + " bytes at offset " + Number(offset) +
           " runs past the end of the file (" + Number(fileSize) + " bytes)";
  if (size > kelZABMaxInflatedSize(packed))
    return "it claims " + Number(size) + " bytes, more than its block of " + Number(packed) +
           " bytes can inflate to";
  return std::string();
}

// Why an inflation that returned `code` with `produced` bytes does not give
// exactly `expected` bytes, or empty when it does.
std::string InflateProblem(int code, unsigned long produced, long long expected) {
  if (code == Z_OK && static_cast<long long>(produced) == expected) return std::string();
  if (code == Z_MEM_ERROR) return "there was not enough memory to inflate it";
  if (code == Z_BUF_ERROR || (code == Z_OK && static_cast<long long>(produced) > expected))
    return "it inflates to more than its recorded size of " + Number(expected) + " bytes";
  if (code == Z_OK)
    return "it inflates to " + Number(static_cast<long long>(produced)) + " bytes, not its recorded " +
           Number(expected);
  return "its zlib stream is damaged or cut short";
}

// Reads exactly `count` bytes at `position` of the open archive; false when
// they are no longer all there (the file was cut short since Open).
bool ReadAt(int descriptor, long long position, unsigned char* out, long long count) {
  if (descriptor < 0 || position < 0 || count < 0) return false;
  long long done = 0;
  while (done < count) {
    const ssize_t n = pread(descriptor, out + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Reads an entry's block from the archive file (first word unmasked).
bool ReadBlock(int descriptor, const KELZAB_LIBFILE& entry, unsigned char* out) {
  if (!ReadAt(descriptor, entry.offset, out, entry.compressedSize)) return false;
  if (entry.compressedSize >= 2) kelZABMaskBlock(out);
  return true;
}

// Inflates a block into `out`, which has room for `size` + 1 bytes, and returns
// what zlib's uncompress would: its code, and in `produced` the bytes it wrote.
// libdeflate inflates a whole buffer two to three times faster than zlib, and on
// success only the bytes after the inflated ones are zeroed. On anything else the
// block is inflated again by zlib into a zeroed buffer, so a damaged block leaves
// exactly the bytes zlib leaves (the format's reading of a damaged entry).
int InflateBlock(libdeflate_decompressor* inflater, const unsigned char* block, long long packed, unsigned char* out,
                 size_t size, uLongf* produced) {
  if (inflater) {
    size_t actual = 0;
    if (libdeflate_zlib_decompress(inflater, block, static_cast<size_t>(packed), out, size, &actual) ==
        LIBDEFLATE_SUCCESS) {
      std::memset(out + actual, 0, size + 1 - actual);
      *produced = static_cast<uLongf>(actual);
      return Z_OK;
    }
  }
  std::memset(out, 0, size + 1);
  *produced = static_cast<uLongf>(size);
  return uncompress(out, produced, block, static_cast<uLong>(packed));
}

}  // namespace

// ---- blocks mapped from the archive file ----
//
// An entry keeps its compressed block for as long as it lives. For a large block
// those bytes are already in the file and in the kernel's page cache, so a heap
// copy only doubles them in the process's resident set: with 40 large images the
// cached blocks were 139 MiB of heap. A large block is therefore a private
// mapping of the archive file: `compressedData` points at the block's first byte
// in it, the first word is unmasked in place (only that page becomes a private
// copy), and once the block is inflated the other pages are given back with
// MADV_DONTNEED. They still read the file's bytes, faulted in again from the page
// cache on access, but no longer count as resident.
//
// The entry's layout cannot say how its block was made, so the mappings are
// recorded here by the pointer `compressedData` holds: ReleaseBuffers unmaps
// what is recorded and deletes the rest, and the pointer may move between
// entries (Open hands cached blocks over) without the record changing.
//
// A mapping raises SIGBUS when the pages it reads are no longer in the file
// (someone truncated it). This file never reads a cached mapped block after the
// first read: CheckEntry, StreamEntry and copies read the block afresh from the
// file, where a cut-short file is an ordinary failed read. Code outside that
// reads `compressedData` itself (a plugin) still reads the mapping; the archive
// file has to stay as it is for the whole run anyway, since entries not read yet
// come from it.

// A descriptor of the archive file, kept open while blocks mapped from it live.
struct kelZABMappedFile {
  explicit kelZABMappedFile(int descriptor) : descriptor(descriptor) {}
  ~kelZABMappedFile() {
    if (descriptor >= 0) close(descriptor);
  }
  kelZABMappedFile(const kelZABMappedFile&) = delete;
  kelZABMappedFile& operator=(const kelZABMappedFile&) = delete;
  const int descriptor;
};

namespace {

// Blocks smaller than this stay on the heap. Each mapping is one kernel memory
// area, and a process may have only vm.max_map_count of them (65530 by
// default), shared with the libraries, the heap and everything else. At 1 MiB or
// more per block an archive (at most 2 GiB) maps at most 2048 blocks, far below
// that limit however many entries are read. Below it a mapping gains little: a
// heap block under 1 MiB is small next to the images it inflates to, while the
// mapping still costs its first (private) page, a partly used last page, and an
// mmap and munmap each.
constexpr long long kMappedBlockMinimum = 1 << 20;

struct MappedBlock {
  void* base;        // the start of the mapping (page-aligned)
  size_t length;     // its length
  size_t dirty;      // bytes from `base` on holding the unmasked first word: never given back
  long long offset;  // the block's position in the file
  long long packed;  // and its size
  std::shared_ptr<kelZABMappedFile> file;
};

// The player makes and destroys entries on its main thread only, but the record
// is one for the whole process, shared by every archive object on any thread
// (a plugin's or a tool's own), so it is guarded.
struct MappedBlocks {
  std::mutex lock;
  std::unordered_map<const unsigned char*, MappedBlock> blocks;
};

MappedBlocks& Mapped() {
  static MappedBlocks* const mapped = new MappedBlocks;  // never destroyed: entries may outlive exit's destructors
  return *mapped;
}

// The record of the mapping `block` points into, copied out; false when `block` is on the heap.
bool FindMapped(const unsigned char* block, MappedBlock* out) {
  if (!block) return false;
  MappedBlocks& mapped = Mapped();
  std::lock_guard<std::mutex> hold(mapped.lock);
  const auto found = mapped.blocks.find(block);
  if (found == mapped.blocks.end()) return false;
  if (out) *out = found->second;
  return true;
}

// Unmaps `block` when it is a mapped block; false when it is not one.
bool ReleaseMapped(const unsigned char* block) {
  if (!block) return false;
  MappedBlock record;
  {
    MappedBlocks& mapped = Mapped();
    std::lock_guard<std::mutex> hold(mapped.lock);
    const auto found = mapped.blocks.find(block);
    if (found == mapped.blocks.end()) return false;
    record = std::move(found->second);
    mapped.blocks.erase(found);
  }
  munmap(record.base, record.length);
  return true;
}

// Gives back the clean pages of a mapped block: every page after the one(s)
// holding the unmasked first word. DONTNEED on a private file mapping drops the
// process's own copy of a written page too, which would bring the file's masked
// word back, so those pages are kept.
void ReleaseMappedPages(const unsigned char* block) {
  MappedBlock record;
  if (!FindMapped(block, &record) || record.dirty >= record.length) return;
  madvise(static_cast<unsigned char*>(record.base) + record.dirty, record.length - record.dirty, MADV_DONTNEED);
}

// A heap copy of a cached block. A mapped block is read afresh from its file
// rather than from the mapping; should the file no longer hold it, the copy has
// no block (null), as an entry not read yet, and whoever needs it reads the file.
unsigned char* CopyBlock(const unsigned char* block, long long size) {
  MappedBlock record;
  if (!FindMapped(block, &record)) return CopyBuffer(block, size);
  unsigned char* copy = new unsigned char[static_cast<size_t>(record.packed)];
  if (!ReadAt(record.file->descriptor, record.offset, copy, record.packed)) {
    delete[] copy;
    return nullptr;
  }
  kelZABMaskBlock(copy);
  return copy;
}

// Where a later reader of an entry gets its block: the cached heap block, or
// else the file, which for a mapped block is the file it was mapped from.
struct BlockSource {
  unsigned char* cached = nullptr;
  int descriptor = -1;
  std::shared_ptr<kelZABMappedFile> file;  // holds a mapped block's file open while it is read
};

BlockSource SourceOf(const KELZAB_LIBFILE& entry, int descriptor) {
  BlockSource source;
  MappedBlock record;
  if (FindMapped(entry.compressedData, &record)) {
    source.file = record.file;
    source.descriptor = record.file->descriptor;
  } else {
    source.cached = entry.compressedData;
    source.descriptor = descriptor;
  }
  return source;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char16_t FoldCase(char16_t u) { return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u - u'A' + u'a') : u; }

}  // namespace

// ---- the directory text ----

// Replays the directory's lines as Set and Remove on the list an earlier Open
// left, in linear time: a later line replaces an earlier one in place, a
// removed name that comes back goes to the end, as the dictionary would do.
struct kelZABLibrary::DirectoryParser {
  struct Slot {
    int oldIndex = -1;     // >= 0: the untouched entry of an earlier Open
    KELZAB_LIBFILE record;  // its name is the key
    bool live = true;
  };

  DirectoryParser(const kelZABLibraryFileList& old, long long fileSize, size_t lines) : fileSize(fileSize) {
    // Reserved once: slots never move, and the maps never rehash while parsing.
    slots.reserve(static_cast<size_t>(old.GetCount()) + lines);
    position.reserve(static_cast<size_t>(old.GetCount()) + lines);
    for (int i = 0; i < old.GetCount(); ++i) {
      if (Find(old.KeyAt(i)) >= 0) continue;  // Find only ever sees the first
      position.emplace(old.KeyAt(i).GetHash(), slots.size());
      Slot slot;
      slot.oldIndex = i;
      slot.record.name = old.KeyAt(i);
      slots.push_back(slot);
    }
  }

  void Parse(const char* text, size_t length);

  std::vector<Slot> slots;
  std::vector<KELZAB_REJECTED_LINE> rejected;  // line 0: superseded by a later line
  std::unordered_multimap<uint64_t, size_t> position;  // live slots by the hash of their name

private:
  // The live slot holding `key`, or -1.
  long Find(const kelString& key) const {
    const auto range = position.equal_range(key.GetHash());
    for (auto it = range.first; it != range.second; ++it)
      if (slots[it->second].record.name == key) return static_cast<long>(it->second);
    return -1;
  }
  void Forget(const kelString& key) {
    const auto range = position.equal_range(key.GetHash());
    for (auto it = range.first; it != range.second; ++it) {
      if (slots[it->second].record.name == key) {
        slots[it->second].live = false;
        position.erase(it);
        return;
      }
    }
  }
  void AddLine(int number, const char* line, size_t length);
  void Set(const kelString& key, int offset, int packed, int size, const std::string& word);
  void Reject(int number, const kelString& key, const std::string& name, const std::string& problem);

  long long fileSize;
  std::unordered_map<std::string, size_t> rejectedAt;  // live rejected lines
  std::string line;                                    // the line being scanned, reused
};

void kelZABLibrary::DirectoryParser::Parse(const char* text, size_t length) {
  size_t p = 0;
  for (int number = 1; p < length; ++number) {
    const char* start = text + p;
    const char* end = static_cast<const char*>(std::memchr(start, '\n', length - p));
    if (!end) {
      // A writer ends every line with a line feed: a last line without one was
      // cut short, and its numbers cannot be trusted.
      size_t b = 0;
      while (b < length - p && IsSpace(start[b])) ++b;
      if (b < length - p) {
        size_t e = b;
        while (e < length - p && !IsSpace(start[e])) ++e;
        const std::string word(start + b, e - b);
        kelString key;
        key.FromUTF8(word.data(), static_cast<int>(word.size()));
        Reject(number, key, word, "the directory's last line has no line feed");
      }
      return;
    }
    AddLine(number, start, static_cast<size_t>(end - start));
    p = static_cast<size_t>(end - text) + 1;
  }
}

void kelZABLibrary::DirectoryParser::AddLine(int number, const char* start, size_t length) {
  // Each line is scanned on its own, so a short line never borrows numbers from the next.
  line.assign(start, length);
  size_t b = 0;
  while (b < length && IsSpace(line[b])) ++b;
  if (b == length) return;  // blank line
  size_t e = b;
  while (e < length && !IsSpace(line[e])) ++e;
  const std::string word = line.substr(b, e - b);
  kelString key;
  key.FromUTF8(word.data(), static_cast<int>(word.size()));
  if (word.size() > static_cast<size_t>(KELZAB_MAX_NAME_BYTES)) {
    Reject(number, key, word, "its name is longer than " + Number(KELZAB_MAX_NAME_BYTES) + " bytes");
    return;
  }

  char name[KELZAB_MAX_NAME_BYTES + 1];
  int offset = 0, packed = 0, size = 0;
  if (ScanBytes(line.c_str(), "%s %d %d %d", name, &offset, &packed, &size) != 4) {
    Reject(number, key, word, "it does not hold a name and three numbers");
    return;
  }
  const std::string problem = BlockProblem(offset, packed, size, fileSize);
  if (!problem.empty()) {
    Reject(number, key, word, problem);
    return;
  }
  if (size > kelZABLibrary::GetEntrySizeLimit()) {
    Reject(number, key, word, kelZABLibrary::EntrySizeLimitProblem(size));
    return;
  }

  Set(key, offset, packed, size, word);
}

void kelZABLibrary::DirectoryParser::Set(const kelString& key, int offset, int packed, int size,
                                         const std::string& word) {
  // The record is written in its slot: one copy of the name per line.
  long found = Find(key);
  if (found < 0) {
    found = static_cast<long>(slots.size());
    position.emplace(key.GetHash(), slots.size());
    slots.emplace_back();
    slots.back().record.name = key;
  }
  Slot& slot = slots[static_cast<size_t>(found)];
  slot.oldIndex = -1;
  slot.record.offset = offset;
  slot.record.compressedSize = packed;
  slot.record.uncompressedSize = size;
  // A later line replaces what an earlier line said about the name.
  if (!rejectedAt.empty()) {
    const auto refused = rejectedAt.find(word);
    if (refused != rejectedAt.end()) {
      rejected[refused->second].line = 0;
      rejectedAt.erase(refused);
    }
  }
}

void kelZABLibrary::DirectoryParser::Reject(int number, const kelString& key, const std::string& name,
                                            const std::string& problem) {
  Forget(key);
  const auto refused = rejectedAt.find(name);
  if (refused != rejectedAt.end()) {
    rejected[refused->second].line = number;
    rejected[refused->second].problem = problem;
    return;
  }
  rejectedAt.emplace(name, rejected.size());
  rejected.push_back(KELZAB_REJECTED_LINE{number, name, problem});
}

// ---- the entry size limit ----

namespace {

long long g_EntrySizeLimit = 0;  // 0: the environment's or the default

constexpr const char* kEntrySizeVariable = "VANT_ZAB_MAX_ENTRY_SIZE";

// A size as the variable gives it: a whole number of bytes, or one followed by
// K, M or G (KiB, MiB, GiB), from 1 byte up to what a long long holds. False
// for anything else: 0, a sign, a fraction, another suffix, hex, overflow.
bool ParseSize(const char* text, long long& bytes) {
  const char* p = text;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  unsigned long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (static_cast<unsigned long long>(LLONG_MAX) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  int shift = 0;
  switch (*p) {
    case 0:
      break;
    case 'K':
    case 'k':
      shift = 10;
      ++p;
      break;
    case 'M':
    case 'm':
      shift = 20;
      ++p;
      break;
    case 'G':
    case 'g':
      shift = 30;
      ++p;
      break;
    default:
      return false;
  }
  if (*p != 0 || value == 0 || value > (static_cast<unsigned long long>(LLONG_MAX) >> shift)) return false;
  bytes = static_cast<long long>(value << shift);
  return true;
}

// The environment's limit, or the default. Read at first use and kept: Open
// asks for the limit on every directory line. A value that is not a size
// leaves the default (CheckEntrySizeVariable lets a program refuse it).
long long EnvironmentEntrySizeLimit() {
  long long value = 0;
  const char* text = std::getenv(kEntrySizeVariable);
  if (text && ParseSize(text, value)) return value;
  return KELZAB_DEFAULT_ENTRY_SIZE_LIMIT;
}

}  // namespace

bool kelZABLibrary::CheckEntrySizeVariable(std::string* problem) {
  const char* text = std::getenv(kEntrySizeVariable);
  long long value = 0;
  if (!text || ParseSize(text, value)) return true;
  if (problem)
    *problem = std::string(kEntrySizeVariable) + "='" + kelEscapeForDisplay(text) +
               "' is not a size: give a number of bytes from 1, or one followed by K, M or G (1024, 1024^2, 1024^3)";
  return false;
}

void kelZABLibrary::SetEntrySizeLimit(long long bytes) { g_EntrySizeLimit = bytes > 0 ? bytes : 0; }

long long kelZABLibrary::GetEntrySizeLimit() {
  if (g_EntrySizeLimit > 0) return g_EntrySizeLimit;
  static const long long fromEnvironment = EnvironmentEntrySizeLimit();
  return fromEnvironment;
}

long long kelZABLibrary::GetDirectorySizeLimit() { return std::min(GetEntrySizeLimit(), KELZAB_DIRECTORY_SIZE_LIMIT); }

std::string kelZABLibrary::EntrySizeLimitProblem(long long size) {
  return "it claims " + Number(size) + " bytes, more than the limit of " + Number(GetEntrySizeLimit()) +
         " bytes for one entry (VANT_ZAB_MAX_ENTRY_SIZE sets it)";
}

// ---- KELZAB_LIBFILE ----

KELZAB_LIBFILE::KELZAB_LIBFILE(const KELZAB_LIBFILE& other)
    : name(other.name),
      compressedSize(other.compressedSize),
      uncompressedSize(other.uncompressedSize),
      offset(other.offset),
      compressedData(CopyBlock(other.compressedData, other.compressedSize)),
      data(CopyBuffer(other.data, static_cast<long long>(other.uncompressedSize) + 1)) {}

KELZAB_LIBFILE& KELZAB_LIBFILE::operator=(const KELZAB_LIBFILE& other) {
  if (this == &other) return *this;
  unsigned char* packed = CopyBlock(other.compressedData, other.compressedSize);
  unsigned char* inflated = CopyBuffer(other.data, static_cast<long long>(other.uncompressedSize) + 1);
  ReleaseBuffers();
  name = other.name;
  compressedSize = other.compressedSize;
  uncompressedSize = other.uncompressedSize;
  offset = other.offset;
  compressedData = packed;
  data = inflated;
  return *this;
}

KELZAB_LIBFILE::~KELZAB_LIBFILE() { ReleaseBuffers(); }

void KELZAB_LIBFILE::ReleaseBuffers() {
  if (!ReleaseMapped(compressedData)) delete[] compressedData;
  delete[] data;
  compressedData = nullptr;
  data = nullptr;
}

// ---- kelZABLibraryFileList ----

bool kelZABLibraryFileList::NamesEqualNoCase(const kelString& a, const kelString& b) const {
  if (a.GetLength() != b.GetLength()) return false;
  for (int i = 0; i < a.GetLength(); ++i)
    if (FoldCase(a.GetText()[i]) != FoldCase(b.GetText()[i])) return false;
  return true;
}

// ---- kelZABLibrary ----

kelZABLibrary::~kelZABLibrary() {
  CloseDescriptor();
  if (inflater) libdeflate_free_decompressor(inflater);
}

libdeflate_decompressor* kelZABLibrary::Inflater() {
  if (!inflater) inflater = libdeflate_alloc_decompressor();  // null: zlib does it all
  return inflater;
}

// Fills the entry's caches on its first read. False (nothing cached) when its
// block can no longer be read from the file.
bool kelZABLibrary::LoadEntry(KELZAB_LIBFILE& entry) {
  bool mapped = false;
  if (!entry.compressedData && entry.compressedSize > 0) {
    unsigned char* block = MapBlock(entry);
    mapped = block != nullptr;
    if (!block) {
      block = new unsigned char[entry.compressedSize];
      if (!ReadBlock(descriptor, entry, block)) {
        delete[] block;
        return false;
      }
    }
    entry.compressedData = block;
  }
  const size_t size = static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0);
  unsigned char* data = new unsigned char[size + 1];
  if (entry.compressedSize == 0) {
    std::memset(data, 0, size + 1);
  } else {
    // A damaged block keeps the zero fill where inflation stopped.
    uLongf produced = 0;
    if (InflateBlock(Inflater(), entry.compressedData, entry.compressedSize, data, size, &produced) == Z_OK)
      entry.uncompressedSize = static_cast<int>(produced);
  }
  entry.data = data;
  if (mapped) ReleaseMappedPages(entry.compressedData);
  return true;
}

unsigned char* kelZABLibrary::MapBlock(const KELZAB_LIBFILE& entry) {
  if (entry.compressedSize < kMappedBlockMinimum || descriptor < 0 || entry.offset < 0) return nullptr;
  // Pages past the end of the file would fault as SIGBUS when inflated: a file
  // cut short since Open takes the heap path, whose read then fails. (A cut
  // between this check and the inflation below is not caught; see above.)
  struct stat info;
  const long long end = static_cast<long long>(entry.offset) + entry.compressedSize;
  if (fstat(descriptor, &info) != 0 || info.st_size < end) return nullptr;
  static const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  const long long start = entry.offset - entry.offset % page;
  const size_t length = static_cast<size_t>(end - start);
  const size_t lead = static_cast<size_t>(entry.offset - start);
  if (!mappedFile) {
    const int second = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (second < 0) return nullptr;
    mappedFile = std::make_shared<kelZABMappedFile>(second);
  }
  // Writable like the heap block it stands for; writing is copy-on-write, so
  // only the page the first word is unmasked in becomes private. (Filling the
  // pages in advance with MAP_POPULATE measured no faster: the faults map pages
  // of the page cache, many at a time.)
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, static_cast<off_t>(start));
  if (base == MAP_FAILED) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(base) + lead;
  kelZABMaskBlock(block);
  // The pages holding the two bytes just written: the first, and the second too
  // when the word straddles a page boundary.
  const size_t dirty = std::min(length, static_cast<size_t>((lead + 2 + page - 1) / page * page));
  {
    MappedBlocks& blocks = Mapped();
    std::lock_guard<std::mutex> hold(blocks.lock);
    blocks.blocks[block] = MappedBlock{base, length, dirty, entry.offset, entry.compressedSize, mappedFile};
  }
  return block;
}

void kelZABLibrary::CloseDescriptor() {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
  mappedFile.reset();  // blocks still mapped from the file keep their own share of it
}

bool kelZABLibrary::Open(const char* utf8Path) {
  path.FromUTF8(utf8Path ? utf8Path : "");
  directory = KELZAB_LIBFILE();
  directoryProblem.clear();
  rejected.clear();
  fileSize = 0;
  CloseDescriptor();
  // Entries of a folder and of an archive are read differently: a new Open of
  // the other kind starts from an empty list.
  const bool wasFolder = folder;
  folder = false;
  folderFiles.clear();

  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const std::string name = kelUTF16ToUTF8(path.GetText());
  const int opened = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return false;
  struct stat info;
  const bool known = fstat(opened, &info) == 0;
  if (!known || (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))) {
    const int why = known ? EINVAL : errno;
    close(opened);
    errno = why;
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    files.Clear();
    return OpenFolder(opened);
  }
  if (wasFolder) files.Clear();
  // The one descriptor of the archive: every entry's first read comes from it,
  // so the archive reads on even if its name is moved or removed meanwhile.
  descriptor = opened;
  fileSize = info.st_size;

  unsigned char header[KELZAB_HEADER_SIZE];
  if (fileSize < KELZAB_HEADER_SIZE || !ReadAt(descriptor, 0, header, KELZAB_HEADER_SIZE)) {
    directoryProblem = "the file has " + Number(fileSize) + " bytes, fewer than the " +
                       Number(KELZAB_HEADER_SIZE) + " bytes of its header";
    return true;
  }
  directory.offset =
      static_cast<int32_t>(kelZABReadU32(header + KELZAB_DIRECTORY_OFFSET_POSITION) ^ KELZAB_MASK_DIRECTORY_OFFSET);
  directory.compressedSize =
      static_cast<int32_t>(kelZABReadU32(header + KELZAB_DIRECTORY_PACKED_POSITION) ^ KELZAB_MASK_DIRECTORY_PACKED);
  directory.uncompressedSize =
      static_cast<int32_t>(kelZABReadU32(header + KELZAB_DIRECTORY_SIZE_POSITION) ^ KELZAB_MASK_DIRECTORY_SIZE);

  const std::string problem =
      BlockProblem(directory.offset, directory.compressedSize, directory.uncompressedSize, fileSize);
  if (!problem.empty()) {
    directoryProblem = "the header's directory: " + problem;
    return true;
  }
  // Checked before anything is read or allocated: a directory claiming 1 GiB
  // (of line feeds, say) would otherwise be inflated in full and then parsed
  // into a slot a line.
  if (directory.uncompressedSize > GetDirectorySizeLimit()) {
    directoryProblem = "the header's directory: it claims " + Number(directory.uncompressedSize) +
                       " bytes, more than the limit of " + Number(GetDirectorySizeLimit()) +
                       " bytes for the directory (the lesser of 16 MiB and VANT_ZAB_MAX_ENTRY_SIZE)";
    return true;
  }
  if (directory.compressedSize == 0) return true;  // an empty directory (its size is 0 too)

  directory.compressedData = new unsigned char[directory.compressedSize];
  if (!ReadAt(descriptor, directory.offset, directory.compressedData, directory.compressedSize)) {
    directory.ReleaseBuffers();
    directoryProblem = "the directory's block cannot be read";
    return true;
  }
  kelZABMaskBlock(directory.compressedData);

  // A damaged directory is parsed as far as it inflated; the rest stays zero.
  const size_t size = static_cast<size_t>(directory.uncompressedSize);
  directory.data = new unsigned char[size + 1];
  uLongf produced = 0;
  const int code =
      InflateBlock(Inflater(), directory.compressedData, directory.compressedSize, directory.data, size, &produced);
  const std::string inflated = InflateProblem(code, produced, directory.uncompressedSize);
  if (!inflated.empty()) directoryProblem = "the directory: " + inflated;

  const char* text = reinterpret_cast<const char*>(directory.data);
  const size_t textLength = strnlen(text, size);
  // The text ends at its first zero byte: the lines after one are not read, so
  // the tools must not call such a directory sound.
  if (inflated.empty() && textLength < size)
    directoryProblem = "the directory: a zero byte at offset " + Number(static_cast<long long>(textLength)) +
                       " ends its text, and the " + Number(static_cast<long long>(size - textLength - 1)) +
                       " bytes after it are not read";
  DirectoryParser parser(files, fileSize,
                         static_cast<size_t>(std::count(text, text + textLength, '\n')) + 1);
  parser.Parse(text, textLength);
  ApplyDirectory(parser);
  return true;
}

void kelZABLibrary::ApplyDirectory(DirectoryParser& parser) {
  // Entries kept from an earlier Open keep their cached buffers: the pointers
  // move, nothing is copied.
  std::vector<DirectoryParser::Slot>& slots = parser.slots;
  int live = 0;
  for (DirectoryParser::Slot& slot : slots) {
    if (!slot.live) continue;
    ++live;
    if (slot.oldIndex < 0) continue;
    KELZAB_LIBFILE& old = files.ValueAt(slot.oldIndex);
    std::swap(slot.record.compressedData, old.compressedData);
    std::swap(slot.record.data, old.data);
    slot.record.compressedSize = old.compressedSize;
    slot.record.uncompressedSize = old.uncompressedSize;
    slot.record.offset = old.offset;
  }
  files.Clear();
  files.Reserve(live);
  for (DirectoryParser::Slot& slot : slots) {
    if (!slot.live) continue;
    // Appended without buffers, which are then handed over: no deep copies.
    unsigned char* compressedData = nullptr;
    unsigned char* data = nullptr;
    std::swap(compressedData, slot.record.compressedData);
    std::swap(data, slot.record.data);
    files.AppendNew(slot.record.name, slot.record);
    KELZAB_LIBFILE& placed = files.ValueAt(files.GetCount() - 1);
    placed.compressedData = compressedData;
    placed.data = data;
  }
  rejected.clear();
  for (KELZAB_REJECTED_LINE& line : parser.rejected)
    if (line.line > 0) rejected.push_back(std::move(line));
  if (live == static_cast<int>(slots.size())) {
    // Every slot became the entry of the same position: the parser's map is the index.
    index.swap(parser.position);
    indexedCount = files.GetCount();
  } else {
    RebuildIndex();
  }
}

void kelZABLibrary::RebuildIndex() const {
  index.clear();
  index.reserve(static_cast<size_t>(files.GetCount()));
  for (int i = 0; i < files.GetCount(); ++i) index.emplace(files.KeyAt(i).GetHash(), static_cast<size_t>(i));
  indexedCount = files.GetCount();
}

int kelZABLibrary::FindKey(const kelString& key) const {
  // The index follows `files` through Open. Should anything else change the
  // list (it is a public field), a count that moved or a position whose name no
  // longer has the hash it was indexed by rebuilds it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (indexedCount != files.GetCount()) RebuildIndex();
    const auto range = index.equal_range(key.GetHash());
    int first = -1;
    bool stale = false;
    for (auto it = range.first; it != range.second; ++it) {
      const int i = static_cast<int>(it->second);
      if (i >= files.GetCount() || files.KeyAt(i).GetHash() != key.GetHash()) {
        stale = true;
        break;
      }
      if (files.KeyAt(i) == key && (first < 0 || i < first)) first = i;  // the first wins, as in Find
    }
    if (!stale) return first;
    indexedCount = -1;
  }
  return files.Find(key);
}

int kelZABLibrary::FindEntry(const char* name) const {
  if (!name) return -1;
  kelString key;
  key.FromUTF8(name);
  NormalizeName(key);
  return FindKey(key);
}

int kelZABLibrary::GetEntrySize(const char* name) const {
  const int i = FindEntry(name);
  return i < 0 ? -1 : files.ValueAt(i).uncompressedSize;
}

bool kelZABLibrary::ReadEntry(const char* name, void* destination) {
  const int i = FindEntry(name);
  if (i < 0) return false;
  KELZAB_LIBFILE& entry = files.ValueAt(i);
  if (!entry.data && !(folder ? LoadFolderEntry(i) : LoadEntry(entry))) return false;
  if (entry.uncompressedSize <= 0) return true;
  if (!destination) return false;
  std::memcpy(destination, entry.data, static_cast<size_t>(entry.uncompressedSize));
  return true;
}

void kelZABLibrary::NormalizeName(char16_t* name) {
  if (!name) return;
  for (; *name; ++name) {
    if (*name == u'/')
      *name = u'\\';
    else if (*name == u' ')
      *name = u'_';
  }
}

void kelZABLibrary::NormalizeName(kelString& name) {
  char16_t* units = name.GetBuffer();
  for (int i = 0; i < name.GetLength(); ++i) {
    if (units[i] == u'/')
      units[i] = u'\\';
    else if (units[i] == u' ')
      units[i] = u'_';
  }
  name.UpdateHash();
}

kelZABEntryState kelZABLibrary::CheckEntry(int index, std::vector<unsigned char>* bytes, std::string* problem) const {
  if (bytes) bytes->clear();
  if (problem) problem->clear();
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  if (folder) {
    std::vector<unsigned char> out(static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0) + 1);
    if (entry.data)
      std::memcpy(out.data(), entry.data, out.size() - 1);
    else if (!ReadFolderFile(index, out.data(), problem))
      return kelZABEntryState::DAMAGED;
    out.pop_back();
    if (bytes) bytes->swap(out);
    return kelZABEntryState::SOUND;
  }
  if (entry.compressedSize <= 0 || entry.uncompressedSize < 0) {
    if (entry.compressedSize == 0 && entry.uncompressedSize == 0) return kelZABEntryState::SOUND;
    if (problem) *problem = "it has no block for its " + Number(entry.uncompressedSize) + " bytes";
    return kelZABEntryState::DAMAGED;
  }

  std::vector<unsigned char> local;
  const BlockSource source = SourceOf(entry, descriptor);
  const unsigned char* block = source.cached;
  if (!block) {
    local.resize(static_cast<size_t>(entry.compressedSize));
    if (!ReadBlock(source.descriptor, entry, local.data())) {
      if (problem) *problem = "its block cannot be read from the archive file";
      return kelZABEntryState::DAMAGED;
    }
    block = local.data();
  }

  // One byte of room past the expected size tells "longer than claimed" from "exact".
  std::vector<unsigned char> out(static_cast<size_t>(entry.uncompressedSize) + 1);
  uLongf produced = static_cast<uLongf>(out.size());
  const int code = uncompress(out.data(), &produced, block, static_cast<uLong>(entry.compressedSize));
  const std::string inflated = InflateProblem(code, produced, entry.uncompressedSize);
  if (!inflated.empty()) {
    if (problem) *problem = inflated;
    return kelZABEntryState::DAMAGED;
  }
  out.resize(static_cast<size_t>(entry.uncompressedSize));
  if (bytes) bytes->swap(out);
  return kelZABEntryState::SOUND;
}

kelZABEntryState kelZABLibrary::CheckEntry(const char* name, std::vector<unsigned char>* bytes,
                                           std::string* problem) const {
  const int i = FindEntry(name);
  if (i >= 0) return CheckEntry(i, bytes, problem);
  if (bytes) bytes->clear();
  if (problem) problem->clear();
  if (!name) return kelZABEntryState::ABSENT;
  kelString key;
  key.FromUTF8(name);
  NormalizeName(key);
  for (const auto& line : rejected) {
    kelString stored;
    stored.FromUTF8(line.name.data(), static_cast<int>(line.name.size()));
    if (stored == key) {
      if (problem) *problem = line.problem;
      return kelZABEntryState::DAMAGED;
    }
  }
  return kelZABEntryState::ABSENT;
}

kelZABEntryState kelZABLibrary::StreamEntry(int index, const std::function<bool(const unsigned char*, size_t)>& sink,
                                            std::string* problem) const {
  if (problem) problem->clear();
  if (folder) return StreamFolderFile(index, sink, problem);
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  if (entry.compressedSize <= 0 || entry.uncompressedSize < 0) {
    if (entry.compressedSize == 0 && entry.uncompressedSize == 0) return kelZABEntryState::SOUND;
    if (problem) *problem = "it has no block for its " + Number(entry.uncompressedSize) + " bytes";
    return kelZABEntryState::DAMAGED;
  }
  auto fail = [problem](const std::string& why) {
    if (problem) *problem = why;
    return kelZABEntryState::DAMAGED;
  };

  constexpr size_t kPiece = 256 << 10;
  const BlockSource source = SourceOf(entry, descriptor);
  std::vector<unsigned char> in(source.cached ? 0 : kPiece), out(kPiece);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return fail("there was not enough memory to inflate it");
  const long long expected = entry.uncompressedSize;
  long long read = 0, produced = 0;
  int code = Z_OK;
  std::string why;
  while (code != Z_STREAM_END && why.empty()) {
    if (stream.avail_in == 0) {
      if (read == entry.compressedSize) {
        why = "its zlib stream is damaged or cut short";
        break;
      }
      const long long count = std::min<long long>(entry.compressedSize - read, static_cast<long long>(kPiece));
      if (source.cached) {
        stream.next_in = source.cached + read;  // unmasked already
      } else {
        if (!ReadAt(source.descriptor, entry.offset + read, in.data(), count)) {
          why = "its block cannot be read from the archive file";
          break;
        }
        if (read == 0 && count >= 2) kelZABMaskBlock(in.data());
        stream.next_in = in.data();
      }
      stream.avail_in = static_cast<uInt>(count);
      read += count;
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    code = inflate(&stream, Z_NO_FLUSH);
    const size_t piece = out.size() - stream.avail_out;
    if (code == Z_MEM_ERROR) {
      why = "there was not enough memory to inflate it";
    } else if (code != Z_OK && code != Z_STREAM_END && !(code == Z_BUF_ERROR && piece > 0)) {
      why = "its zlib stream is damaged or cut short";
    } else if (produced + static_cast<long long>(piece) > expected) {
      why = "it inflates to more than its recorded size of " + Number(expected) + " bytes";
    } else if (piece > 0 && !sink(out.data(), piece)) {
      why = "it could not be written out";
    }
    produced += static_cast<long long>(piece);
  }
  inflateEnd(&stream);
  if (!why.empty()) return fail(why);
  if (produced != expected)
    return fail("it inflates to " + Number(produced) + " bytes, not its recorded " + Number(expected));
  return kelZABEntryState::SOUND;
}
