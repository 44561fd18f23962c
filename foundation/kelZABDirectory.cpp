#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"

using namespace kelZABInternal;

namespace {

// White space within a line (all of the scan's but the line feed).
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The value of the run of one to eight digits at `p` (the eight bytes from `p`
// are readable), and in `digits` its length: 0 when `p` is no digit, 8 when
// the run may go on. Eight bytes at a time: a byte outside '0'..'9' shows in
// the top bit of its lane of x - '0' (below) or of x + 0x46 (above), exact for
// the first such byte; the digits before it are then shifted to the top lanes
// and combined in three multiplies.
inline uint32_t EightDigits(const char* p, int* digits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t other = ((x - 0x30 * kOnes) | (x + 0x46 * kOnes)) & kTops;
  const int n = other ? __builtin_ctzll(other) >> 3 : 8;
  *digits = n;
  if (n == 0) return 0;
  uint64_t d = (x - 0x30 * kOnes) << (8 * (8 - n));
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(d * 10000 + (d >> 32));
#else
  int n = 0;
  uint32_t value = 0;
  while (n < 8 && p[n] >= '0' && p[n] <= '9') value = value * 10 + static_cast<uint32_t>(p[n++] - '0');
  *digits = n;
  return value;
#endif
}

// Reads the three numbers after a line's name as the scan "%s %d %d %d" would
// in the form every writer gives them: white space, an optional minus and one
// to nine digits, within the line. False for any other form (a plus, ten
// digits or more, no digits, a line feed first), which the scan itself then
// reads: the same values, or the same refusal, at a fraction of the cost for
// the common line. `after` gets where the third number ends.
bool QuickNumbers(const char* p, const char* end, int* values, const char** after) {
  for (int k = 0; k < 3; ++k) {
    while (p < end && IsBlank(*p)) ++p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    int value = 0, digits = 0;
    if (end - p >= 8) {
      value = static_cast<int>(EightDigits(p, &digits));
      p += digits;
      if (digits == 8 && p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        ++digits;
        if (p < end && *p >= '0' && *p <= '9') return false;
      }
    } else {
      while (p < end && *p >= '0' && *p <= '9') {
        if (++digits > 9) return false;
        value = value * 10 + (*p++ - '0');
      }
    }
    if (digits == 0) return false;
    values[k] = negative ? -value : value;
  }
  *after = p;
  return true;
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// A line in the form every writer gives it, read from one look at its first
// 64 bytes: a name of bytes from 0x21 on, then three runs of one to eight
// digits, each after one space, then the line feed. Four 16-byte compares
// give the spaces, the line feed, the bytes up to 0x20, the digits and the
// bytes from 0x80 as bit masks, and the line's shape is a handful of tests on
// those. Any other line (a tab, a minus, a blank first, nine digits, a line
// longer than 64 bytes, the last 72 bytes of the text) gets null, and the
// general reading, which gives such a line the same values, takes it. It
// reads 72 bytes from `start`, which the caller has checked are there.
// (The general reading cost about a fifth of Open at 1k entries: a loop of
// branches a word of eight bytes, then again a number.)
struct CommonLine {
  uint32_t nameLength;
  bool ascii;
  int values[3];
  const char* feed;
};

inline uint64_t ByteMask(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                               (static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c)) |
                                (static_cast<uint32_t>(_mm_movemask_epi8(d)) << 16))
          << 32);
}

// The value of the `n` (1 to 8) digits at `p`, the eight bytes from `p` readable.
inline int DigitsValue(const char* p, int n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t x;
  std::memcpy(&x, p, 8);
  uint64_t d = (x - 0x30 * kOnes) << (8 * (8 - n));
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
  return static_cast<int>(static_cast<uint32_t>(d * 10000 + (d >> 32)));
}

