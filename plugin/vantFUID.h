// vantFUID: the identifier of resource loaders, effect loaders and resource types.
//
// A fixed array of 65 UTF-16 units (130 bytes) holding NUL-terminated text of at
// most 64 units. It crosses the plugin boundary by value. Copies keep at most 64
// units and zero the rest, so a stored identifier is always terminated.
#pragma once

#include "foundation/kelLayout.h"

class vantFUID {
public:
  static constexpr int kUnits = 65;
  static constexpr int kMaxLength = kUnits - 1;

  // All zero (the empty identifier).
  vantFUID() : text() {}
  // Copies at most 64 units of a NUL-terminated text (null counts as empty).
  vantFUID(const char16_t* source) : text() { Set(source); }
  vantFUID(const vantFUID& other) : text() { Set(other.text); }
  vantFUID& operator=(const vantFUID& other) {
    if (this != &other) Set(other.text);
    return *this;
  }

  // Replaces the text by at most 64 units of `source`; every unit after it is zero.
  void Set(const char16_t* source) {
    int i = 0;
    if (source)
      for (; i < kMaxLength && source[i] != 0; ++i) text[i] = source[i];
    for (; i < kUnits; ++i) text[i] = 0;
  }

  // Equal when the texts up to their first NUL are equal unit for unit.
  bool operator==(const vantFUID& other) const {
    for (int i = 0; i < kUnits; ++i) {
      if (text[i] != other.text[i]) return false;
      if (text[i] == 0) return true;
    }
    return true;
  }
  bool operator!=(const vantFUID& other) const { return !(*this == other); }

  const char16_t* GetText() const { return text; }
  // Writable units for loaders that fill the identifier in place (keep it terminated).
  char16_t* GetBuffer() { return text; }

  char16_t text[kUnits];
};

KEL_LAYOUT_SIZE(vantFUID, 130, 2);
KEL_LAYOUT_FIELD(vantFUID, text, 0, 130);

// Key equality of dictionaries keyed by vantFUID (the loader registries).
inline bool kelKeysEqual(const vantFUID& a, const vantFUID& b) { return a == b; }
