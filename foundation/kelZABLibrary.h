// kelZABLibrary: a .zab archive opened for reading files by name.
//
// Open reads the header and the text directory and keeps the file open until the
// next Open or the end; each entry's block is read from it and inflated on its
// first ReadEntry and then kept, so the file is touched at most once per entry
// and later reads are memory copies. A hash index beside `files` finds names.
//
// Open on a folder reads it as `zab pack` would pack it (kelZABFolder.h): the same
// names, sizes, bytes and order, each file read on its entry's first ReadEntry
// (kelZABLibraryFolder.cpp). Such entries have no block: offset and compressed
// size are 0 and `compressedData` stays null.
//
// The fields of KELZAB_LIBFILE and kelZABLibrary, and the virtual operations of
// kelZABLibraryFileList, are seen by plugins: keep their order.
//
// Directory lines and headers that cannot describe a readable block (negative
// sizes, blocks beyond the end of the file, a size larger than the block can
// inflate to or than the entry size limit, blocks shorter than 2 bytes, names
// over 259 bytes, a last line without its line feed) give no entry: such names are absent for the player,
// and the tools learn why from GetDirectoryProblem, GetRejectedLines and CheckEntry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kelDictionary.h"
#include "foundation/kelLayout.h"
#include "foundation/kelString.h"

struct libdeflate_decompressor;
struct kelZABMappedFile;
class kelZABNameIndex;

// One directory entry. When `compressedData` is set it holds `compressedSize`
// bytes (first word unmasked); when `data` is set it holds at least
// `uncompressedSize` + 1 bytes, the inflated bytes followed by zeros.
//
// A large block's `compressedData` may be a private mapping of the archive file
// rather than heap memory (see kelZABLibrary.cpp); it reads the same bytes, and
// ReleaseBuffers knows which kind it frees. A copy always owns heap buffers.
struct KELZAB_LIBFILE {
  kelString name;
  int compressedSize = 0;
  int uncompressedSize = 0;  // replaced by the inflated length after a successful read
  int offset = 0;
  unsigned char* compressedData = nullptr;
  unsigned char* data = nullptr;

  KELZAB_LIBFILE() = default;
  KELZAB_LIBFILE(const KELZAB_LIBFILE& other);
  KELZAB_LIBFILE& operator=(const KELZAB_LIBFILE& other);
  ~KELZAB_LIBFILE();
  // Frees both buffers.
  void ReleaseBuffers();

private:
  friend class kelZABLibrary;
  // An entry of a directory line, its name taking over `name`'s buffer.
  KELZAB_LIBFILE(kelStringBuffer name, int compressedSize, int uncompressedSize, int offset)
      : name(name), compressedSize(compressedSize), uncompressedSize(uncompressedSize), offset(offset) {}
};

// The entries by name, in directory order.
class kelZABLibraryFileList : public kelDictionary<kelString, KELZAB_LIBFILE> {
public:
  // Same length and equal with ASCII letters compared without case. Not used by lookups.
  virtual bool NamesEqualNoCase(const kelString& a, const kelString& b) const;
};

// How an entry looks to the tools.
enum class kelZABEntryState { ABSENT, DAMAGED, SOUND };

// A directory line (or a folder's file) that gave no entry, with the reason.
struct KELZAB_REJECTED_LINE {
  int line;             // 1-based line number in the directory text; 0 for a folder's file
  std::string name;     // the line's first word as stored (may be cut for long names)
  std::string problem;  // what is wrong with it
};

class kelZABLibrary {
public:
  kelZABLibrary();
  kelZABLibrary(const kelZABLibrary&) = delete;
  kelZABLibrary& operator=(const kelZABLibrary&) = delete;
  ~kelZABLibrary();

  // Reads the header and directory of the archive at `path` (UTF-8) and Sets every
  // entry into `files`; or lists the folder at `path`. False only when the path
  // cannot be opened; errno then says why (EINVAL: neither a file nor a folder).
  bool Open(const char* path);

  // True when the last Open read a folder.
  bool IsFolder() const { return folder; }

  // Uncompressed size of the entry `name` (UTF-8, normalised before lookup), or -1.
  int GetEntrySize(const char* name) const;

  // Copies the entry's uncompressed bytes into `destination`, which holds at least
  // GetEntrySize(name) bytes. False when there is no such entry or its block can no
  // longer be read from the archive file (nothing is cached then).
  bool ReadEntry(const char* name, void* destination);