inline bool ReadCommonLine(const char* start, CommonLine& line) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 48));
  const __m128i feedByte = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' ');
  const uint64_t feeds = ByteMask(_mm_cmpeq_epi8(v0, feedByte), _mm_cmpeq_epi8(v1, feedByte),
                                  _mm_cmpeq_epi8(v2, feedByte), _mm_cmpeq_epi8(v3, feedByte));
  if (!feeds) return false;
  const uint64_t before = (feeds & (0 - feeds)) - 1;  // the bytes before the line feed
  const uint64_t spaces = before & ByteMask(_mm_cmpeq_epi8(v0, space), _mm_cmpeq_epi8(v1, space),
                                            _mm_cmpeq_epi8(v2, space), _mm_cmpeq_epi8(v3, space));
  // Bytes up to 0x20: min(x, 0x20) == x.
  const uint64_t low =
      before & ByteMask(_mm_cmpeq_epi8(_mm_min_epu8(v0, space), v0), _mm_cmpeq_epi8(_mm_min_epu8(v1, space), v1),
                        _mm_cmpeq_epi8(_mm_min_epu8(v2, space), v2), _mm_cmpeq_epi8(_mm_min_epu8(v3, space), v3));
  // Three single spaces, none first or last, and no other byte up to 0x20.
  const uint64_t second = spaces & (spaces - 1), third = second & (second - 1);
  if (low != spaces || !third || (third & (third - 1)) || (spaces & 1) || (spaces & (spaces << 1)) ||
      (spaces & before & ~(before >> 1)) != 0)
    return false;
  const int a = __builtin_ctzll(spaces), b = __builtin_ctzll(second), c = __builtin_ctzll(third);
  const int f = __builtin_ctzll(feeds);
  if (b - a - 1 > 8 || c - b - 1 > 8 || f - c - 1 > 8) return false;
  // Everything after the name but the spaces is a digit: x - '0' <= 9, unsigned.
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  const __m128i d0 = _mm_sub_epi8(v0, zero), d1 = _mm_sub_epi8(v1, zero), d2 = _mm_sub_epi8(v2, zero),
                d3 = _mm_sub_epi8(v3, zero);
  const uint64_t digits =
      ByteMask(_mm_cmpeq_epi8(_mm_min_epu8(d0, nine), d0), _mm_cmpeq_epi8(_mm_min_epu8(d1, nine), d1),
               _mm_cmpeq_epi8(_mm_min_epu8(d2, nine), d2), _mm_cmpeq_epi8(_mm_min_epu8(d3, nine), d3));
  const uint64_t name = (1ull << a) - 1;
  const uint64_t numbers = before & ~name & ~spaces;
  if ((digits & numbers) != numbers) return false;
  const uint64_t high = ByteMask(v0, v1, v2, v3);
  line.nameLength = static_cast<uint32_t>(a);
  line.ascii = (high & name) == 0;
  line.values[0] = DigitsValue(start + a + 1, b - a - 1);
  line.values[1] = DigitsValue(start + b + 1, c - b - 1);
  line.values[2] = DigitsValue(start + c + 1, f - c - 1);
  line.feed = start + f;
  return true;
}
#endif

// Where the word at `b` ends: its first white space byte, or `end`. `ascii`
// says whether all its bytes are below 0x80. Eight bytes at a time: a byte
// below 0x21 (white space is among them) is found in a word of them by the
// borrow it makes (exact for the first such byte; bytes from 0x80 never match).
const char* WordEnd(const char* b, const char* end, bool* ascii) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const char* e = b;
  uint64_t tops = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - e >= 8) {
    uint64_t x;
    std::memcpy(&x, e, 8);
    const uint64_t below = (x - 0x21 * kOnes) & ~x & kTops;
    if (!below) {
      tops |= x;
      e += 8;
      continue;
    }
    const int at = __builtin_ctzll(below) >> 3;
    if (at) tops |= x & (~0ull >> (64 - 8 * at));
    e += at;
    if (IsSpace(*e)) {
      *ascii = (tops & kTops) == 0;
      return e;
    }
    ++e;  // a control byte, part of the word
  }
