/*
 * Exercises the scanf-like functions ScanText and ScanTextNumbers on UTF-16 text and ScanBytes on
 * bytes. The first test takes C's sscanf as the reference; the others state the expected counts
 * and values themselves. Targets mostly start from a marker value, so a test can tell a stored
 * field from one the scan left alone. The later tests cover what plain sscanf does not promise:
 * saturation, bounded text targets and a stop at a target of the wrong type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/kelText.h"

namespace {

// Widens each char by value, which gives the right UTF-16 only for ASCII input.
std::u16string AsciiUnits(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Wide and narrow scanning of %d and %g agree with C's sscanf on the same text.
TEST(ScanText, NumbersMatchCScanf) {
  const char* inputs[] = {"12",    " 12abc", "-5",     "+7",    "\t\n 3",  "007",      "0x1A",   "2147483647",
                          "1.5",   "-.5e-1", "1e3",    "1e",    "1e+",     "1.5em",    ".5",     "5.",
                          "inf",   "-Infinity", "nan", "0x1p4", "1e400",   "1e-400",   "3.14159", "123456789012",
                          "  -0",  "9."};
  for (const char* in : inputs) {
    const std::u16string wide = AsciiUnits(in);
    // All three start at the same 99, so when nothing converts, as with ".5" under %d, the
    // comparisons below show that the scans left their targets alone as C does.
    int cInt = 99, wideInt = 99, byteInt = 99;
    const int cIntResult = std::sscanf(in, "%d", &cInt);
    if (std::strcmp(in, "123456789012") != 0) {  // out of range: C leaves it undefined
      EXPECT_EQ(ScanText(wide.c_str(), u"%d", &wideInt), cIntResult) << in;
      EXPECT_EQ(ScanBytes(in, "%d", &byteInt), cIntResult) << in;
      EXPECT_EQ(wideInt, cInt) << in;
      EXPECT_EQ(byteInt, cInt) << in;
    }
    float cFloat = 99, wideFloat = 99;
    double cDouble = 99, byteDouble = 99;
    const int cFloatResult = std::sscanf(in, "%g", &cFloat);
    std::sscanf(in, "%lg", &cDouble);
    EXPECT_EQ(ScanTextNumbers(wide.c_str(), u"%g", &wideFloat), cFloatResult) << in;
    EXPECT_EQ(ScanBytes(in, "%lg", &byteDouble), cFloatResult) << in;
    // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct "nan" result.
    if (std::isnan(cFloat)) {
      EXPECT_TRUE(std::isnan(wideFloat)) << in;
      EXPECT_TRUE(std::isnan(byteDouble)) << in;
    } else {
      EXPECT_EQ(wideFloat, cFloat) << in;
      EXPECT_EQ(byteDouble, cDouble) << in;
    }
  }
}

TEST(ScanText, ResultCountsStoredFieldsAndUnscannedTargetsKeepTheirValue) {
  struct Case {
    const char16_t* text;
    int result, width, height;
  } cases[] = {
      {u"1280x720", 2, 1280, 720},
      {u" 800 x600", 1, 800, -1},  // "x" must follow the digits directly
      {u"800", 1, 800, -1},
      {u"800x", 1, 800, -1},
      {u"x600", 0, -1, -1},
      {u"", 0, -1, -1},
      {u"   ", 0, -1, -1},
      {u"-3x+4", 2, -3, 4},
  };
  for (const Case& c : cases) {
    // Neither start value occurs as an expected result of a conversion: "800x" must give count 1,
    // width 800 and a height still at -1.
    int width = -1, height = -1;
    EXPECT_EQ(ScanText(c.text, u"%dx%d", &width, &height), c.result) << std::string(c.text, c.text + 3);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  int a = 0, b = 0;
  EXPECT_EQ(ScanText(u"3/10", u"%d/%d", &a, &b), 2);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(ScanText(u"3 / 10", u"%d / %d", &a, &b), 2);  // format white space matches any run
}

TEST(ScanText, IntegersOutOfRangeSaturate) {
  int i = 0;
  long long ll = 0;
  // The value is past 2147483647, so the target is clamped to the limit on the side of its sign.
  ScanText(u"99999999999", u"%d", &i);
  EXPECT_EQ(i, INT32_MAX);
  ScanText(u"-99999999999", u"%d", &i);
  EXPECT_EQ(i, INT32_MIN);
  ScanText(u"99999999999999999999999", u"%lld", &ll);
  EXPECT_EQ(ll, INT64_MAX);
}

TEST(ScanText, TextTargetsNeverOverflow) {
  char16_t word[16];
  int n = 0;
  EXPECT_EQ(ScanText(u"  name 5", u"%s %d", word, &n), 2);
  EXPECT_EQ(std::u16string(word), u"name");

  // The numbers-only variant refuses text conversions.
  float f = 1;
  EXPECT_EQ(ScanTextNumbers(u"2.5 x", u"%g %s", &f, &n), 1);
  EXPECT_EQ(f, 2.5f);
}

// Archive directory lines: "%s %d %d %d" into a 260-byte name.
TEST(ScanBytes, DirectoryLineIntoBoundedName) {
  struct Guarded {
    char name[260];
    char guard[8];
  };
  struct Case {
    // A name needs one byte for its terminator: 259 characters fill the 260 bytes exactly, and 260
    // no longer fit.
    int nameLength;
    int result;
  } cases[] = {{1, 4}, {259, 4}, {260, 0}, {1000, 0}};
  for (const Case& c : cases) {
    const std::string line = std::string(static_cast<size_t>(c.nameLength), 'n') + " 12 34 56\n";
    Guarded g;
    // The fill makes an overrun visible, since even a lone terminator written past name would
    // change guard[0].
    std::memset(&g, '#', sizeof g);
    int offset = -1, packed = -1, size = -1;
    EXPECT_EQ(ScanBytes(line.c_str(), "%s %d %d %d", g.name, &offset, &packed, &size), c.result) << c.nameLength;
    EXPECT_EQ(std::string(g.guard, 8), "########") << c.nameLength;
    if (c.result == 4) {
      EXPECT_EQ(std::strlen(g.name), static_cast<size_t>(c.nameLength));
      EXPECT_EQ(size, 56);
    } else {
      // A name that does not fit ends up as an empty string, not a truncated one, and the scan
      // stops before the numbers.
      EXPECT_EQ(g.name[0], '\0');
      EXPECT_EQ(offset, -1);
    }
  }
  // A buffer given by pointer and size is bounded the same way.
  char bytes[12];
  std::memset(bytes, '#', sizeof bytes);
  // Eight letters and the terminator need nine bytes, one more than the stated size; bytes[8] is
  // the first byte outside it. Seven letters fit exactly.
  EXPECT_EQ(ScanBytes("abcdefgh", "%s", kelScanBuffer(bytes, 8)), 0);
  EXPECT_EQ(bytes[8], '#');
  EXPECT_EQ(ScanBytes("abcdefg", "%s", kelScanBuffer(bytes, 8)), 1);
  EXPECT_STREQ(bytes, "abcdefg");
  // UTF-8 names are plain bytes here.
  char name[260];
  int a, b, c;
  EXPECT_EQ(ScanBytes("caf\xc3\xa9.png 1 2 3", "%s %d %d %d", name, &a, &b, &c), 4);
  EXPECT_STREQ(name, "caf\xc3\xa9.png");
}

TEST(ScanText, MismatchedTargetStopsTheScan) {
  char16_t word[8];
  float f = 7;
  EXPECT_EQ(ScanText(u"12", u"%d", &f), 0);  // integer conversion into a float
  EXPECT_EQ(f, 7);
  int n = 3;
  // The first field is stored before the scan finds no target for the second, so it counts.
  EXPECT_EQ(ScanText(u"5 6", u"%d %d", &n), 1);  // fewer targets than conversions
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ScanBytes("x", "%s", kelScanBuffer(word, 8)), 0);  // wide buffer for byte text
}

}  // namespace
