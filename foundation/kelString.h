// kelString: UTF-16 text that owns its buffer and caches a 64-bit FNV-1 hash.
//
// The three fields (text, length, hash) are part of the plugin boundary: plugins
// read the error log and archive names through this layout. Every change
// reallocates the buffer to exactly length + 1 units and recomputes the hash.
#pragma once

#include <cstdint>

#include "foundation/kelLayout.h"

// A text already in a buffer of its own (allocated with new char16_t[length +
// 1], terminated), with the hash of its units, for a kelString to take over.
struct kelStringBuffer {
  char16_t* text;
  int32_t length;
  uint64_t hash;
};

class kelString {
public:
  // Empty text: a one-unit buffer holding 0, hash = FNV offset basis.
  kelString();
  // Copies a NUL-terminated text (null counts as empty).
  kelString(const char16_t* text);
  // Copies exactly `length` units of `text` (which need not be terminated).
  kelString(const char16_t* text, int length);
  // A copy owns a buffer of its own, exactly length + 1 units, and takes the
  // source's hash, which is that of the same units.
  kelString(const kelString& other);
  kelString& operator=(const kelString& other);
  ~kelString();

  // Replaces the text by the UTF-8 `bytes` converted to UTF-16; invalid sequences
  // become U+FFFD. A count of -1 reads up to the first zero byte.
  void FromUTF8(const char* bytes, int count = -1);

  // Hash, length and units all equal (case-sensitive).
  bool operator==(const kelString& other) const;
  bool operator!=(const kelString& other) const { return !(*this == other); }
  // Appends `other` (a new buffer of both lengths + 1).
  kelString& operator+=(const kelString& other);

  // Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
  void Trim();
  // Recomputes the hash from the current text (callers that edit text in place use it).
  void UpdateHash();
  // Exchanges the two strings' buffers, lengths and hashes: moves a string
  // into place without copying its text.
  void Swap(kelString& other);

  const char16_t* GetText() const { return text; }
  // Writable access for in-place edits that keep the length; call UpdateHash after.
  char16_t* GetBuffer() { return text; }
  int GetLength() const { return length; }
  uint64_t GetHash() const { return hash; }

  // 64-bit FNV-1 over `length` 16-bit units (multiply, then XOR the whole unit).
  static uint64_t Hash(const char16_t* units, int length);
  static constexpr uint64_t kHashBasis = 0xCBF29CE484222325ull;
  static constexpr uint64_t kHashPrime = 0x100000001B3ull;

private:
  friend struct kelLayout<kelString>;
  // The archive's directory (kelZABDirectory.cpp) converts each name once,
  // straight into the buffer the list's key keeps, with the hash it computed
  // while it read the line.
  friend class kelZABLibrary;
  friend struct KELZAB_LIBFILE;
  // Takes over the buffer: nothing is copied or hashed again.
  explicit kelString(kelStringBuffer adopted) : text(adopted.text), length(adopted.length), hash(adopted.hash) {}

  void Assign(const char16_t* units, int count);
  // Replaces the buffer by a new one holding `count` units of `units` and 0;
  // the caller sets the hash.
  void Copy(const char16_t* units, int count);
  void AssignUTF8(const char* bytes, int count);

  char16_t* text;
  int32_t length;
  uint64_t hash;
};

template <>
struct kelLayout<kelString> {
  KEL_LAYOUT_SIZE(kelString, 24, 8);
  KEL_LAYOUT_FIELD(kelString, text, 0, 8);
  KEL_LAYOUT_FIELD(kelString, length, 8, 4);
  KEL_LAYOUT_FIELD(kelString, hash, 16, 8);
};

// Key equality of dictionaries with kelString keys: hash, length, then every unit.
inline bool kelKeysEqual(const kelString& a, const kelString& b) { return a == b; }
