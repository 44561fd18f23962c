#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/kelText.h"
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

// Frees a string's buffer ahead of its destruction; the string may then only
// be destroyed (delete[] of null does nothing) or assigned.
struct kelStringDiscard {
  static void Buffer(kelString& s) {
    delete[] s.text;
    s.text = nullptr;
    s.length = 0;
  }
};

kelZABLibrary::DirectoryParser::DirectoryParser(const kelZABLibraryFileList& old, long long fileSize, size_t lines)
    : fileSize(fileSize) {
  // Reserved once: slots and names never move, and the index never fills up
  // (one more name for the line being read).
  const size_t most = static_cast<size_t>(old.GetCount()) + lines;
  slots.reserve(most);
  names.reserve(most + 1);
  position.Reset(most);
  for (int i = 0; i < old.GetCount(); ++i) {
    if (Find(old.KeyAt(i)) >= 0) continue;  // Find only ever sees the first
    position.Insert(old.KeyAt(i).GetHash(), static_cast<uint32_t>(slots.size()));
    slots.push_back(Slot{i, 0, 0, 0});
    names.push_back(old.KeyAt(i));
    ++live;
  }
}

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
        const kelString key(kelString::UTF8{}, word.data(), static_cast<int>(word.size()));
        Reject(number, key, word, "the directory's last line has no line feed");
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
  // The name is built where the list's key will come from; a line that gives
  // no new slot takes it back.
  names.emplace_back(kelString::UTF8{}, b, static_cast<int>(wordLength));
  kelString& key = names.back();
  position.Prefetch(key.GetHash());
  auto refuse = [&](const std::string& problem) {
    Reject(number, key, std::string(b, wordLength), problem);
    names.pop_back();
  };
  if (wordLength > static_cast<size_t>(KELZAB_MAX_NAME_BYTES)) {
    refuse("its name is longer than " + Number(KELZAB_MAX_NAME_BYTES) + " bytes");
    return;
  }

  int numbers[3];
  if (!QuickNumbers(e, end, numbers)) {
    line.assign(start, length);
    char name[KELZAB_MAX_NAME_BYTES + 1];
    if (ScanBytes(line.c_str(), "%s %d %d %d", name, &numbers[0], &numbers[1], &numbers[2]) != 4) {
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

  Set(key, offset, packed, size, b, wordLength);
}

void kelZABLibrary::DirectoryParser::Set(kelString& key, int offset, int packed, int size, const char* word,
                                         size_t wordLength) {
  // `key` is the last of `names`: it stays as a new slot's name, or goes when
  // the name has a slot already.
  long found = Find(key);
  if (found < 0) {
    found = static_cast<long>(slots.size());
    position.Insert(key.GetHash(), static_cast<uint32_t>(found));
    slots.push_back(Slot{kNew, 0, 0, 0});
    ++live;
  } else {
    names.pop_back();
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
  struct Kept {
    unsigned char* compressedData;
    unsigned char* data;
    int compressedSize, uncompressedSize, offset;
  };
  std::vector<Kept> kept;
  const std::vector<DirectoryParser::Slot>& slots = parser.slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].oldIndex < 0) continue;
    if (kept.empty()) kept.resize(slots.size());
    KELZAB_LIBFILE& old = files.ValueAt(slots[i].oldIndex);
    kept[i] = Kept{old.compressedData, old.data, old.compressedSize, old.uncompressedSize, old.offset};
    old.compressedData = nullptr;
    old.data = nullptr;
  }
  files.Clear();
  files.Reserve(static_cast<int>(parser.live));
  for (size_t i = 0; i < slots.size(); ++i) {
    const DirectoryParser::Slot& slot = slots[i];
    if (slot.oldIndex == DirectoryParser::kGone) continue;
    // The name moves in as the key; the entry's own copy takes its hash.
    kelZABLibraryFileList::Entry& placed = files.AppendSlot();
    placed.key.Swap(parser.names[i]);
    // The slot's empty key, now in `names`, goes at once: its memory takes the
    // next names, and the heap does not keep a hole per entry.
    kelStringDiscard::Buffer(parser.names[i]);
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
