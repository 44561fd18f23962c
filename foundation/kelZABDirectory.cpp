#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"

using namespace kelZABInternal;

namespace {

// Reads the three numbers after a line's name as the scan "%s %d %d %d" would
// in the form every writer gives them: white space, an optional minus and one
// to nine digits. False for any other form (a plus, ten digits or more, no
// digits), which the scan itself then reads: the same values, or the same
// refusal, at a fraction of the cost for the common line.
bool QuickNumbers(const char* p, const char* end, int* values) {
  for (int k = 0; k < 3; ++k) {
    while (p < end && IsSpace(*p)) ++p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    int value = 0, digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (++digits > 9) return false;
      value = value * 10 + (*p++ - '0');
    }
    if (digits == 0) return false;
    values[k] = negative ? -value : value;
  }
  return true;
}

}  // namespace

// Builds a name straight into a kelString with the hash already computed.
struct kelStringBuild {
  static void FromUTF8(kelString& s, const char* bytes, int count, uint64_t hash) {
    s.ConvertUTF8(bytes, count);
    s.hash = hash;
  }
};

kelZABLibrary::DirectoryParser::DirectoryParser(const kelZABLibraryFileList& old, long long fileSize, size_t lines)
    : old(old), fileSize(fileSize) {
  // Reserved once: slots never move, and the index never fills up.
  const size_t most = static_cast<size_t>(old.GetCount()) + lines;
  slots.reserve(most);
  position.Reset(most);
  for (int i = 0; i < old.GetCount(); ++i) {
    const kelString& key = old.KeyAt(i);
    if (Find(key.GetHash(), key.GetText(), key.GetLength()) >= 0) continue;  // Find only ever sees the first
    position.Insert(key.GetHash(), static_cast<uint32_t>(slots.size()));
    slots.push_back(Slot{key.GetHash(), i, i, 0, 0, 0, 0, 0});
    ++live;
  }
}

int kelZABLibrary::DirectoryParser::Convert(const char* bytes, size_t count, std::u16string& scratch) {
  if (scratch.size() < count) scratch.resize(count);
  return static_cast<int>(kelUTF8ToUTF16(bytes, count, &scratch[0]));
}

long kelZABLibrary::DirectoryParser::Find(uint64_t hash, const char16_t* units, int length) {
  // Candidates share the hash's upper half; their names are compared as the
  // dictionary compares keys (hash, length, units), a word being converted
  // again only then (two byte sequences may convert alike).
  return position.Find(hash, [&](uint32_t at) {
    const Slot& slot = slots[at];
    if (slot.hash != hash) return false;
    if (slot.oldName >= 0) {
      const kelString& key = old.KeyAt(slot.oldName);
      return key.GetLength() == length && std::memcmp(key.GetText(), units, length * sizeof(char16_t)) == 0;
    }
    const int n = Convert(text + slot.wordAt, static_cast<size_t>(slot.wordLength), other);
    return n == length && std::memcmp(other.data(), units, length * sizeof(char16_t)) == 0;
  });
}

void kelZABLibrary::DirectoryParser::Forget(uint64_t hash, const char16_t* units, int length) {
  const long slot = Find(hash, units, length);
  if (slot < 0) return;
  slots[static_cast<size_t>(slot)].oldIndex = kGone;
  position.Erase(hash, static_cast<uint32_t>(slot));
  --live;
}

void kelZABLibrary::DirectoryParser::Parse(const char* directoryText, size_t length) {
  text = directoryText;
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
        nameLength = Convert(start + b, e - b, name);
        Reject(number, kelString::Hash(name.data(), nameLength), std::string(start + b, e - b),
               "the directory's last line has no line feed");
      }
      return;
    }
    AddLine(number, start, static_cast<size_t>(end - start));
    p = static_cast<size_t>(end - text) + 1;
  }
}

void kelZABLibrary::DirectoryParser::AddLine(int number, const char* start, size_t length) {
  // Each line is read on its own, so a short line never borrows numbers from the next.
  const char* const end = start + length;
  const char* b = start;
  while (b < end && IsSpace(*b)) ++b;
  if (b == end) return;  // blank line
  const char* e = b;
  while (e < end && !IsSpace(*e)) ++e;
  const size_t wordLength = static_cast<size_t>(e - b);
  nameLength = Convert(b, wordLength, name);
  const uint64_t hash = kelString::Hash(name.data(), nameLength);
  position.Prefetch(hash);
  auto refuse = [&](const std::string& problem) { Reject(number, hash, std::string(b, wordLength), problem); };
  if (wordLength > static_cast<size_t>(KELZAB_MAX_NAME_BYTES)) {
    refuse("its name is longer than " + Number(KELZAB_MAX_NAME_BYTES) + " bytes");
    return;
  }

  int numbers[3];
  if (!QuickNumbers(e, end, numbers)) {
    line.assign(start, length);
    char scanned[KELZAB_MAX_NAME_BYTES + 1];
    if (ScanBytes(line.c_str(), "%s %d %d %d", scanned, &numbers[0], &numbers[1], &numbers[2]) != 4) {
      refuse("it does not hold a name and three numbers");
      return;
    }
  }
  const int offset = numbers[0], packed = numbers[1], size = numbers[2];
  const std::string problem = BlockProblem(offset, packed, size, fileSize);
  if (!problem.empty()) {
    refuse(problem);
    return;
  }
  if (size > kelZABLibrary::GetEntrySizeLimit()) {
    refuse(kelZABLibrary::EntrySizeLimitProblem(size));
    return;
  }

  Set(hash, b, wordLength, offset, packed, size);
}