#endif
  for (; e < end && !IsSpace(*e); ++e) tops |= static_cast<unsigned char>(*e);
  *ascii = (tops & kTops) == 0;
  return e;
}

// The `count` ASCII bytes at `bytes` as UTF-16 units, terminated, into both
// `a` and `b` (a list's key and its entry's own name): one pass over the
// bytes, sixteen at a time, instead of a widening and a copy.
void WidenTwice(const char* bytes, size_t count, char16_t* a, char16_t* b) {
#if defined(__SSE2__)
  if (count >= 16) {
    const __m128i zero = _mm_setzero_si128();
    auto sixteen = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + at), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + at + 8), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + at), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + at + 8), high);
    };
    size_t i = 0;
    for (; i + 16 <= count; i += 16) sixteen(i);
    if (i < count) sixteen(count - 16);  // the last sixteen again
    a[count] = 0;
    b[count] = 0;
    return;
  }
#endif
  kelWidenASCII(bytes, count, a);
  a[count] = 0;
  std::memcpy(b, a, (count + 1) * sizeof(char16_t));
}

// A name's UTF-16 units in a buffer of exactly their count + 1 (as a kelString
// keeps them), converted once: an ASCII name widens byte by byte, any other
// goes through the general conversion and is copied to its exact length.
kelStringBuffer BuildName(const char* bytes, size_t count, bool ascii, uint64_t hash) {
  if (ascii) {
    char16_t* units = new char16_t[count + 1];
    kelWidenASCII(bytes, count, units);
    units[count] = 0;
    return kelStringBuffer{units, static_cast<int32_t>(count), hash};
  }
  std::unique_ptr<char16_t[]> wide(new char16_t[count + 1]);
  const size_t n = kelUTF8ToUTF16(bytes, count, wide.get());
  char16_t* units = new char16_t[n + 1];
  std::memcpy(units, wide.get(), n * sizeof(char16_t));
  units[n] = 0;
  return kelStringBuffer{units, static_cast<int32_t>(n), hash};
}

}  // namespace

kelZABLibrary::DirectoryParser::DirectoryParser(const kelZABLibraryFileList& old, long long fileSize)
    : old(old), fileSize(fileSize), entrySizeLimit(kelZABLibrary::GetEntrySizeLimit()) {}

int kelZABLibrary::DirectoryParser::Convert(const char* bytes, size_t count, std::u16string& scratch) {
  if (scratch.size() < count) scratch.resize(count);
  return static_cast<int>(kelUTF8ToUTF16(bytes, count, &scratch[0]));
}

const char16_t* kelZABLibrary::DirectoryParser::Units(int* length) {
  if (!converted) {
    nameLength = Convert(word.bytes, word.length, name);
    converted = true;
  }
  *length = nameLength;
  return name.data();
}

bool kelZABLibrary::DirectoryParser::SameName(uint32_t at) {
  // Candidates share the hash's upper half; their names are compared as the
  // dictionary compares keys (hash, length, units). Equal bytes are equal
  // units, and an ASCII name equals no name of other bytes (a byte from 0x80
  // never converts to a unit below it); only two other names are converted to
  // be compared (two byte sequences may convert alike).
  const Slot& slot = slots[at];
  if (slot.hash != word.hash) return false;
  int length = 0;
  if (slot.OldName() >= 0) {
    const kelString& key = old.KeyAt(slot.OldName());
    const char16_t* units = Units(&length);
    return key.GetLength() == length && std::memcmp(key.GetText(), units, length * sizeof(char16_t)) == 0;
  }
  if (static_cast<size_t>(slot.wordLength) == word.length &&
      std::memcmp(text + slot.wordAt, word.bytes, word.length) == 0)
    return true;
  if (slot.ascii || word.ascii) return false;
  const char16_t* units = Units(&length);
  const int n = Convert(text + slot.wordAt, static_cast<size_t>(slot.wordLength), other);
  return n == length && std::memcmp(other.data(), units, length * sizeof(char16_t)) == 0;
}