  // Every slash becomes a backslash and every space an underscore; nothing else.
  static void NormalizeName(char16_t* name);
  // The same for a kelString, whose hash is recomputed.
  static void NormalizeName(kelString& name);

  // --- for the tools ---

  // Index in `files` of the entry `name` (UTF-8, normalised as the player does), or -1.
  int FindEntry(const char* name) const;
  int GetEntryCount() const { return files.GetCount(); }
  const KELZAB_LIBFILE& GetEntry(int index) const { return files.ValueAt(index); }

  // Reads entry `index` afresh (its cached block when that is on the heap, else
  // from the file) and inflates it.
  // SOUND when the stream inflates completely to exactly the entry's size; then
  // `bytes` (if given) receives them. Otherwise DAMAGED and `problem` says why.
  kelZABEntryState CheckEntry(int index, std::vector<unsigned char>* bytes, std::string* problem) const;
  // The same by name; ABSENT when no directory line names it.
  kelZABEntryState CheckEntry(const char* name, std::vector<unsigned char>* bytes, std::string* problem) const;
  // CheckEntry of entry `index` into `out`, which holds the entry's size + 1 bytes, none of them
  // zeroed first: the whole block is inflated with libdeflate, and only a block
  // it refuses is inflated again with zlib for the reason (so SOUND, DAMAGED and
  // the problem are CheckEntry's). On DAMAGED the bytes of `out` mean nothing.
  kelZABEntryState InflateEntry(int index, unsigned char* out, std::string* problem) const;

  // Inflates entry `index` afresh (its cached block when that is on the heap) in pieces of
  // at most 256 KiB handed to `sink`, so memory does not grow with the entry's
  // size; the same SOUND and DAMAGED as CheckEntry. The pieces of a DAMAGED entry
  // may already have been handed over. A sink that returns false stops the
  // stream: DAMAGED, `problem` "it could not be written out".
  kelZABEntryState StreamEntry(int index, const std::function<bool(const unsigned char*, size_t)>& sink,
                               std::string* problem) const;

  // Largest size one entry (or the directory) may inflate to: the setter's
  // value, else VANT_ZAB_MAX_ENTRY_SIZE (bytes, or K, M, G) from the environment, else
  // 1 GiB, far above any real demo's file. Larger entries give no entry, with a
  // rejected line that says so. A value <= 0 returns to the environment's.
  static void SetEntrySizeLimit(long long bytes);
  static long long GetEntrySizeLimit();
  // The reason given for an entry of `size` bytes over the limit.
  static std::string EntrySizeLimitProblem(long long size);
  // Largest size the directory may inflate to: the entry limit, and never more
  // than KELZAB_DIRECTORY_SIZE_LIMIT. A larger one is refused before it is read.
  static long long GetDirectorySizeLimit();
  // False, with `problem` naming the variable and its value, when
  // VANT_ZAB_MAX_ENTRY_SIZE is set to something that is not a size (a byte
  // count, or a number with K, M or G, binary); the limit then stays at its
  // default, so a program should refuse to go on.
  static bool CheckEntrySizeVariable(std::string* problem);

  // Empty when the last Open found a sound header and directory block; else why not.
  const std::string& GetDirectoryProblem() const { return directoryProblem; }
  // Directory lines of the last Open that gave no entry.
  const std::vector<KELZAB_REJECTED_LINE>& GetRejectedLines() const { return rejected; }

  KELZAB_LIBFILE directory;
  kelString path;
  kelZABLibraryFileList files;

private:
  friend struct kelLayout<kelZABLibrary>;
  struct DirectoryParser;
  void ApplyDirectory(DirectoryParser& parser);
  void RebuildIndex() const;
  int FindKey(const kelString& key) const;
  void CloseDescriptor();
  libdeflate_decompressor* Inflater();
  bool LoadEntry(KELZAB_LIBFILE& entry);
  // The entry's block mapped from the archive file (first word unmasked), or
  // null when it is too small to be worth a mapping or cannot be mapped.
  unsigned char* MapBlock(const KELZAB_LIBFILE& entry);
  // The folder-backed archive (kelZABLibraryFolder.cpp).
  bool OpenFolder(int descriptor);
  bool LoadFolderEntry(int index);
  bool ReadFolderFile(int index, unsigned char* out, std::string* problem) const;
  kelZABEntryState StreamFolderFile(int index, const std::function<bool(const unsigned char*, size_t)>& sink,
                                    std::string* problem) const;

