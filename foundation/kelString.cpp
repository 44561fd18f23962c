/*
 * A string that owns a zero-terminated UTF-16 buffer together with its length and a hash of its
 * units. Changes to the content build a new buffer before freeing the old one, so a source may lie
 * inside the string itself and a failed allocation leaves the old text in place. The hash must
 * follow every change of the text, because equality tests it first. Copies take over the stored
 * hash; the other paths recompute it.
 */
#include "foundation/kelString.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "foundation/kelUTF8.h"

namespace {

constexpr uint64_t kFnvOffsetBasis = kelString::kHashBasis;
constexpr uint64_t kFnvPrime = kelString::kHashPrime;

int UnitCount(const char16_t* text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

bool IsSpace(char16_t u) {
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

}  // namespace

// Multiplies before the xor, as FNV-1 does, but takes a whole 16-bit unit per step instead of a
// byte. An empty text hashes to the basis.
uint64_t kelString::Hash(const char16_t* units, int count) {
  uint64_t h = kFnvOffsetBasis;
  for (int i = 0; i < count; ++i) {
    h *= kFnvPrime;
    h ^= static_cast<uint64_t>(units[i]);
  }
  return h;
}

// Even an empty string allocates a one-unit buffer holding the terminator, so the other methods
// can read `text` without a null check.
kelString::kelString() : text(nullptr), length(0), hash(0) { Assign(nullptr, 0); }

kelString::kelString(const char16_t* t) : text(nullptr), length(0), hash(0) {
  Assign(t, UnitCount(t));
}

kelString::kelString(const char16_t* t, int n) : text(nullptr), length(0), hash(0) {
  Assign(t, t && n > 0 ? n : 0);
}

kelString::kelString(const kelString& other) : text(nullptr), length(0), hash(0) {
  Copy(other.text, other.length);
  hash = other.hash;
}

kelString& kelString::operator=(const kelString& other) {
  if (this != &other) {
    Copy(other.text, other.length);
    hash = other.hash;
  }
  return *this;
}

kelString::~kelString() {
  delete[] text;
  text = nullptr;
  length = 0;
}

// Leaves `hash` stale: the caller must set it afterwards, by copying it or through UpdateHash.
void kelString::Copy(const char16_t* units, int count) {
  // INT32_MAX is refused because the count plus its terminator would no longer fit an int32_t.
  if (count < 0 || count == INT32_MAX) throw std::bad_alloc();
  char16_t* fresh = new char16_t[static_cast<size_t>(count) + 1];
  if (count) std::memcpy(fresh, units, static_cast<size_t>(count) * sizeof(char16_t));
  fresh[count] = 0;
  delete[] text;
  text = fresh;
  length = count;
}

void kelString::Assign(const char16_t* units, int count) {
  Copy(units, count);
  UpdateHash();
}

void kelString::AssignUTF8(const char* bytes, int count) {
  // A negative count means the bytes are zero-terminated; null bytes give an empty text.
  const size_t n = !bytes ? 0 : count < 0 ? std::strlen(bytes) : static_cast<size_t>(count);
  if (n >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  // UTF-8 never takes fewer bytes than UTF-16 units, so n + 1 units hold the
  // text; a text that is not all ASCII, and so needs fewer, moves to a buffer
  // of its exact length.
  char16_t* fresh = new char16_t[n + 1];
  const size_t units = kelUTF8ToUTF16(bytes, n, fresh);
  fresh[units] = 0;
  // A two-byte character such as U+00E9 yields one unit, so n is 2 and units is 1.
  if (units < n) {
    char16_t* exact = new char16_t[units + 1];
    std::memcpy(exact, fresh, (units + 1) * sizeof(char16_t));
    delete[] fresh;
    fresh = exact;
  }
  delete[] text;
  text = fresh;
  length = static_cast<int32_t>(units);
  UpdateHash();
}

void kelString::FromUTF8(const char* bytes, int count) { AssignUTF8(bytes, count); }

// Exchanges the buffers without allocating, so it cannot fail and both hashes stay right.
void kelString::Swap(kelString& other) {
  std::swap(text, other.text);
  std::swap(length, other.length);
  std::swap(hash, other.hash);
}

bool kelString::operator==(const kelString& other) const {
  // Hash and length reject most unequal strings cheaply; the units are still compared, since
  // different texts can share a hash.
  return hash == other.hash && length == other.length &&
         std::memcmp(text, other.text, static_cast<size_t>(length) * sizeof(char16_t)) == 0;
}

kelString& kelString::operator+=(const kelString& other) {
  // Summed in 64 bits, as two long lengths could overflow an int.
  if (static_cast<int64_t>(length) + other.length >= INT32_MAX) throw std::bad_alloc();
  const int total = length + other.length;
  char16_t* joined = new char16_t[static_cast<size_t>(total) + 1];
  std::memcpy(joined, text, static_cast<size_t>(length) * sizeof(char16_t));
  std::memcpy(joined + length, other.text, static_cast<size_t>(other.length) * sizeof(char16_t));
  joined[total] = 0;
  // Freed only after both copies, so appending a string to itself works.
  delete[] text;
  text = joined;
  length = total;
  UpdateHash();
  return *this;
}

void kelString::Trim() {
  int first = 0;
  while (first < length && IsSpace(text[first])) ++first;
  // For a text of spaces only, `first` ends at `length` and `last` stays at length - 1, which
  // makes the count below 0.
  int last = length - 1;
  while (last >= first && IsSpace(text[last])) --last;
  // Assign copies before it frees, so the source may be our own buffer.
  Assign(text + first, last - first + 1);
}

void kelString::UpdateHash() { hash = Hash(text, length); }
