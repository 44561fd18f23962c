/*
 * Formats tagged arguments into UTF-16 text and scans wide or byte text into tagged targets.
 * Formatting walks the format once and sends its output through a counting sink, so measuring and
 * writing share one path and differ only in whether a buffer is present. Scanning is a template
 * over the character type: number readers advance a cursor over the input, and what they read is
 * converted and stored through the target's typed pointer. Both directions consume arguments or
 * targets in order and stop at the first failure, with earlier output or fields left in place.
 */
#include "foundation/kelText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Formatting

// Collects output units; writes only the first `limit` of them into `buffer`.
class Sink {
public:
  Sink(char16_t* buffer, int limit) : buffer(buffer), limit(limit) {}

  // Counting goes on after the limit, so total ends as the length the whole output needs and
  // callers can tell a fit from an overrun. With limit 4 and the output abcdef, four units are
  // written and total is 6.
  void Put(char16_t u) {
    if (buffer && total < limit) buffer[total] = u;
    ++total;
    // Lengths are returned as int, so a longer output has to fail. The flag also ends the loops
    // that feed the sink, which matters for huge widths.
    if (total > std::numeric_limits<int>::max()) overflowed = true;
  }
  void Repeat(char16_t u, int times) {
    for (int i = 0; i < times && !overflowed; ++i) Put(u);
  }
  void PutAscii(const std::string& s) {
    for (char c : s) Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }

  char16_t* buffer;
  int64_t limit;
  // Wider than int, so it can pass INT_MAX before the flag is set.
  int64_t total = 0;
  bool overflowed = false;
};

// One conversion: "%" ["0"] [width] [length] conversion.
struct Directive {
  bool zero = false;  // pad with zeros after the sign instead of spaces before
  int width = 0;
  char16_t conversion = 0;
};

bool IsDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Pads `body` (a sign, if any, split out as `head`) to the width: spaces before,
// or zeros between head and body.
void Emit(Sink& out, const Directive& dir, const std::string& head, const std::string& body, bool zeroPad) {
  // The width is a minimum, so a longer number is printed whole. For -42, %5d gives two spaces and
  // -42, while %05d gives -0042 because the sign goes out before the zeros.
  const int64_t used = static_cast<int64_t>(head.size() + body.size());
  const int pad = dir.width > used ? static_cast<int>(dir.width - used) : 0;
  if (!zeroPad) out.Repeat(u' ', pad);
  out.PutAscii(head);
  if (zeroPad) out.Repeat(u'0', pad);
  out.PutAscii(body);
}

// Integer value of an argument, as %d (signed) or %X (unsigned) reads it at the
// width of its type. Reals are cut towards zero (saturating); text has none.
bool IntegerOf(const kelFormatArg& a, bool isSigned, bool& negative, uint64_t& magnitude) {
  int64_t s = 0;
  uint64_t u = 0;
  switch (a.kind) {
    case kelFormatArg::SIGNED:
      s = a.value.i;
      // The value was sign-extended to 64 bits when it was wrapped, so a 32-bit argument is cut
      // back first: int -1 under %X gives FFFFFFFF, not sixteen Fs.
      u = a.bits == 32 ? static_cast<uint32_t>(s) : static_cast<uint64_t>(s);
      break;
    case kelFormatArg::UNSIGNED:
      u = a.value.u;
      // The reverse case: unsigned 4294967295 under %d is read at 32 bits and prints -1.
      s = a.bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(u)) : static_cast<int64_t>(u);
      break;
    case kelFormatArg::CHARACTER:
      u = a.value.u;
      s = static_cast<int64_t>(u);
      break;
    case kelFormatArg::REAL: {
      const double d = a.value.d;
      // NaN and values outside int64_t must be sorted out before the cast at the end of this
      // chain, because converting them is undefined behaviour.
      if (std::isnan(d)) {
        s = 0;
      } else if (d >= 9223372036854775807.0) {
        s = std::numeric_limits<int64_t>::max();
      } else if (d <= -9223372036854775808.0) {
        s = std::numeric_limits<int64_t>::min();
      } else {
        s = static_cast<int64_t>(d);
      }
      u = static_cast<uint64_t>(s);
      break;
    }
    default:
      return false;
  }
  if (isSigned) {
    negative = s < 0;
    // Negating in unsigned arithmetic avoids signed overflow for the smallest int64_t, whose
    // magnitude 2^63 has no int64_t form.
    magnitude = negative ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  } else {
    negative = false;
    magnitude = u;
  }
  return true;
}

