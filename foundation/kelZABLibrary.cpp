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
#include <utility>

#include "foundation/kelEscape.h"
#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"
#include "foundation/kelZABNameIndex.h"

namespace kelZABInternal {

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

// A first read at 64 MiB spent 42 % of its time in the kernel, on the page
// faults of its fresh buffers, one per 4 KiB page; populated at once (and with
// huge pages where the kernel gives them on request) they cost a fraction.
void FaultInForWriting(void* buffer, size_t size) {
  constexpr size_t kWorthIt = 128 << 10;  // where malloc maps fresh memory of its own
  static const long page = sysconf(_SC_PAGESIZE);
  if (size < kWorthIt || page <= 0) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) / page * page;
  if (end <= start) return;
  void* first = reinterpret_cast<void*>(start);
  // Both are advice: a kernel without them (before 5.14) faults as before.
  madvise(first, end - start, MADV_HUGEPAGE);
  madvise(first, end - start, MADV_POPULATE_WRITE);
}

}  // namespace kelZABInternal

using namespace kelZABInternal;

namespace {

char16_t FoldCase(char16_t u) { return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u - u'A' + u'a') : u; }

}  // namespace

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

kelZABLibrary::kelZABLibrary() : index(new kelZABNameIndex) {}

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
  // Inflated straight into the buffer the entry keeps.
  unsigned char* data = new unsigned char[size + 1];
  FaultInForWriting(data, size + 1);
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
                       " bytes for the directory (the lesser of 512 MiB and VANT_ZAB_MAX_ENTRY_SIZE)";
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
  DirectoryParser parser(files, fileSize);
  parser.Parse(text, textLength);
  ApplyDirectory(parser);
  return true;
}

void kelZABLibrary::RebuildIndex() const {
  index->Reset(static_cast<size_t>(files.GetCount()));
  for (int i = 0; i < files.GetCount(); ++i) index->Insert(files.KeyAt(i).GetHash(), static_cast<uint32_t>(i));
  indexedCount = files.GetCount();
}

int kelZABLibrary::FindKey(const kelString& key) const {
  // The index follows `files` through Open. Should anything else change the
  // list (it is a public field), a count that moved or a position whose name no
  // longer has the hash it was indexed by rebuilds it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (indexedCount != files.GetCount()) RebuildIndex();
    int first = -1;
    bool stale = false;
    index->Find(key.GetHash(), [&](uint32_t position) {
      const int i = static_cast<int>(position);
      if (i >= files.GetCount() || files.KeyAt(i).GetHash() != key.GetHash()) {
        stale = true;
        return true;
      }
      if (files.KeyAt(i) == key && (first < 0 || i < first)) first = i;  // the first wins, as in Find
      return false;
    });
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