long kelZABLibrary::DirectoryParser::Find() {
  return position.Find(word.hash, [&](uint32_t at) { return SameName(at); });
}

void kelZABLibrary::DirectoryParser::Forget() {
  const long slot = Find();
  if (slot < 0) return;
  slots[static_cast<size_t>(slot)].oldIndex = kGone;
  position.Erase(word.hash, static_cast<uint32_t>(slot));
  --live;
}

void kelZABLibrary::DirectoryParser::Parse(const char* directoryText, size_t length) {
  text = directoryText;
  // Room for the earlier list's names and for this text's lines, growing
  // when there are more: blank lines, however many, take none. Slots for a
  // line every 16 bytes (demos' lines are 25 to 60 bytes; room reserved is
  // address space until it is written), the index for one every 32 (its
  // buckets are all written at once, and it doubles when it would fill).
  const size_t earlier = static_cast<size_t>(old.GetCount());
  slots.reserve(earlier + length / 16 + 16);
  position.Reset(earlier + length / 32 + 16);
  for (int i = 0; i < old.GetCount(); ++i) {
    const kelString& key = old.KeyAt(i);
    // Find only ever sees the first of equal keys.
    const bool seen =
        position.Find(key.GetHash(), [&](uint32_t at) { return old.KeyAt(slots[at].OldName()) == key; }) >= 0;
    if (seen) continue;
    Place(key.GetHash(), static_cast<uint32_t>(slots.size()));
    slots.push_back(Slot{key.GetHash(), i, static_cast<uint32_t>(i), 0, 0, 1, 0, 0, 0});
    ++live;
  }

  // Lines are read (name, numbers, checks) a batch at a time and then applied
  // in their order: what a line does to the list depends on the lines before
  // it only there. A batch is read, and the index buckets its names go to are
  // fetched, while the batch before it is applied: in a large directory the
  // index is larger than the caches, and each line's first probe would
  // otherwise wait for memory.
  Pending batches[2][kBatch];
  int counts[2] = {0, 0};
  const char* p = text;
  const char* const end = text + length;
  int number = 0;
  for (int current = 0;; current ^= 1) {
    Pending* batch = batches[current ^ 1];
    int count = 0;
    while (count < kBatch && p < end) {
      const char* feed = ReadLine(++number, p, end, batch[count]);
      if (batch[count].kind != Pending::kBlank) ++count;
      p = feed < end ? feed + 1 : end;
    }
    counts[current ^ 1] = count;
    Hash(batch, count);
    for (int k = 0; k < count; ++k) position.Prefetch(batch[k].hash);
    for (int k = 0; k < counts[current]; ++k) Apply(batches[current][k]);
    if (count == 0) break;
  }
}

void kelZABLibrary::DirectoryParser::MakeRoom() {
  if (position.HasRoom()) return;
  // Twice the buckets, the live slots placed again (the gone ones leave).
  position.Reset(slots.size() + slots.size() / 2 + 16);
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].oldIndex != kGone) position.Insert(slots[i].hash, static_cast<uint32_t>(i));
}

void kelZABLibrary::DirectoryParser::Place(uint64_t hash, uint32_t at) {
  MakeRoom();
  position.Insert(hash, at);
}