bool FormatInteger(Sink& out, const Directive& dir, const kelFormatArg& a) {
  const bool isSigned = dir.conversion == u'd';
  bool negative;
  uint64_t v;
  if (!IntegerOf(a, isSigned, negative, v)) return false;
  const unsigned base = isSigned ? 10 : 16;
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits.
  char tmp[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. The test sits at the end so that zero
  // still yields one digit.
  do {
    tmp[n++] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while (v);
  std::string digits;
  while (n) digits.push_back(tmp[--n]);
  Emit(out, dir, negative ? "-" : "", digits, dir.zero);
  return true;
}

// Characters and text take the default branch and fail %g, although %d and %X accept a character's
// code.
bool RealOf(const kelFormatArg& a, double& d) {
  switch (a.kind) {
    case kelFormatArg::REAL:
      d = a.value.d;
      return true;
    case kelFormatArg::SIGNED:
      d = static_cast<double>(a.value.i);
      return true;
    case kelFormatArg::UNSIGNED:
      d = static_cast<double>(a.value.u);
      return true;
    default:
      return false;
  }
}

// Digits of |d| in fixed ('f') or exponent ('e') notation with `precision`
// digits after the point, exactly as printf prints them.
std::string RealDigits(double d, char style, int precision) {
  // The spare 400 characters cover the 309 integer digits of the largest double in fixed notation,
  // plus the point or an exponent.
  std::string text(static_cast<size_t>(precision) + 400, '\0');
  const auto format = style == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
  const auto r = std::to_chars(text.data(), text.data() + text.size(), d, format, precision);
  text.resize(static_cast<size_t>(r.ptr - text.data()));
  return text;
}

// An exponent survives the cut: 1.50000e+10 becomes 1.5e+10, and 100.000 becomes 100. Text without
// a point is left alone, so the zeros of 100000 stay.
void StripTrailingZeros(std::string& s) {
  const size_t point = s.find('.');
  if (point == std::string::npos) return;
  const size_t exponent = s.find('e');
  const size_t end = exponent == std::string::npos ? s.size() : exponent;
  size_t cut = end;
  while (cut > point + 1 && s[cut - 1] == '0') --cut;
  if (cut == point + 1) --cut;  // no digits left after the point: drop it too
  s.erase(cut, end - cut);
}

// %g with printf's default precision of 6.
bool FormatReal(Sink& out, const Directive& dir, const kelFormatArg& a) {
  double d;
  if (!RealOf(a, d)) return false;
  // The sign bit is tested instead of d < 0 so that negative zero prints as -0.
  const std::string head = std::signbit(d) ? "-" : "";
  d = std::fabs(d);
  std::string body;
  if (!std::isfinite(d)) {
    body = std::isnan(d) ? "nan" : "inf";
  } else {
    // The exponent X of the %e form with P - 1 digits decides the style.
    constexpr int precision = 6;
    const std::string e = RealDigits(d, 'e', precision - 1);
    const int exponent = std::atoi(e.c_str() + e.find('e') + 1);
    // The exponent is read after rounding to six digits: 999999.7 becomes 1.00000e+06, so X is 6
    // and the result is 1e+06. For 0.0001234, X is -4, which asks for 5 + 4 = 9 decimals:
    // 0.000123400, stripped to 0.0001234.
    body = exponent < precision && exponent >= -4 ? RealDigits(d, 'f', precision - 1 - exponent) : e;
    StripTrailingZeros(body);
  }
  // Infinity and NaN are padded with spaces even under the zero flag.
  Emit(out, dir, head, body, dir.zero && std::isfinite(d));
  return true;
}

// The zero flag has no effect on text, and text longer than the width is not cut.
bool FormatString(Sink& out, const Directive& dir, const kelFormatArg& a) {
  if (a.kind != kelFormatArg::TEXT) return false;
  const char16_t* s = a.value.s ? a.value.s : u"(null)";
  int64_t n = 0;
  while (s[n]) ++n;
  if (dir.width > n) out.Repeat(u' ', static_cast<int>(dir.width - n));
  for (int64_t i = 0; i < n && !out.overflowed; ++i) out.Put(s[i]);
  return true;
}

// Runs the whole format into `out`; false when it is invalid or an argument is
// missing or of the wrong kind.
bool Format(Sink& out, const char16_t* format, const kelFormatArg* args, int count) {
  if (!format) return false;
  int next = 0;
  // Each pass ends with p on the last unit it used, so the loop's own increment moves to the next
  // one.
  for (const char16_t* p = format; *p && !out.overflowed; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.Put(u'%');
      continue;
    }
    Directive dir;
    // Only a leading 0 is a flag; later zeros belong to the width. %08X sets zero and a width of
    // 8, %10d a width of 10.
    if (*p == u'0') {
      dir.zero = true;
      ++p;
    }
    for (; IsDigit(*p); ++p) {
      // Checked before multiplying so the width cannot overflow: the bound is 214748363, and
      // 214748363 * 10 + 9 still fits an int.
      if (dir.width > (std::numeric_limits<int>::max() - 9) / 10) return false;
      dir.width = dir.width * 10 + (*p - u'0');
    }
    // Length modifiers say nothing the argument's own type does not.
    while (*p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't') ++p;
    dir.conversion = *p;
    // A format that ends inside a directive has to leave here, since the loop's increment would
    // step past the terminator.
    if (!dir.conversion) return false;
    // Too few arguments fail the format; surplus ones are ignored.
    if (next >= count) return false;
    const kelFormatArg& a = args[next++];
    bool ok;
    switch (dir.conversion) {
      case u'd':
      case u'X':
        ok = FormatInteger(out, dir, a);
        break;
      case u'g':
        ok = FormatReal(out, dir, a);
        break;
      case u's':
        ok = FormatString(out, dir, a);
        break;
      default:
        ok = false;
    }
    if (!ok) return false;
  }
  return !out.overflowed;
}

// ---------------------------------------------------------------------------
// Scanning

template <class Char>
unsigned Unit(Char c) {
  // Plain char may be signed. Going through the unsigned type first makes byte 0xE9 read as 233
  // instead of a huge value.
  return static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c));
}

