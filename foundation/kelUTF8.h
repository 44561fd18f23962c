// UTF-8 <-> UTF-16 conversion used at the system's edges (archive names and
// contents, file names, device names).
#pragma once

#include <string>

// Size of the byte buffers that wide names are converted into before they are
// handed to the archive (terminator included).
constexpr int KEL_NAME_BUFFER = 260;

// Decodes `count` bytes of UTF-8 (-1: up to the first zero byte) into UTF-16.
// Each maximal invalid subsequence becomes one U+FFFD.
std::u16string kelUTF8ToUTF16(const char* bytes, int count = -1);
// The same into `out`, which has room for `count` units (never more are
// needed); returns the number of units written.
size_t kelUTF8ToUTF16(const char* bytes, size_t count, char16_t* out);

// The same for `count` bytes known to be ASCII (all below 0x80): each its unit.
void kelWidenASCII(const char* bytes, size_t count, char16_t* out);

// Encodes NUL-terminated UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string kelUTF16ToUTF8(const char16_t* text);

// Encodes `text` into `out` of `size` bytes, always terminated. Returns false
// (and leaves the longest whole-character prefix) when the text did not fit.
bool kelWideToUTF8(const char16_t* text, char* out, int size = KEL_NAME_BUFFER);