void kelZABLibrary::DirectoryParser::Set(uint64_t hash, const char* word, size_t wordLength, int offset, int packed,
                                         int size) {
  long found = Find(hash, name.data(), nameLength);
  if (found < 0) {
    found = static_cast<long>(slots.size());
    position.Insert(hash, static_cast<uint32_t>(found));
    slots.push_back(
        Slot{hash, kNew, -1, static_cast<uint32_t>(word - text), static_cast<int32_t>(wordLength), 0, 0, 0});
    ++live;
  }
  Slot& slot = slots[static_cast<size_t>(found)];
  slot.oldIndex = kNew;
  slot.offset = offset;
  slot.packed = packed;
  slot.size = size;
  // A later line replaces what an earlier line said about the name.
  if (!rejectedAt.empty()) {
    const auto refused = rejectedAt.find(std::string(word, wordLength));
    if (refused != rejectedAt.end()) {
      rejected[refused->second].line = 0;
      rejectedAt.erase(refused);
    }
  }
}

void kelZABLibrary::DirectoryParser::Reject(int number, uint64_t hash, const std::string& word,
                                            const std::string& problem) {
  Forget(hash, name.data(), nameLength);
  const auto refused = rejectedAt.find(word);
  if (refused != rejectedAt.end()) {
    rejected[refused->second].line = number;
    rejected[refused->second].problem = problem;
    return;
  }
  rejectedAt.emplace(word, rejected.size());
  rejected.push_back(KELZAB_REJECTED_LINE{number, word, problem});
}

void kelZABLibrary::ApplyDirectory(DirectoryParser& parser) {
  // Entries kept from an earlier Open keep their cached buffers: the pointers
  // move, nothing is copied.
  struct Kept {
    unsigned char* compressedData;
    unsigned char* data;
    int compressedSize, uncompressedSize, offset;
  };
  std::vector<Kept> kept;
  std::vector<kelString> oldNames;  // the earlier list's keys that stay
  const std::vector<DirectoryParser::Slot>& slots = parser.slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    const DirectoryParser::Slot& slot = slots[i];
    if (slot.oldName >= 0 && slot.oldIndex != DirectoryParser::kGone) {
      if (oldNames.empty()) oldNames.resize(static_cast<size_t>(files.GetCount()));
      oldNames[static_cast<size_t>(slot.oldName)] = files.KeyAt(slot.oldName);
    }
    if (slot.oldIndex < 0) continue;
    if (kept.empty()) kept.resize(slots.size());
    KELZAB_LIBFILE& old = files.ValueAt(slot.oldIndex);
    kept[i] = Kept{old.compressedData, old.data, old.compressedSize, old.uncompressedSize, old.offset};
    old.compressedData = nullptr;
    old.data = nullptr;
  }
  files.Clear();
  files.Reserve(static_cast<int>(parser.live));
  for (size_t i = 0; i < slots.size(); ++i) {
    const DirectoryParser::Slot& slot = slots[i];
    if (slot.oldIndex == DirectoryParser::kGone) continue;
    // The name is built once, as the key (its empty buffer goes and its memory
    // takes the next name); the entry's own copy takes its hash.
    kelZABLibraryFileList::Entry& placed = files.AppendSlot();
    if (slot.oldName >= 0)
      placed.key.Swap(oldNames[static_cast<size_t>(slot.oldName)]);
    else
      kelStringBuild::FromUTF8(placed.key, parser.text + slot.wordAt, slot.wordLength, slot.hash);
    KELZAB_LIBFILE& entry = placed.value;
    entry.ReleaseBuffers();
    entry.name = placed.key;
    if (slot.oldIndex >= 0) {
      entry.compressedData = kept[i].compressedData;
      entry.data = kept[i].data;
      entry.compressedSize = kept[i].compressedSize;
      entry.uncompressedSize = kept[i].uncompressedSize;
      entry.offset = kept[i].offset;
    } else {
      entry.compressedSize = slot.packed;
      entry.uncompressedSize = slot.size;
      entry.offset = slot.offset;
    }
  }
  rejected.clear();
  for (KELZAB_REJECTED_LINE& line : parser.rejected)
    if (line.line > 0) rejected.push_back(std::move(line));
  if (parser.live == slots.size()) {
    // Every slot became the entry of the same position: the parser's table is the index.
    std::swap(*index, parser.position);
    indexedCount = files.GetCount();
  } else {
    RebuildIndex();
  }
}