bool IsSpaceUnit(unsigned u) { return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r'; }

int DigitValue(unsigned u) {
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
  // Above both bases in use, so comparing the result with the base is the whole digit test, and
  // the terminator fails it too.
  return 99;
}

// The text being scanned and the position reached in it.
template <class Char>
class Input {
public:
  Input(const Char* text) : text(text) {}

  unsigned Peek() const { return Unit(text[pos]); }
  // Checks every unit on the way, so a look-ahead beyond the end gives 0 without reading past the
  // terminator.
  unsigned PeekAt(int ahead) const {
    for (int i = 0; i < ahead; ++i)
      if (!text[pos + i]) return 0;
    return Unit(text[pos + ahead]);
  }
  // Stays on the terminator once it is reached, so further calls keep returning 0.
  unsigned Take() {
    const unsigned u = Peek();
    if (u) ++pos;
    return u;
  }
  bool AtEnd() const { return Unit(text[pos]) == 0; }
  void SkipSpace() {
    while (IsSpaceUnit(Unit(text[pos]))) ++pos;
  }

  const Char* text;
  size_t pos = 0;
};

// Setting bit 0x20 folds ASCII capitals to small letters, so `word` must be given in lower case.
bool MatchWordNoCase(unsigned (&units)[9], int have, const char* word) {
  for (int i = 0; word[i]; ++i)
    if (i >= have || (units[i] | 0x20) != static_cast<unsigned>(word[i])) return false;
  return true;
}

// Reads the longest prefix that forms a number as strtod reads it; `text` gets its
// ASCII form. False when no number starts here.
template <class Char>
bool ReadReal(Input<Char>& in, std::string& text) {
  if (in.Peek() == '+' || in.Peek() == '-') text.push_back(static_cast<char>(in.Take()));
  // inf, infinity, nan, nan(chars)
  unsigned look[9] = {};
  // Eight units are enough for infinity, the longest word tested.
  int have = 0;
  while (have < 8 && (look[have] = in.PeekAt(have)) != 0) ++have;
  if (MatchWordNoCase(look, have, "infinity") || MatchWordNoCase(look, have, "inf")) {
    // The long form counts only when complete: infinit yields inf and leaves init in the input.
    const int n = MatchWordNoCase(look, have, "infinity") ? 8 : 3;
    for (int i = 0; i < n; ++i) text.push_back(static_cast<char>(in.Take()));
    return true;
  }
  if (MatchWordNoCase(look, have, "nan")) {
    for (int i = 0; i < 3; ++i) text.push_back(static_cast<char>(in.Take()));
    // An optional "(n-char-sequence)" is taken only when it is closed.
    if (in.Peek() == '(') {
      // The look-ahead consumes nothing until the closing parenthesis is seen, so nan(ab yields
      // nan and leaves (ab.
      int k = 1;
      unsigned u;
      while ((u = in.PeekAt(k)) != 0 && ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                         u == '_'))
        ++k;
      if (in.PeekAt(k) == ')')
        for (int i = 0; i <= k; ++i) text.push_back(static_cast<char>(in.Take()));
    }
    return true;
  }
  // The prefix counts only when a hexadecimal digit follows, directly or after a point. Otherwise
  // 0xg is read as 0 and xg is left.
  const bool hex = in.Peek() == '0' && (in.PeekAt(1) | 0x20) == 'x' &&
                   (DigitValue(in.PeekAt(2)) < 16 || (in.PeekAt(2) == '.' && DigitValue(in.PeekAt(3)) < 16));
  const int base = hex ? 16 : 10;
  if (hex) {
    text.push_back(static_cast<char>(in.Take()));
    text.push_back(static_cast<char>(in.Take()));
  }
  int digits = 0;
  while (DigitValue(in.Peek()) < base) {
    text.push_back(static_cast<char>(in.Take()));
    ++digits;
  }
  // A point needs a digit on at least one side: 5. and .5 are numbers, a lone point is not.
  if (in.Peek() == '.' && (digits > 0 || DigitValue(in.PeekAt(1)) < base)) {
    text.push_back(static_cast<char>(in.Take()));
    while (DigitValue(in.Peek()) < base) {
      text.push_back(static_cast<char>(in.Take()));
      ++digits;
    }
  }
  // A sign already taken is not put back; the caller ends the scan at this failure.
  if (digits == 0) return false;
  const unsigned mark = hex ? 'p' : 'e';
  // The mark and its sign are taken only if a decimal digit follows, so 12em gives 12 and leaves
  // em. Here k is the length of the mark with its sign.
  if ((in.Peek() | 0x20) == mark) {
    int k = 1;
    if (in.PeekAt(1) == '+' || in.PeekAt(1) == '-') k = 2;
    if (DigitValue(in.PeekAt(k)) < 10) {
      for (int i = 0; i < k; ++i) text.push_back(static_cast<char>(in.Take()));
      while (DigitValue(in.Peek()) < 10) text.push_back(static_cast<char>(in.Take()));
    }
  }
  return true;
}

