// Bounded printf-style formatting and scanf-style scanning over char16_t (and,
// for scanning, over bytes), covering the conversions the system uses. Arguments
// and targets are type-checked: each one is wrapped in a small tagged value, so a
// wrong type fails to compile or fails the conversion instead of reading garbage.
//
// Formatting: %d (signed decimal), %X (unsigned upper-case hexadecimal), %g (a
// real, as printf's %g with precision 6), %s and %%, with an optional '0' flag
// (zeros after the sign instead of spaces before) and a width: "%08X", "%04d".
// Length modifiers (l ll z j t L) are accepted and implied by the argument's type.
// "%s" takes wide text: const char16_t* (null prints "(null)"), kelString or
// std::u16string. Integer and floating arguments convert to each other's
// conversions; text and numbers never do (that fails the format).
//
// Scanning: %d (decimal into any integer target), %g (into float or double) and
// %s (one word into a buffer). White space in the format matches any amount of
// white space (also none); other characters match themselves. Numbers are read as
// C's scanf reads them: leading white space is skipped, the longest valid prefix
// is used and the rest stays for the next directive. Integers out of range
// saturate at the target type's limits. The result is the number of fields
// stored (never EOF; empty input gives 0).
//
// %s targets must be given as a buffer together with its size: pass an array
// (char name[260]; its size is taken from the type) or kelScanBuffer(pointer,
// size). It stores at most size - 1 units and a terminator; a word that does not
// fit fails the field: the buffer gets an empty text, scanning stops and the
// field is not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/kelLayout.h"
#include "foundation/kelString.h"

// One formatting argument: a typed copy of the value (text by pointer).
class kelFormatArg {
public:
  enum Kind : uint8_t { SIGNED, UNSIGNED, REAL, TEXT, CHARACTER };

  kelFormatArg(int v) : kind(SIGNED), bits(32) { value.i = v; }
  kelFormatArg(long v) : kind(SIGNED), bits(8 * sizeof(long)) { value.i = v; }
  kelFormatArg(long long v) : kind(SIGNED), bits(64) { value.i = v; }
  kelFormatArg(unsigned v) : kind(UNSIGNED), bits(32) { value.u = v; }
  kelFormatArg(unsigned long v) : kind(UNSIGNED), bits(8 * sizeof(long)) { value.u = v; }
  kelFormatArg(unsigned long long v) : kind(UNSIGNED), bits(64) { value.u = v; }
  kelFormatArg(double v) : kind(REAL), bits(64) { value.d = v; }
  kelFormatArg(char16_t v) : kind(CHARACTER), bits(16) { value.u = v; }
  kelFormatArg(const char16_t* v) : kind(TEXT), bits(0) { value.s = v; }
  kelFormatArg(const kelString& v) : kind(TEXT), bits(0) { value.s = v.GetText(); }
  kelFormatArg(const std::u16string& v) : kind(TEXT), bits(0) { value.s = v.c_str(); }

  Kind kind;
  uint8_t bits;  // width of the original integer type (32 or 64)
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char16_t* s;
  } value;
};

// One scanning target: a typed pointer, and for text targets the buffer size.
class kelScanTarget {
public:
  enum Kind : uint8_t { INT, UINT, LONG, ULONG, LLONG, ULLONG, FLOAT, DOUBLE, WIDE_BUFFER, BYTE_BUFFER };

  kelScanTarget(int* p) : kind(INT), pointer(p), size(0) {}
  kelScanTarget(unsigned* p) : kind(UINT), pointer(p), size(0) {}
  kelScanTarget(long* p) : kind(LONG), pointer(p), size(0) {}
  kelScanTarget(unsigned long* p) : kind(ULONG), pointer(p), size(0) {}
  kelScanTarget(long long* p) : kind(LLONG), pointer(p), size(0) {}
  kelScanTarget(unsigned long long* p) : kind(ULLONG), pointer(p), size(0) {}
  kelScanTarget(float* p) : kind(FLOAT), pointer(p), size(0) {}
  kelScanTarget(double* p) : kind(DOUBLE), pointer(p), size(0) {}
  kelScanTarget(char16_t* buffer, int units) : kind(WIDE_BUFFER), pointer(buffer), size(units) {}
  kelScanTarget(char* buffer, int bytes) : kind(BYTE_BUFFER), pointer(buffer), size(bytes) {}
  template <size_t N>
  kelScanTarget(char16_t (&buffer)[N]) : kelScanTarget(buffer, static_cast<int>(N)) {}
  template <size_t N>
  kelScanTarget(char (&buffer)[N]) : kelScanTarget(buffer, static_cast<int>(N)) {}