const char* kelZABLibrary::DirectoryParser::ReadLine(int number, const char* start, const char* textEnd,
                                                     Pending& pending) {
  // Each line is read on its own, so a short line never borrows numbers from
  // the next. The line feed is looked for only past what was read.
  auto lineEnd = [&](const char* from) {
    const char* feed = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(textEnd - from)));
    return feed ? feed : textEnd;
  };
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  CommonLine common;
  if (textEnd - start >= 72 && ReadCommonLine(start, common)) {
    pending.bytes = start;
    pending.length = common.nameLength;
    pending.ascii = common.ascii;
    pending.number = number;
    std::memcpy(pending.values, common.values, sizeof pending.values);
    const int offset = common.values[0], packed = common.values[1], size = common.values[2];
    const bool sound =
        packed != 1 && packed <= fileSize - offset && size <= kelZABMaxInflatedSize(packed) && size <= entrySizeLimit;
    pending.kind = sound ? Pending::kEntry : Pending::kUnreadable;
    return common.feed;
  }
#endif
  const char* b = start;
  while (b < textEnd && IsBlank(*b)) ++b;
  if (b == textEnd || *b == '\n') {
    pending.kind = Pending::kBlank;
    return b;
  }
  bool ascii = true;
  const char* const e = WordEnd(b, textEnd, &ascii);
  pending.bytes = b;
  pending.length = static_cast<uint32_t>(e - b);
  pending.ascii = ascii;
  pending.number = number;
  const char* feed = nullptr;
  if (e - b > KELZAB_MAX_NAME_BYTES) {
    pending.kind = Pending::kLongName;
    feed = lineEnd(e);
  } else {
    int* values = pending.values;
    const char* after = nullptr;
    bool read = QuickNumbers(e, textEnd, values, &after);
    if (read) {
      feed = after < textEnd && *after == '\n' ? after : lineEnd(after);
    } else {
      feed = lineEnd(e);
      line.assign(start, static_cast<size_t>(feed - start));
      char scanned[KELZAB_MAX_NAME_BYTES + 1];
      read = ScanBytes(line.c_str(), "%s %d %d %d", scanned, &values[0], &values[1], &values[2]) == 4;
    }
    if (!read) {
      pending.kind = Pending::kNoNumbers;
    } else {
      const int offset = values[0], packed = values[1], size = values[2];
      // BlockProblem's checks and the entry limit, without making a text for a sound line.
      const bool sound = offset >= 0 && packed >= 0 && size >= 0 && packed != 1 && packed <= fileSize - offset &&
                         size <= kelZABMaxInflatedSize(packed) && size <= entrySizeLimit;
      pending.kind = sound ? Pending::kEntry : Pending::kUnreadable;
    }
  }
  // A writer ends every line with a line feed: a last line without one was
  // cut short, and its numbers cannot be trusted.
  if (feed == textEnd) pending.kind = Pending::kLastLine;
  return feed;
}