// Keeps the decimal point a '.' whatever locale the process has set. The object is created on
// first use and kept for later calls.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Reads a decimal integer as strtol reads it; the magnitude saturates at
// UINT64_MAX. False when no digit could be read.
template <class Char>
bool ReadInteger(Input<Char>& in, bool& negative, uint64_t& magnitude) {
  negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') negative = in.Take() == '-';
  magnitude = 0;
  // A flag is needed because a later digit may seem to fit again: after 1844674407370955161 a 6 is
  // too much, but a following 5 would pass the test. The remaining digits are still consumed.
  bool saturated = false;
  int digits = 0;
  int v;
  while ((v = DigitValue(in.Peek())) < 10) {
    in.Take();
    ++digits;
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(v)) / 10)
      saturated = true;
    else
      magnitude = magnitude * 10 + static_cast<uint64_t>(v);
  }
  if (saturated) magnitude = UINT64_MAX;
  return digits > 0;
}

// The minimum's magnitude is one above the maximum, so -2147483648 into an int takes the
// saturating branch, which gives that very value. The negation therefore only sees magnitudes that
// S can hold.
template <class S>
void StoreSigned(void* p, bool negative, uint64_t magnitude) {
  constexpr uint64_t maxValue = static_cast<uint64_t>(std::numeric_limits<S>::max());
  S value;
  if (negative)
    value = magnitude > maxValue ? std::numeric_limits<S>::min() : static_cast<S>(-static_cast<S>(magnitude));
  else
    value = magnitude > maxValue ? std::numeric_limits<S>::max() : static_cast<S>(magnitude);
  *static_cast<S*>(p) = value;
}

