#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/kelText.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"

using namespace kelZABInternal;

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
