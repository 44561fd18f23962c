#include "foundation/kelZABLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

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

// The archive file, opened for one read and closed again when this goes away.
class ArchiveFile {
public:
  ~ArchiveFile() { Close(); }

  // Opens an existing regular file and learns its size.
  bool Open(const std::string& name) {
    file = std::fopen(name.c_str(), "rb");
    if (!file) return false;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
      Close();
      return false;
    }
    size = info.st_size;
    return true;
  }

  // Reads exactly `count` bytes at `position`; false when they are not all in the file.
  bool Read(long long position, unsigned char* out, long long count) {
    if (!file || position < 0 || count < 0 || position > size || count > size - position) return false;
    if (count == 0) return true;
    if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    return std::fread(out, 1, static_cast<size_t>(count), file) == static_cast<size_t>(count);
  }

  void Close() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  long long GetSize() const { return size; }

private:
  std::FILE* file = nullptr;
  long long size = 0;
};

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

// Reads an entry's block from the archive file (first word unmasked).
bool ReadBlock(const kelString& archive, const KELZAB_LIBFILE& entry, unsigned char* out) {
  ArchiveFile file;
  if (!file.Open(kelUTF16ToUTF8(archive.GetText()))) return false;
  if (!file.Read(entry.offset, out, entry.compressedSize)) return false;
  if (entry.compressedSize >= 2) kelZABMaskBlock(out);
  return true;
}

// Fills the entry's caches on its first read. False (nothing cached) when its
// block can no longer be read from the file.
bool LoadEntry(const kelString& archive, KELZAB_LIBFILE& entry) {
  if (!entry.compressedData && entry.compressedSize > 0) {
    unsigned char* block = new unsigned char[entry.compressedSize];
    if (!ReadBlock(archive, entry, block)) {
      delete[] block;
      return false;
    }
    entry.compressedData = block;
  }
  const int size = entry.uncompressedSize > 0 ? entry.uncompressedSize : 0;
  entry.data = new unsigned char[static_cast<size_t>(size) + 1]();
  if (entry.compressedSize != 0) {
    // A damaged block keeps the zero fill where inflation stopped.
    uLongf produced = static_cast<uLongf>(size);
    if (uncompress(entry.data, &produced, entry.compressedData, static_cast<uLong>(entry.compressedSize)) == Z_OK)
      entry.uncompressedSize = static_cast<int>(produced);
  }
  return true;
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
    kelString key;
    int oldIndex = -1;  // >= 0: the untouched entry of an earlier Open
    KELZAB_LIBFILE record;
    bool live = true;
  };

  DirectoryParser(const kelZABLibraryFileList& old, long long fileSize) : fileSize(fileSize) {
    slots.reserve(static_cast<size_t>(old.GetCount()));
    for (int i = 0; i < old.GetCount(); ++i) {
      if (position.count(old.KeyAt(i))) continue;  // Find only ever sees the first
      position.emplace(old.KeyAt(i), slots.size());
      Slot slot;
      slot.key = old.KeyAt(i);
      slot.oldIndex = i;
      slots.push_back(slot);
    }
  }

  void Parse(const char* text, size_t length);

  std::vector<Slot> slots;
  std::vector<KELZAB_REJECTED_LINE> rejected;  // line 0: superseded by a later line

private:
  void AddLine(int number, const char* line, size_t length);
  void Set(const kelString& key, const KELZAB_LIBFILE& entry, const std::string& word);
  void Reject(int number, const kelString& key, const std::string& name, const std::string& problem);

  long long fileSize;
  std::unordered_map<kelString, size_t, kelZABNameHash> position;  // live slots
  std::unordered_map<std::string, size_t> rejectedAt;               // live rejected lines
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
  const std::string line(start, length);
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

  KELZAB_LIBFILE entry;
  entry.name = key;
  entry.compressedSize = packed;
  entry.uncompressedSize = size;
  entry.offset = offset;
  Set(key, entry, word);
}

void kelZABLibrary::DirectoryParser::Set(const kelString& key, const KELZAB_LIBFILE& entry, const std::string& word) {
  const auto found = position.find(key);
  if (found != position.end()) {
    Slot& slot = slots[found->second];
    slot.record = entry;
    slot.oldIndex = -1;
  } else {
    position.emplace(key, slots.size());
    Slot slot;
    slot.key = key;
    slot.record = entry;
    slots.push_back(slot);
  }
  // A later line replaces what an earlier line said about the name.
  const auto refused = rejectedAt.find(word);
  if (refused != rejectedAt.end()) {
    rejected[refused->second].line = 0;
    rejectedAt.erase(refused);
  }
}

void kelZABLibrary::DirectoryParser::Reject(int number, const kelString& key, const std::string& name,
                                            const std::string& problem) {
  const auto found = position.find(key);
  if (found != position.end()) {
    slots[found->second].live = false;
    position.erase(found);
  }
  const auto refused = rejectedAt.find(name);
  if (refused != rejectedAt.end()) {
    rejected[refused->second].line = number;
    rejected[refused->second].problem = problem;
    return;
  }
  rejectedAt.emplace(name, rejected.size());
  rejected.push_back(KELZAB_REJECTED_LINE{number, name, problem});
}