// A minus sign wraps as in strtoul: -1 into unsigned gives 4294967295. A magnitude out of range
// gives the maximum with either sign.
template <class U>
void StoreUnsigned(void* p, bool negative, uint64_t magnitude) {
  constexpr uint64_t maxValue = std::numeric_limits<U>::max();
  U value = magnitude > maxValue ? std::numeric_limits<U>::max() : static_cast<U>(magnitude);
  if (negative && magnitude <= maxValue) value = static_cast<U>(0 - value);
  *static_cast<U*>(p) = value;
}

// The kind recovers the type behind the void pointer, so the write has the target's exact width.
// Non-integer kinds fail with nothing written.
bool StoreInteger(const kelScanTarget& t, bool negative, uint64_t magnitude) {
  switch (t.kind) {
    case kelScanTarget::INT:
      StoreSigned<int>(t.pointer, negative, magnitude);
      return true;
    case kelScanTarget::LONG:
      StoreSigned<long>(t.pointer, negative, magnitude);
      return true;
    case kelScanTarget::LLONG:
      StoreSigned<long long>(t.pointer, negative, magnitude);
      return true;
    case kelScanTarget::UINT:
      StoreUnsigned<unsigned>(t.pointer, negative, magnitude);
      return true;
    case kelScanTarget::ULONG:
      StoreUnsigned<unsigned long>(t.pointer, negative, magnitude);
      return true;
    case kelScanTarget::ULLONG:
      StoreUnsigned<unsigned long long>(t.pointer, negative, magnitude);
      return true;
    default:
      return false;
  }
}