void kelZABLibrary::DirectoryParser::Hash(Pending* batch, int count) {
  // An ASCII byte is its own UTF-16 unit, so FNV-1 over the bytes is the
  // kelString's hash; any other name is converted first. Four names go side
  // by side as far as the shortest of them, each in a register of its own.
  constexpr uint64_t kPrime = kelString::kHashPrime;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const unsigned char* p0 = reinterpret_cast<const unsigned char*>(batch[k].bytes);
    const unsigned char* p1 = reinterpret_cast<const unsigned char*>(batch[k + 1].bytes);
    const unsigned char* p2 = reinterpret_cast<const unsigned char*>(batch[k + 2].bytes);
    const unsigned char* p3 = reinterpret_cast<const unsigned char*>(batch[k + 3].bytes);
    const size_t common =
        std::min(std::min(batch[k].length, batch[k + 1].length), std::min(batch[k + 2].length, batch[k + 3].length));
    uint64_t h0 = kelString::kHashBasis, h1 = h0, h2 = h0, h3 = h0;
    for (size_t i = 0; i < common; ++i) {
      h0 = (h0 * kPrime) ^ p0[i];
      h1 = (h1 * kPrime) ^ p1[i];
      h2 = (h2 * kPrime) ^ p2[i];
      h3 = (h3 * kPrime) ^ p3[i];
    }
    // The tails side by side too, each lane kept as it is once its name
    // ends: a loop of its own a name ended at an unforeseeable count, one
    // mispredicted branch a name.
    const uint32_t l0 = batch[k].length, l1 = batch[k + 1].length, l2 = batch[k + 2].length, l3 = batch[k + 3].length;
    const size_t longest = std::max(std::max(l0, l1), std::max(l2, l3));
    for (size_t i = common; i < longest; ++i) {
      const uint64_t n0 = (h0 * kPrime) ^ p0[i < l0 ? i : 0], n1 = (h1 * kPrime) ^ p1[i < l1 ? i : 0],
                     n2 = (h2 * kPrime) ^ p2[i < l2 ? i : 0], n3 = (h3 * kPrime) ^ p3[i < l3 ? i : 0];
      h0 = i < l0 ? n0 : h0;
      h1 = i < l1 ? n1 : h1;
      h2 = i < l2 ? n2 : h2;
      h3 = i < l3 ? n3 : h3;
    }
    batch[k].hash = h0;
    batch[k + 1].hash = h1;
    batch[k + 2].hash = h2;
    batch[k + 3].hash = h3;
  }
  for (; k < count; ++k) {
    Pending& pending = batch[k];
    uint64_t h = kelString::kHashBasis;
    for (size_t i = 0; i < pending.length; ++i) h = (h * kPrime) ^ static_cast<unsigned char>(pending.bytes[i]);
    pending.hash = h;
  }
  for (k = 0; k < count; ++k) {
    Pending& pending = batch[k];
    if (pending.ascii) continue;
    const int n = Convert(pending.bytes, pending.length, name);
    pending.hash = kelString::Hash(name.data(), n);
  }
}

void kelZABLibrary::DirectoryParser::Apply(const Pending& pending) {
  word = Word{pending.bytes, pending.length, pending.hash, pending.ascii};
  converted = false;
  const int offset = pending.values[0], packed = pending.values[1], size = pending.values[2];
  switch (pending.kind) {
    case Pending::kBlank:
      return;
    case Pending::kEntry:
      Set(offset, packed, size);
      return;
    case Pending::kLongName:
      Reject(pending.number, "its name is longer than " + Number(KELZAB_MAX_NAME_BYTES) + " bytes");
      return;
    case Pending::kNoNumbers:
      Reject(pending.number, "it does not hold a name and three numbers");
      return;
    case Pending::kUnreadable: {
      const std::string problem = BlockProblem(offset, packed, size, fileSize);
      Reject(pending.number, problem.empty() ? kelZABLibrary::EntrySizeLimitProblem(size) : problem);
      return;
    }
    case Pending::kLastLine:
      Reject(pending.number, "the directory's last line has no line feed");
      return;
  }
}

void kelZABLibrary::DirectoryParser::Set(int offset, int packed, int size) {
  // One walk of the index finds the name or places it (a second walk from
  // the same bucket was a tenth of the parser's time).
  MakeRoom();
  long found =
      position.FindOrInsert(word.hash, static_cast<uint32_t>(slots.size()), [&](uint32_t at) { return SameName(at); });
  if (found < 0) {
    found = static_cast<long>(slots.size());
    slots.push_back(Slot{word.hash, kNew, static_cast<uint32_t>(word.bytes - text), static_cast<uint16_t>(word.length),
                         static_cast<uint8_t>(word.ascii), 0, 0, 0, 0});
    ++live;
  }
  Slot& slot = slots[static_cast<size_t>(found)];
  slot.oldIndex = kNew;
  slot.offset = offset;
  slot.packed = packed;
  slot.size = size;
  // A later line replaces what an earlier line said about the name.
  if (!rejectedAt.empty()) {
    const auto refused = rejectedAt.find(std::string_view(word.bytes, word.length));
    if (refused != rejectedAt.end()) {
      KELZAB_REJECTED_LINE& record = rejected[refused->second];
      record.line = 0;
      std::string().swap(record.name);
      std::string().swap(record.problem);
      rejectedAt.erase(refused);
      // A name refused and set again line after line leaves a record each
      // time: those taken back go once they are most of the records.
      if (++superseded > 1024 && superseded * 2 > rejected.size()) DropSuperseded();
    }
  }
}

