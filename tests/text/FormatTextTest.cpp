/*
 * Checks the UTF-16 formatter FormatText and its counting partner FormatTextLength against fixed
 * strings and against the C library's snprintf. Most successful conversions go through Fmt, which
 * runs both functions and requires equal counts. The tests of buffer limits and invalid formats
 * call FormatText directly, because there the return value and the untouched buffer units matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "foundation/kelString.h"
#include "foundation/kelText.h"

namespace {

// Widens each char to one UTF-16 unit without decoding, so it is right only for ASCII, which is
// all that the formats and snprintf results here contain.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Formats into a roomy buffer; also checks that the counting function agrees.
template <class... A>
std::u16string Fmt(const char16_t* format, const A&... args) {
  char16_t buffer[1024];
  const int n = FormatText(buffer, 1024, format, args...);
  EXPECT_EQ(n, FormatTextLength(format, args...)) << "length of " << std::string(format, format + 1);
  // A failure becomes a visible text, so the comparison in the caller fails with a readable
  // message and a negative count is never used as a length.
  if (n < 0) return u"<failed>";
  // Uses the returned count and not a terminator, so the result also shows whether the count is
  // right.
  return std::u16string(buffer, static_cast<size_t>(n));
}

TEST(FormatText, ConversionsTheSystemUses) {
  kelString name(u"texture.png");
  const char16_t* wide = u"plug\u00e9";
  EXPECT_EQ(Fmt(u"[demo] Unable to load plugin: '%s'", wide), u"[demo] Unable to load plugin: 'plug\u00e9'");
  EXPECT_EQ(Fmt(u"'%s'", name), u"'texture.png'");
  EXPECT_EQ(Fmt(u"%d", -1), u"-1");
  EXPECT_EQ(Fmt(u"%08X", 0x8876086Cu), u"8876086C");
  // The 8 is a minimum width filled with zeros; a value that needs all eight digits, as in the
  // line before, is left as it is.
  EXPECT_EQ(Fmt(u"%08X", 5), u"00000005");
  EXPECT_EQ(Fmt(u"%04d", 7), u"0007");
  EXPECT_EQ(Fmt(u"%03d", 42), u"042");
  // The sign counts towards the width: "-04" is three units, not a minus and three digits.
  EXPECT_EQ(Fmt(u"%03d", -4), u"-04");
  EXPECT_EQ(Fmt(u"%dx%d", 1280, 720), u"1280x720");
  EXPECT_EQ(Fmt(u"%d/%d", 3, 10), u"3/10");
  EXPECT_EQ(Fmt(u"%d * %d", 1920, 1080), u"1920 * 1080");
  EXPECT_EQ(Fmt(u"%g", 0.5f), u"0.5");
  EXPECT_EQ(Fmt(u"100%%"), u"100%");
  // The cast gives the null a text pointer type, so it is taken as a missing string.
  EXPECT_EQ(Fmt(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
}

TEST(FormatText, IntegerWidthsFollowTheArgumentType) {
  EXPECT_EQ(Fmt(u"%X", -1), u"FFFFFFFF");
  // 4294967295 has all 32 bits set, which read as a signed 32-bit number is -1. The 64-bit
  // argument in the next check keeps its full width.
  EXPECT_EQ(Fmt(u"%d", 4294967295u), u"-1");
  EXPECT_EQ(Fmt(u"%d", INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(Fmt(u"%d", INT32_MIN), u"-2147483648");
  // Numbers cross between integer and real conversions by value.
  EXPECT_EQ(Fmt(u"%d", 2.9), u"2");
  EXPECT_EQ(Fmt(u"%g", 3), u"3");
}

TEST(FormatText, IntegersMatchCPrintf) {
  const char* formats[] = {"%d", "%5d", "%05d", "%X", "%08X"};
  // Covers zero, both signs, the ends of the 32-bit range, and a number wider than the field of 5,
  // which must not be cut.
  const int values[] = {0, 1, -1, 7, -42, 255, 100000, INT32_MAX, INT32_MIN, static_cast<int>(0x8876086Cu)};
  for (const char* f : formats) {
    const std::u16string wide = Ascii(f);
    for (int v : values) {
      char expected[128];
      std::snprintf(expected, sizeof expected, f, v);
      EXPECT_EQ(Fmt(wide.c_str(), v), Ascii(expected)) << f << " with " << v;
    }
  }
}

TEST(FormatText, RealsMatchCPrintf) {
  const char* formats[] = {"%g", "%12g", "%012g"};
  // Aimed at the turns of %g: signed zero, the switch to exponents (100000 stays, 1000000 becomes
  // 1e+06; 1e-4 stays 0.0001, 1e-5 becomes 1e-05), rounding that carries (9.9999999 gives 10), the
  // smallest and largest doubles, infinities and NaN.
  const double values[] = {0.0,     -0.0,   0.5,     1.0,       -1.5,     3.14159265358979, 100000.0, 1000000.0,
                           1e-4,    1e-5,   0.0001234, 123456789.0, 1e100,  -2.5e-300,       9.9999999, 0.99999995,
                           1.5e15, 5e-324, 1.7976931348623157e308, 2.5, 0.125, 1234.5678,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const char* f : formats) {
    const std::u16string wide = Ascii(f);
    for (double v : values) {
      char expected[512];
      std::snprintf(expected, sizeof expected, f, v);
      EXPECT_EQ(Fmt(wide.c_str(), v), Ascii(expected)) << f << " with " << v;
    }
  }
  // Single-precision values are widened to double first, as printf does.
  char expected[64];
  std::snprintf(expected, sizeof expected, "%g", static_cast<double>(1.1f));
  EXPECT_EQ(Fmt(u"%g", 1.1f), Ascii(expected));
}

TEST(FormatText, ResultRulesAtTheBufferLimit) {
  struct Case {
    const char16_t* text;
    int limit;
    int result;
    const char16_t* written;  // the first units of the buffer afterwards
    bool terminated;
  } cases[] = {
      {u"abc", 5, 3, u"abc", true},      // fits with room: terminated
      {u"abcde", 5, 5, u"abcde", false},  // fills exactly: no terminator
      {u"abcdef", 5, -1, u"abcde", false},  // too long: cut, -1
      {u"", 0, 0, u"", false},           // nothing to write into nothing
      {u"a", 0, -1, u"", false},
  };
  for (const Case& c : cases) {
    char16_t buffer[8];
    // The '#' marks units that were not written, so a missing terminator and a write past the
    // limit can both be seen.
    for (char16_t& u : buffer) u = u'#';
    EXPECT_EQ(FormatText(buffer, c.limit, u"%s", c.text), c.result) << c.limit;
    const std::u16string written(c.written);
    EXPECT_EQ(std::u16string(buffer, written.size()), written);
    // For "abc" with limit 5, unit 3 must be the terminator. For "abcde" the unit checked is 5,
    // just past the limit, and must still be '#'.
    EXPECT_EQ(buffer[written.size()], c.terminated ? u'\0' : u'#') << "unit after the output, limit " << c.limit;
    EXPECT_EQ(buffer[c.limit + 1], u'#') << "nothing past the limit";
  }
}

// An invalid format gives -1, the same result as text that does not fit, so callers cannot tell
// the two apart by the value.
TEST(FormatText, InvalidFormatsFail) {
  char16_t buffer[32];
  EXPECT_EQ(FormatText(buffer, 32, u"%d"), -1);                  // missing argument
  EXPECT_EQ(FormatText(buffer, 32, u"%s", 5), -1);               // number for text
  EXPECT_EQ(FormatText(buffer, 32, u"%d", u"text"), -1);         // text for a number
  EXPECT_EQ(FormatText(buffer, 32, u"%g", kelString(u"x")), -1);
  EXPECT_EQ(FormatText(buffer, 32, u"%q", 1), -1);               // unknown conversion
  EXPECT_EQ(FormatText(buffer, 32, u"50%"), -1);                 // lone '%' at the end
  EXPECT_EQ(FormatText(nullptr, 32, u"x"), -1);
  EXPECT_EQ(FormatTextLength(u"%s", 1), -1);
  // Extra arguments are ignored, as in C.
  EXPECT_EQ(FormatText(buffer, 32, u"%d", 1, 2), 1);
}

TEST(FormatTextLength, CountsWithoutWriting) {
  EXPECT_EQ(FormatTextLength(u""), 0);
  // 35 units of text up to and including the space, plus 8 hex digits, make 43.
  EXPECT_EQ(FormatTextLength(u"[display] Unable to create device: %08X", 0x8876086Cu), 43);
  EXPECT_EQ(FormatTextLength(u"%s", kelString(u"\U0001F600")), 2);  // UTF-16 units, not characters
  // 9999 padding units and one digit, far more than Fmt's buffer holds, so the counting function
  // is called directly.
  EXPECT_EQ(FormatTextLength(u"%10000d", 1), 10000);
}

}  // namespace
