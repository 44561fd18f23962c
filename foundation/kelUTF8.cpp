#include "foundation/kelUTF8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes `cp` as one or two UTF-16 units at `out`; returns the units written.
size_t PutUTF16(char16_t* out, char32_t cp) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Bytes of the UTF-8 form of `cp`.
size_t UTF8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Appends the UTF-8 form of `cp` to `buf`; returns its byte count (1 to 4).
int EncodeUTF8(char32_t cp, char* buf) {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (cp >> 18));
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Reads one code point from UTF-16 at text[i], advancing i; unpaired surrogates
// read as U+FFFD.
char32_t NextCodePoint(const char16_t* text, size_t& i) {
  char32_t u = text[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    char32_t low = text[i];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Writes the eight ASCII bytes of `word` (in memory order) as eight UTF-16
// units: each half spread to four 16-bit lanes with shifts and masks, two
// 8-byte stores instead of eight of a unit each.
inline void Widen8(uint64_t word, char16_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  auto spread = [](uint64_t half) {
    half = (half | (half << 16)) & 0x0000FFFF0000FFFFull;
    return (half | (half << 8)) & 0x00FF00FF00FF00FFull;
  };
  const uint64_t low = spread(word & 0xFFFFFFFFull), high = spread(word >> 32);
  std::memcpy(out, &low, 8);
  std::memcpy(out + 4, &high, 8);
#else
  unsigned char bytes[8];
  std::memcpy(bytes, &word, 8);
  for (int k = 0; k < 8; ++k) out[k] = bytes[k];
#endif
}

}  // namespace

size_t kelUTF8ToUTF16(const char* bytes, size_t n, char16_t* out) {
  if (!bytes) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  // A whole sequence of n bytes gives at most n units (four bytes give two),
  // and each replaced byte one, so `out` never needs more than n.
  size_t produced = 0;
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time, the common case of names and texts.
    uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
      Widen8(word, out + produced);
      produced += 8;
      i += 8;
      continue;
    }
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out[produced++] = lead;
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out[produced++] = static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char c = j < n ? s[j] : 0;
      const unsigned char min = k == 0 ? lo : 0x80;
      const unsigned char max = k == 0 ? hi : 0xBF;
      if (j >= n || c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // An invalid sequence is replaced as a whole up to the offending byte, which
    // is then read again on its own.
    produced += PutUTF16(out + produced, ok ? cp : kReplacement);
    i = j;
  }
  return produced;
}

void kelWidenASCII(const char* bytes, size_t count, char16_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  if (count < 8) {
    for (size_t i = 0; i < count; ++i) out[i] = s[i];
    return;
  }
  uint64_t word;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::memcpy(&word, s + i, 8);
    Widen8(word, out + i);
  }
  // The last eight again, rather than up to seven one by one.
  if (i < count) {
    std::memcpy(&word, s + count - 8, 8);
    Widen8(word, out + count - 8);
  }
}

std::u16string kelUTF8ToUTF16(const char* bytes, int count) {
  std::u16string out;
  if (!bytes) return out;
  const size_t n = count < 0 ? std::strlen(bytes) : static_cast<size_t>(count);
  out.resize(n);
  out.resize(kelUTF8ToUTF16(bytes, n, &out[0]));
  return out;
}

std::string kelUTF16ToUTF8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  // Measured first, then written into the string's own buffer: appending a
  // character a call cost a bounds check and a possible growth each.
  size_t bytes = 0;
  for (size_t i = 0; text[i];) bytes += UTF8Length(NextCodePoint(text, i));
  out.resize(bytes);
  char* to = &out[0];
  for (size_t i = 0; text[i];) to += EncodeUTF8(NextCodePoint(text, i), to);
  return out;
}

bool kelWideToUTF8(const char16_t* text, char* out, int size) {
  if (!out || size <= 0) return false;
  int used = 0;
  char buf[4];
  for (size_t i = 0; text && text[i];) {
    if (text[i] < 0x80) {  // ASCII, the common name, without the general path
      if (used + 1 > size - 1) {
        out[used] = 0;
        return false;
      }
      out[used++] = static_cast<char>(text[i++]);
      continue;
    }
    const int n = EncodeUTF8(NextCodePoint(text, i), buf);
    if (used + n > size - 1) {
      out[used] = 0;
      return false;
    }
    std::memcpy(out + used, buf, n);
    used += n;
  }
  out[used] = 0;
  return true;
}