void kelZABLibrary::DirectoryParser::DropSuperseded() {
  std::vector<size_t> moved(rejected.size());
  size_t kept = 0;
  for (size_t i = 0; i < rejected.size(); ++i) {
    moved[i] = kept;
    if (rejected[i].line > 0) {
      if (kept != i) rejected[kept] = std::move(rejected[i]);
      ++kept;
    }
  }
  rejected.resize(kept);
  for (auto& refused : rejectedAt) refused.second = moved[refused.second];
  superseded = 0;
}

void kelZABLibrary::DirectoryParser::Reject(int number, const std::string& problem) {
  Forget();
  // One record a name, however many lines refuse it.
  const std::string_view key(word.bytes, word.length);
  const auto refused = rejectedAt.find(key);
  if (refused != rejectedAt.end()) {
    rejected[refused->second].line = number;
    rejected[refused->second].problem = problem;
    return;
  }
  rejectedAt.emplace(key, rejected.size());
  rejected.push_back(KELZAB_REJECTED_LINE{number, std::string(key), problem});
}

void kelZABLibrary::ApplyDirectory(DirectoryParser& parser) {
  // The list is built anew, each entry in place: a name is converted once into
  // the key's buffer and copied once into the entry's own (which takes its
  // hash). Entries kept from an earlier Open move their cached buffers over;
  // the earlier list, read while this one is made, goes after.
  using Slot = DirectoryParser::Slot;
  using Entry = kelZABLibraryFileList::Entry;
  const std::vector<Slot>& slots = parser.slots;
  size_t next = 0;
  files.Rebuild(static_cast<int>(parser.live), [&](Entry* room, int) {
    while (slots[next].oldIndex == DirectoryParser::kGone) ++next;
    const Slot& slot = slots[next++];
    if (slot.OldName() >= 0) {
      ::new (room) Entry{files.KeyAt(slot.OldName()), KELZAB_LIBFILE()};
      KELZAB_LIBFILE& entry = room->value;
      entry.name = room->key;
      if (slot.oldIndex >= 0) {
        KELZAB_LIBFILE& kept = files.ValueAt(slot.oldIndex);
        entry.compressedSize = kept.compressedSize;
        entry.uncompressedSize = kept.uncompressedSize;
        entry.offset = kept.offset;
        entry.compressedData = kept.compressedData;
        entry.data = kept.data;
        kept.compressedData = nullptr;
        kept.data = nullptr;
      } else {
        entry.compressedSize = slot.packed;
        entry.uncompressedSize = slot.size;
        entry.offset = slot.offset;
      }
      return;
    }
    const char* bytes = parser.text + slot.wordAt;
    const size_t count = slot.wordLength;
    kelStringBuffer key;
    char16_t* own;
    if (slot.ascii) {
      std::unique_ptr<char16_t[]> keyUnits(new char16_t[count + 1]);
      own = new char16_t[count + 1];
      WidenTwice(bytes, count, keyUnits.get(), own);
      key = kelStringBuffer{keyUnits.release(), static_cast<int32_t>(count), slot.hash};
    } else {
      key = BuildName(bytes, count, false, slot.hash);
      std::unique_ptr<char16_t[]> keyUnits(key.text);
      own = new char16_t[static_cast<size_t>(key.length) + 1];
      std::memcpy(own, key.text, (static_cast<size_t>(key.length) + 1) * sizeof(char16_t));
      keyUnits.release();
    }
    ::new (room) Entry{kelString(key),
                       KELZAB_LIBFILE(kelStringBuffer{own, key.length, key.hash}, slot.packed, slot.size, slot.offset)};
  });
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