// ---- KELZAB_LIBFILE ----

KELZAB_LIBFILE::KELZAB_LIBFILE(const KELZAB_LIBFILE& other)
    : name(other.name),
      compressedSize(other.compressedSize),
      uncompressedSize(other.uncompressedSize),
      offset(other.offset),
      compressedData(CopyBuffer(other.compressedData, other.compressedSize)),
      data(CopyBuffer(other.data, static_cast<long long>(other.uncompressedSize) + 1)) {}

KELZAB_LIBFILE& KELZAB_LIBFILE::operator=(const KELZAB_LIBFILE& other) {
  if (this == &other) return *this;
  unsigned char* packed = CopyBuffer(other.compressedData, other.compressedSize);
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
  delete[] compressedData;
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

kelZABLibrary::~kelZABLibrary() { CloseDescriptor(); }

void kelZABLibrary::CloseDescriptor() {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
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
  close(opened);
  if (wasFolder) files.Clear();

  ArchiveFile file;
  if (!file.Open(name)) return false;
  fileSize = file.GetSize();

  unsigned char header[KELZAB_HEADER_SIZE];
  if (fileSize < KELZAB_HEADER_SIZE || !file.Read(0, header, KELZAB_HEADER_SIZE)) {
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
  if (directory.compressedSize == 0) return true;  // an empty directory (its size is 0 too)

  directory.compressedData = new unsigned char[directory.compressedSize];
  if (!file.Read(directory.offset, directory.compressedData, directory.compressedSize)) {
    directory.ReleaseBuffers();
    directoryProblem = "the directory's block cannot be read";
    return true;
  }
  file.Close();
  kelZABMaskBlock(directory.compressedData);

  // A damaged directory is parsed as far as it inflated; the rest stays zero.
  const size_t size = static_cast<size_t>(directory.uncompressedSize);
  directory.data = new unsigned char[size + 1]();
  uLongf produced = static_cast<uLongf>(size);
  const int code =
      uncompress(directory.data, &produced, directory.compressedData, static_cast<uLong>(directory.compressedSize));
  const std::string inflated = InflateProblem(code, produced, directory.uncompressedSize);
  if (!inflated.empty()) directoryProblem = "the directory: " + inflated;

  const char* text = reinterpret_cast<const char*>(directory.data);
  DirectoryParser parser(files, fileSize);
  parser.Parse(text, strnlen(text, size));
  ApplyDirectory(parser);
  return true;
}

void kelZABLibrary::ApplyDirectory(DirectoryParser& parser) {
  // Entries kept from an earlier Open keep their cached buffers: the pointers
  // move, nothing is copied.
  std::vector<DirectoryParser::Slot>& slots = parser.slots;
  std::vector<KELZAB_LIBFILE> kept(slots.size());
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].live || slots[k].oldIndex < 0) continue;
    KELZAB_LIBFILE& old = files.ValueAt(slots[k].oldIndex);
    std::swap(kept[k].compressedData, old.compressedData);
    std::swap(kept[k].data, old.data);
    kept[k].name = old.name;
    kept[k].compressedSize = old.compressedSize;
    kept[k].uncompressedSize = old.uncompressedSize;
    kept[k].offset = old.offset;
  }
  files.Clear();
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].live) continue;
    if (slots[k].oldIndex < 0) {
      files.AppendNew(slots[k].key, slots[k].record);
      continue;
    }
    KELZAB_LIBFILE bare;
    bare.name = kept[k].name;
    bare.compressedSize = kept[k].compressedSize;
    bare.uncompressedSize = kept[k].uncompressedSize;
    bare.offset = kept[k].offset;
    files.AppendNew(slots[k].key, bare);
    KELZAB_LIBFILE& placed = files.ValueAt(files.GetCount() - 1);
    std::swap(placed.compressedData, kept[k].compressedData);
    std::swap(placed.data, kept[k].data);
  }
  rejected.clear();
  for (KELZAB_REJECTED_LINE& line : parser.rejected)
    if (line.line > 0) rejected.push_back(std::move(line));
  RebuildIndex();
}

void kelZABLibrary::RebuildIndex() const {
  index.clear();
  index.reserve(static_cast<size_t>(files.GetCount()));
  for (int i = 0; i < files.GetCount(); ++i) index.emplace(files.KeyAt(i), i);  // the first wins, as in Find
  indexedCount = files.GetCount();
}

int kelZABLibrary::FindKey(const kelString& key) const {
  // The index follows `files` through Open; should anything else change the
  // list (it is a public field), a count that moved or a stale hit rebuilds it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (indexedCount != files.GetCount()) RebuildIndex();
    const auto found = index.find(key);
    if (found == index.end()) return -1;
    const int i = found->second;
    if (i < files.GetCount() && files.KeyAt(i) == key) return i;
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
  if (!entry.data && !(folder ? LoadFolderEntry(i) : LoadEntry(path, entry))) return false;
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
  const unsigned char* block = entry.compressedData;
  if (!block) {
    local.resize(static_cast<size_t>(entry.compressedSize));
    if (!ReadBlock(path, entry, local.data())) {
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