  std::string directoryProblem;
  std::vector<KELZAB_REJECTED_LINE> rejected;
  long long fileSize = 0;  // size of the archive file when it was opened
  int descriptor = -1;     // the open archive file, or the open folder that its files are read beneath
  // A second descriptor of the same file, shared with the blocks mapped from it:
  // they read afresh from it after a later Open has moved on to another file.
  std::shared_ptr<kelZABMappedFile> mappedFile;
  libdeflate_decompressor* inflater = nullptr;
  bool folder = false;
  std::vector<std::string> folderFiles;  // a folder's files below it on disk, by index in `files`
  // Where each name is in `files`, so that Open is linear and lookups constant.
  mutable std::unique_ptr<kelZABNameIndex> index;  // kelZABNameIndex.h
  // The index was a std::unordered_multimap of 56 bytes in the first SDK; the
  // rest of its room stays so that the object's size and indexedCount's place
  // are what plugins built then were compiled with.
  char indexRoom[48] = {};
  mutable int indexedCount = 0;
};

// Plugins get the demo's archive by pointer (GetArchive), read its entries and
// may open archives of their own; the inline accessors above read the private
// fields too, so all of them keep their place.
KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(KELZAB_LIBFILE, 56, 8);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, name, 0, 24);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, compressedSize, 24, 4);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, uncompressedSize, 28, 4);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, offset, 32, 4);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, compressedData, 40, 8);
KEL_LAYOUT_FIELD(KELZAB_LIBFILE, data, 48, 8);
KEL_LAYOUT_SIZE(KELZAB_REJECTED_LINE, 72, 8);
KEL_LAYOUT_FIELD(KELZAB_REJECTED_LINE, line, 0, 4);
KEL_LAYOUT_FIELD(KELZAB_REJECTED_LINE, name, 8, 32);
KEL_LAYOUT_FIELD(KELZAB_REJECTED_LINE, problem, 40, 32);
template <>
struct kelLayout<kelDictionary<kelString, KELZAB_LIBFILE>> {
  using Files = kelDictionary<kelString, KELZAB_LIBFILE>;
  KEL_LAYOUT_SIZE(Files, 80, 8);
  KEL_LAYOUT_FIELD(Files, entries, 8, 8);
  KEL_LAYOUT_FIELD(Files, count, 16, 4);
  KEL_LAYOUT_FIELD(Files, capacity, 20, 4);
  KEL_LAYOUT_FIELD(Files, emptyValue, 24, 56);
  KEL_LAYOUT_SIZE(Files::Entry, 80, 8);
  KEL_LAYOUT_FIELD(Files::Entry, value, 24, 56);
};
KEL_LAYOUT_SIZE(kelZABLibraryFileList, 80, 8);
template <>
struct kelLayout<kelZABLibrary> {
  KEL_LAYOUT_SIZE(kelZABLibrary, 352, 8);
  KEL_LAYOUT_FIELD(kelZABLibrary, directory, 0, 56);
  KEL_LAYOUT_FIELD(kelZABLibrary, path, 56, 24);
  KEL_LAYOUT_FIELD(kelZABLibrary, files, 80, 80);
  KEL_LAYOUT_FIELD(kelZABLibrary, directoryProblem, 160, 32);
  KEL_LAYOUT_FIELD(kelZABLibrary, rejected, 192, 24);
  KEL_LAYOUT_FIELD(kelZABLibrary, fileSize, 216, 8);
  KEL_LAYOUT_FIELD(kelZABLibrary, descriptor, 224, 4);
  KEL_LAYOUT_FIELD(kelZABLibrary, mappedFile, 232, 16);
  KEL_LAYOUT_FIELD(kelZABLibrary, inflater, 248, 8);
  KEL_LAYOUT_FIELD(kelZABLibrary, folder, 256, 1);
  KEL_LAYOUT_FIELD(kelZABLibrary, folderFiles, 264, 24);
  KEL_LAYOUT_FIELD(kelZABLibrary, index, 288, 8);
  KEL_LAYOUT_FIELD(kelZABLibrary, indexRoom, 296, 48);
  KEL_LAYOUT_FIELD(kelZABLibrary, indexedCount, 344, 4);
};
KEL_LAYOUT_END