  Kind kind;
  void* pointer;
  int size;  // buffer size in units (text targets only)
};

// The templates below build these in the plugin's code and hand them to libvant.
KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(kelFormatArg, 16, 8);
KEL_LAYOUT_FIELD(kelFormatArg, kind, 0, 1);
KEL_LAYOUT_FIELD(kelFormatArg, bits, 1, 1);
KEL_LAYOUT_FIELD(kelFormatArg, value, 8, 8);
KEL_LAYOUT_SIZE(kelScanTarget, 24, 8);
KEL_LAYOUT_FIELD(kelScanTarget, kind, 0, 1);
KEL_LAYOUT_FIELD(kelScanTarget, pointer, 8, 8);
KEL_LAYOUT_FIELD(kelScanTarget, size, 16, 4);
KEL_LAYOUT_END

// A %s target given as a pointer and the number of units it holds.
inline kelScanTarget kelScanBuffer(char16_t* buffer, int units) { return kelScanTarget(buffer, units); }
inline kelScanTarget kelScanBuffer(char* buffer, int bytes) { return kelScanTarget(buffer, bytes); }

// Formats into `buffer` of at most `n` units. Returns the units written; when the
// output fills the n units exactly no terminator is written. Returns -1 when the
// output does not fit (the first n units are written, unterminated) or the format
// is invalid or does not match its arguments.
int kelFormatTextList(char16_t* buffer, int n, const char16_t* format, const kelFormatArg* args, int count);
// Units the format would produce (terminator not counted), or -1 when it is invalid.
int kelFormatLengthList(const char16_t* format, const kelFormatArg* args, int count);

// Scans wide `text` / byte `text`; `numbersOnly` rejects %s. Returns the
// number of fields stored.
int kelScanTextList(const char16_t* text, const char16_t* format, const kelScanTarget* targets, int count,
                    bool numbersOnly);
int kelScanBytesList(const char* text, const char* format, const kelScanTarget* targets, int count);

template <class... A>
int FormatText(char16_t* buffer, int n, const char16_t* format, const A&... args) {
  const kelFormatArg list[] = {kelFormatArg{args}..., kelFormatArg{0}};
  return kelFormatTextList(buffer, n, format, list, static_cast<int>(sizeof...(A)));
}

// Number of units FormatText would produce for this format and arguments, without
// writing anything (-1 when the format is invalid).
template <class... A>
int FormatTextLength(const char16_t* format, const A&... args) {
  const kelFormatArg list[] = {kelFormatArg{args}..., kelFormatArg{0}};
  return kelFormatLengthList(format, list, static_cast<int>(sizeof...(A)));
}

// Scans wide text: ScanText(u" 12x5", u"%dx%d", &w, &h) == 2.
template <class... T>
int ScanText(const char16_t* text, const char16_t* format, T&&... targets) {
  const kelScanTarget list[] = {kelScanTarget{targets}..., kelScanTarget{static_cast<int*>(nullptr)}};
  return kelScanTextList(text, format, list, static_cast<int>(sizeof...(T)), false);
}

template <class T>
struct kelIsScanNumber
    : std::bool_constant<std::is_pointer_v<std::decay_t<T>> &&
                         (std::is_integral_v<std::remove_pointer_t<std::decay_t<T>>> ||
                          std::is_floating_point_v<std::remove_pointer_t<std::decay_t<T>>>) &&
                         !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>, char> &&
                         !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>, char16_t>> {};

// Scans wide text into numeric targets only (int*, float*, ...); the format must
// not contain %s. Used for attribute values: ScanTextNumbers(text, u"%g", &f).
template <class... T>
int ScanTextNumbers(const char16_t* text, const char16_t* format, T&&... targets) {
  static_assert((kelIsScanNumber<T>::value && ...), "ScanTextNumbers takes pointers to numbers only");
  const kelScanTarget list[] = {kelScanTarget{targets}..., kelScanTarget{static_cast<int*>(nullptr)}};
  return kelScanTextList(text, format, list, static_cast<int>(sizeof...(T)), true);
}

// Scans byte text, e.g. an archive directory line:
//   char name[260]; int offset, packed, size;
//   ScanBytes(p, "%s %d %d %d", name, &offset, &packed, &size) == 4
// The name holds at most 259 bytes and a terminator; a longer name fails the
// field (name becomes "", the result is 0) and is never written past the buffer.
template <class... T>
int ScanBytes(const char* text, const char* format, T&&... targets) {
  const kelScanTarget list[] = {kelScanTarget{targets}..., kelScanTarget{static_cast<int*>(nullptr)}};
  return kelScanBytesList(text, format, list, static_cast<int>(sizeof...(T)));
}