template <class Char>
int Scan(const Char* text, const Char* format, const kelScanTarget* targets, int count, bool numbersOnly,
         kelScanTarget::Kind bufferKind) {
  if (!text || !format) return 0;
  Input<Char> in(text);
  int stored = 0;
  int next = 0;
  for (const Char* f = format; *f;) {
    const unsigned fu = Unit(*f);
    if (IsSpaceUnit(fu)) {
      while (IsSpaceUnit(Unit(*f))) ++f;
      in.SkipSpace();
      continue;
    }
    if (fu != '%') {
      // Literals do not skip white space in the input: 12 x5 against %dx%d stores only the first
      // field.
      if (in.Peek() != fu) return stored;
      in.Take();
      ++f;
      continue;
    }
    ++f;
    // Length modifiers say nothing the target's own type does not.
    while (Unit(*f) == 'h' || Unit(*f) == 'l' || Unit(*f) == 'L' || Unit(*f) == 'z' || Unit(*f) == 'j' ||
           Unit(*f) == 't')
      ++f;
    const unsigned conversion = Unit(*f);
    // Any other conversion ends the scan, including %% and a % at the end of the format.
    if (conversion != 'd' && conversion != 'g' && conversion != 's') return stored;
    ++f;
    if (conversion == 's' && numbersOnly) return stored;
    if (next >= count) return stored;
    const kelScanTarget& target = targets[next++];
    in.SkipSpace();
    if (in.AtEnd()) return stored;
    if (conversion == 'd') {
      bool negative;
      uint64_t magnitude;
      if (!ReadInteger(in, negative, magnitude) || !StoreInteger(target, negative, magnitude)) return stored;
    } else if (conversion == 'g') {
      std::string number;
      if (!ReadReal(in, number)) return stored;
      // Each type has its own conversion, so a float is rounded once from the text and not a
      // second time from a double.
      if (target.kind == kelScanTarget::FLOAT)
        *static_cast<float*>(target.pointer) = strtof_l(number.c_str(), nullptr, CLocale());
      else if (target.kind == kelScanTarget::DOUBLE)
        *static_cast<double*>(target.pointer) = strtod_l(number.c_str(), nullptr, CLocale());
      else
        return stored;
    } else {
      // One word, up to white space; a word the buffer cannot hold with its
      // terminator fails the field and leaves the buffer empty.
      if (target.kind != bufferKind || !target.pointer || target.size < 1) return stored;
      // The kind was checked against bufferKind, which the entry points pair with Char, so this
      // cast matches the real buffer type.
      Char* buffer = static_cast<Char*>(target.pointer);
      int n = 0;
      while (in.Peek() && !IsSpaceUnit(in.Peek())) {
        // One unit is kept for the terminator: a size of 4 holds abc, and a fourth unit fails the
        // field.
        if (n + 1 >= target.size) {
          buffer[0] = 0;
          return stored;
        }
        buffer[n++] = static_cast<Char>(in.Take());
      }
      buffer[n] = 0;
    }
    ++stored;
  }
  return stored;
}

}  // namespace

int kelFormatTextList(char16_t* buffer, int n, const char16_t* format, const kelFormatArg* args, int count) {
  if (!buffer || n < 0) return -1;
  Sink out(buffer, n);
  if (!Format(out, format, args, count)) return -1;
  // An exact fit is a success without a terminator, so callers that need one must allow a unit
  // more than the text. With n = 0, an empty output returns 0 and writes nothing.
  if (out.total > n) return -1;
  if (out.total < n) buffer[out.total] = 0;
  return static_cast<int>(out.total);
}

int kelFormatLengthList(const char16_t* format, const kelFormatArg* args, int count) {
  // With no buffer the sink only counts, so the result matches what the writing call would produce
  // for the same arguments.
  Sink out(nullptr, 0);
  if (!Format(out, format, args, count)) return -1;
  return static_cast<int>(out.total);
}

int kelScanTextList(const char16_t* text, const char16_t* format, const kelScanTarget* targets, int count,
                    bool numbersOnly) {
  return Scan(text, format, targets, count, numbersOnly, kelScanTarget::WIDE_BUFFER);
}

int kelScanBytesList(const char* text, const char* format, const kelScanTarget* targets, int count) {
  return Scan(text, format, targets, count, false, kelScanTarget::BYTE_BUFFER);
}
