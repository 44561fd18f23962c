/*
 * Pins down the behaviour of the string, dictionary, array and UTF-8 conversions that other code
 * can build on: exact hash values, buffer ownership, capacities after growth, entry order and the
 * treatment of malformed text. The tests share no state except the static counters of CookieProbe,
 * which one test uses. Strings also serve as dictionary keys here, so their equality and hashes
 * matter to the dictionary tests too. Capacities are checked as exact numbers, so a change to the
 * growth rule has to be matched here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/kelArray.h"
#include "foundation/kelDictionary.h"
#include "foundation/kelString.h"
#include "foundation/kelUTF8.h"

namespace {

using namespace std::string_literals;

// Copies by length rather than up to the terminator, so a zero unit inside the text takes part in
// the comparison.
std::u16string Str(const kelString& s) { return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength())); }

TEST(kelString, EmptyTextAndHashes) {
  const kelString empty;
  EXPECT_EQ(empty.GetLength(), 0);
  ASSERT_NE(empty.GetText(), nullptr);
  EXPECT_EQ(empty.GetText()[0], u'\0');
  EXPECT_EQ(empty.GetHash(), 0xCBF29CE484222325ull);
  // A null pointer gives the same hash as the empty string.
  EXPECT_EQ(kelString(static_cast<const char16_t*>(nullptr)).GetHash(), 0xCBF29CE484222325ull);
  EXPECT_EQ(kelString(u"a").GetHash(), 0xAF63BD4C8601B7BEull);
  EXPECT_EQ(kelString(u"abc").GetHash(), 0xD8DCCA186BAFADCBull);
  // This differs from the hash of u"a" only in its low bits, by 0x20CD, which is 0x20AC XOR
  // 0x0061. The whole 16-bit unit is thus mixed in at once and last, not byte by byte.
  EXPECT_EQ(kelString(u"\u20AC").GetHash(), 0xAF63BD4C86019773ull);
}

TEST(kelString, EveryChangeKeepsTheHashCurrent) {
  kelString s(u"ab");
  s += kelString(u"c");
  EXPECT_EQ(Str(s), u"abc");
  EXPECT_EQ(s.GetHash(), 0xD8DCCA186BAFADCBull);
  kelString copy(s);
  EXPECT_NE(copy.GetText(), s.GetText());  // deep copy
  EXPECT_EQ(copy, s);
  copy.GetBuffer()[0] = u'x';
  // Text written through GetBuffer is followed by UpdateHash before the string is compared, so
  // that the hash matches the new text.
  copy.UpdateHash();
  EXPECT_NE(copy, s);
  EXPECT_EQ(Str(s), u"abc");
  s = s;  // self-assignment keeps the text
  EXPECT_EQ(Str(s), u"abc");
  // A count of -1 reads up to the terminating zero.
  s.FromUTF8("a", -1);
  EXPECT_EQ(s.GetHash(), 0xAF63BD4C8601B7BEull);
}

TEST(kelString, Trim) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"  a  ", u"a"}, {u"a", u"a"},       {u"   ", u""},        {u"a b", u"a b"},
      {u"", u""},       {u"\t\n\v\f\rx\r\n", u"x"}, {u"\u00a0x\u3000", u"\u00a0x\u3000"},  // only ASCII white space
  };
  for (const Case& c : cases) {
    kelString s(c.in);
    s.Trim();
    EXPECT_EQ(Str(s), c.out);
    EXPECT_EQ(s, kelString(c.out));  // hash recomputed
    // Trimming at the end must move the terminator as well, or GetText would show the old tail.
    EXPECT_EQ(s.GetText()[s.GetLength()], u'\0');
  }
}

TEST(kelString, EqualityIsExact) {
  EXPECT_NE(kelString(u"Texture"), kelString(u"texture"));
  EXPECT_NE(kelString(u"name "), kelString(u"name"));
  EXPECT_EQ(kelString(u"name"), kelString(u"name"));
  // Same length, both compared unit by unit.
  EXPECT_NE(kelString(u"ab"), kelString(u"ba"));
  kelDictionary<kelString, int> d;
  d.Set(kelString(u"Key"), 1);
  EXPECT_FALSE(d.Contains(kelString(u"key")));
  EXPECT_FALSE(d.Contains(kelString(u"Key ")));
  EXPECT_TRUE(d.Contains(kelString(u"Key")));
}

// One U+FFFD replaces each byte that cannot take part in a sequence, but a valid beginning that is
// cut short gives one in total. So C0 AF becomes two and ED A0 80 three, while E2 82 before an x
// becomes one and the x survives.
TEST(kelString, FromUTF8) {
  struct Case {
    const char* bytes;
    int count;
    // Built with the s suffix, so the expected text keeps its length even with a zero inside, as
    // in the a\0b case.
    std::u16string text;
  } cases[] = {
      {"plain", -1, u"plain"s},
      {"caf\xc3\xa9", -1, u"caf\u00e9"s},
      {"\xe2\x82\xac", -1, u"\u20AC"s},
      {"\xf0\x9f\x98\x80", -1, u"\U0001F600"s},  // a surrogate pair
      {"abcdef", 3, u"abc"s},
      {"a\0b", 3, u"a\0b"s},  // an explicit count reads past zero bytes
      {"\xff", -1, u"\uFFFD"s},
      {"a\x80z", -1, u"a\uFFFDz"s},
      {"\xc3", -1, u"\uFFFD"s},                      // cut short
      {"\xc0\xaf", -1, u"\uFFFD\uFFFD"s},            // overlong
      {"\xed\xa0\x80", -1, u"\uFFFD\uFFFD\uFFFD"s},  // encoded surrogate
      {"\xe2\x82x", -1, u"\uFFFDx"s},
      {"", -1, u""s},
      // Longer than eight bytes: ASCII runs are read in blocks, up to what follows them.
      {"textures\\caf\xc3\xa9_logo.png", -1, u"textures\\caf\u00e9_logo.png"s},
      {"abcdefgh\xffijklmnop\xe2\x82\xac", -1, u"abcdefgh\uFFFDijklmnop\u20AC"s},
      {"abcdefghijklmnop", 12, u"abcdefghijkl"s},
  };
  for (const Case& c : cases) {
    kelString s;
    s.FromUTF8(c.bytes, c.count);
    EXPECT_EQ(Str(s), c.text) << c.bytes;
    EXPECT_EQ(s.GetText()[s.GetLength()], u'\0');
    EXPECT_EQ(s.GetHash(), kelString::Hash(c.text.data(), static_cast<int>(c.text.size())));
    // And back: valid text comes back byte for byte.
    if (c.text.find(u'\uFFFD') == std::u16string::npos && c.text.find(u'\0') == std::u16string::npos) {
      // Two kinds of case are left out above: U+FFFD no longer tells which bytes it replaced, and
      // this conversion is given only a pointer, with no length to carry it past a zero.
      EXPECT_EQ(kelUTF16ToUTF8(s.GetText()), std::string(c.bytes, c.count < 0 ? std::strlen(c.bytes) : c.count));
    }
  }
}

TEST(kelString, CopiesOwnTheirBufferAndSwapExchanges) {
  kelString a(u"textures\\logo.png"), b(u"x");
  const kelString copy(a);
  EXPECT_NE(copy.GetText(), a.GetText());
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(copy.GetHash(), kelString::Hash(copy.GetText(), copy.GetLength()));
  kelString assigned;
  assigned = a;
  EXPECT_NE(assigned.GetText(), a.GetText());
  EXPECT_TRUE(assigned == a);

  // Kept from before the swap to show that the buffer itself changes hands, together with its
  // hash, and is not copied.
  const char16_t* aText = a.GetText();
  const uint64_t aHash = a.GetHash();
  a.Swap(b);
  EXPECT_EQ(b.GetText(), aText);
  EXPECT_EQ(b.GetHash(), aHash);
  EXPECT_EQ(Str(a), u"x"s);
  EXPECT_EQ(a.GetHash(), kelString::Hash(u"x", 1));
}

TEST(kelUTF8, WideToUTF8IntoNameBuffer) {
  char out[KEL_NAME_BUFFER];
  EXPECT_TRUE(kelWideToUTF8(u"caf\u00e9/\U0001F600", out));
  EXPECT_STREQ(out, "caf\xc3\xa9/\xf0\x9f\x98\x80");
  EXPECT_TRUE(kelWideToUTF8(u"\xD800x", out));  // unpaired surrogate
  EXPECT_STREQ(out, "\xef\xbf\xbdx");
  // With its terminator the first fills 260 bytes, the most that fits; the second is one byte too
  // long.
  const std::u16string fits(259, u'a'), tooLong(260, u'a');
  EXPECT_TRUE(kelWideToUTF8(fits.c_str(), out));
  EXPECT_FALSE(kelWideToUTF8(tooLong.c_str(), out));
  // A failed conversion still leaves the part that fits, terminated.
  EXPECT_EQ(std::string(out).size(), 259u);
  char small[4];
  // The a takes one byte, the euro sign three and the terminator one: five bytes for a buffer of
  // four, so the euro sign is dropped whole.
  EXPECT_FALSE(kelWideToUTF8(u"a\u20AC", small, 4));  // never half a character
  EXPECT_STREQ(small, "a");
}

TEST(kelDictionary, GetAddsOneZeroEntry) {
  kelDictionary<int, int> d;
  EXPECT_FALSE(d.Contains(5));
  // Get on an absent key inserts it with a zero value and returns a reference into the dictionary,
  // so the assignment below changes the stored entry.
  int& v = d.Get(5);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(d.GetCount(), 1);
  v = 9;
  EXPECT_EQ(d.Get(5), 9);
  EXPECT_EQ(d.GetCount(), 1);
  kelDictionary<kelString, void*> pointers;
  EXPECT_EQ(pointers.Get(kelString(u"rt")), nullptr);
}

TEST(kelDictionary, SetRemoveKeepOrder) {
  kelDictionary<kelString, int> d;
  d.Set(kelString(u"a"), 1);
  d.Set(kelString(u"b"), 2);
  d.Set(kelString(u"c"), 3);
  d.Set(kelString(u"b"), 20);  // overwrites in place
  EXPECT_EQ(d.GetCount(), 3);
  d.Remove(kelString(u"zz"));  // absent: nothing changes
  EXPECT_EQ(d.GetCount(), 3);
  // Removing the first entry moves the later ones down without reordering them, and the capacity
  // stays as it was.
  d.Remove(kelString(u"a"));
  ASSERT_EQ(d.GetCount(), 2);
  EXPECT_EQ(Str(d.KeyAt(0)), u"b");
  EXPECT_EQ(d.ValueAt(0), 20);
  EXPECT_EQ(Str(d.KeyAt(1)), u"c");
  EXPECT_EQ(d.ValueAt(1), 3);
  EXPECT_EQ(d.GetCapacity(), 10);
}

// A full dictionary grows to twice its capacity plus 10: 10, 30, 70. The eleventh entry (i == 10)
// brings the first step and the thirty-first the second. Clear drops the capacity to 1, from which
// the same rule gives 12.
TEST(kelDictionary, GrowthAndClear) {
  kelDictionary<int, int> d;
  EXPECT_EQ(d.GetCapacity(), 10);
  for (int i = 0; i < 31; ++i) {
    d.Set(i, i * 2);
    if (i == 9) {
      EXPECT_EQ(d.GetCapacity(), 10);
    }
    if (i == 10 || i == 29) {
      EXPECT_EQ(d.GetCapacity(), 30);
    }
  }
  EXPECT_EQ(d.GetCapacity(), 70);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(d.ValueAt(i), i * 2);  // copied in order on growth
  kelDictionary<kelString, int> twenty;
  for (int i = 0; i < 20; ++i) twenty.Set(kelString(std::u16string(static_cast<size_t>(i + 1), u'k').c_str()), i);
  twenty.Clear();
  EXPECT_EQ(twenty.GetCount(), 0);
  EXPECT_EQ(twenty.GetCapacity(), 1);
  twenty.Set(kelString(u"x"), 1);
  EXPECT_EQ(twenty.GetCapacity(), 1);
  twenty.Set(kelString(u"y"), 2);
  EXPECT_EQ(twenty.GetCapacity(), 12);
  EXPECT_EQ(Str(twenty.KeyAt(0)), u"x");
}

TEST(kelArray, GrowthAndReserve) {
  kelArray<int> a;
  EXPECT_EQ(a.GetCapacity(), 10);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(a.Add(i), i);
    if (i == 10) {
      EXPECT_EQ(a.GetCapacity(), 30);
    }
  }
  EXPECT_EQ(a.GetCapacity(), 70);
  EXPECT_EQ(a[30], 30);
  a.Reserve(5);  // fewer than count: nothing happens
  EXPECT_EQ(a.GetCapacity(), 70);
  // Reserve can also shrink, but not below the count. The array is then full, so the next Add
  // grows it to 2 * 31 + 10 = 72.
  a.Reserve(31);  // shrinks to the count
  EXPECT_EQ(a.GetCapacity(), 31);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[30], 30);
  a.Add(31);
  EXPECT_EQ(a.GetCapacity(), 72);
  a.Free();
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(a.Add(7), 0);  // usable again after Free
  EXPECT_EQ(a[0], 7);
}

TEST(kelDictionary, CopiesAreIndependent) {
  kelDictionary<kelString, int> d;
  d.Set(kelString(u"a"), 1);
  kelDictionary<kelString, int> copy(d);
  copy.Set(kelString(u"a"), 2);
  copy.Set(kelString(u"b"), 3);
  EXPECT_EQ(d.Get(kelString(u"a")), 1);
  EXPECT_EQ(d.GetCount(), 1);
  EXPECT_EQ(copy.GetCount(), 2);
}

// The room kelUnconstructedArray makes is laid out as the compiler lays out
// `new T[n]` of a type with a destructor (a class's own operator new[] is
// handed the same size as the global one), so `delete[]` frees it.
struct CookieProbe {
  // A destructor that is not trivial makes new[] store the element count in front of the array,
  // where delete[] finds it; without one, common ABIs leave that room out.
  ~CookieProbe() { ++destroyed; }
  static void* operator new[](size_t bytes) {
    requested = bytes;
    return given = ::operator new[](bytes);
  }
  static void operator delete[](void* p) { ::operator delete[](p); }
  long long value = 0;
  static size_t requested;
  static void* given;
  static int destroyed;
};
size_t CookieProbe::requested = 0;
void* CookieProbe::given = nullptr;
int CookieProbe::destroyed = 0;

TEST(kelDictionary, RebuildMakesEachEntryOnceInAnArrayDeleteFrees) {
  CookieProbe* probes = new CookieProbe[3];
  // What new[] asked for beyond the three elements is the room for the count. With 8-byte elements
  // and an 8-byte size_t that is 32 - 24 = 8 bytes.
  const size_t cookie = CookieProbe::requested - 3 * sizeof(CookieProbe);
  EXPECT_EQ(reinterpret_cast<char*>(probes) - static_cast<char*>(CookieProbe::given), static_cast<ptrdiff_t>(cookie));
  // The count lies directly before the first element, whatever padding precedes it.
  EXPECT_EQ(reinterpret_cast<size_t*>(probes)[-1], 3u);
  delete[] probes;
  EXPECT_EQ(cookie, std::max(sizeof(size_t), alignof(kelDictionary<kelString, kelString>::Entry)));

  kelDictionary<kelString, kelString> d;
  d.Set(kelString(u"old"), kelString(u"o"));
  using Entry = kelDictionary<kelString, kelString>::Entry;
  // The callback gets raw room and must construct the entry there with placement new; assigning to
  // it would treat unconstructed memory as an object. The result is key0, key1 and key2, each with
  // the old value "o", in an array of exactly three.
  d.Rebuild(3, [&](Entry* room, int i) {
    const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    // The entries being replaced are still there to read.
    ::new (room) Entry{kelString(key.c_str()), d.ValueAt(0)};
  });
  ASSERT_EQ(d.GetCount(), 3);
  EXPECT_EQ(d.GetCapacity(), 3);
  EXPECT_EQ(Str(d.KeyAt(2)), u"key2"s);
  EXPECT_EQ(Str(d.ValueAt(1)), u"o"s);
  EXPECT_EQ(d.Find(kelString(u"old")), -1);
  d.Set(kelString(u"more"), kelString(u"m"));  // grows as any dictionary does
  EXPECT_EQ(d.GetCount(), 4);

  // Should an entry fail to be made, those made are destroyed and the old stay.
  EXPECT_THROW(d.Rebuild(5,
                         [&](Entry* room, int i) {
                           // Thrown after entries 0 and 1 have been made, so the failure comes
                           // with work to undo.
                           if (i == 2) throw std::bad_alloc();
                           ::new (room) Entry{kelString(u"x"), kelString(u"y")};
                         }),
               std::bad_alloc);
  EXPECT_EQ(d.GetCount(), 4);
  EXPECT_EQ(Str(d.KeyAt(3)), u"more"s);
  d.Rebuild(0, [](Entry*, int) {});
  EXPECT_EQ(d.GetCount(), 0);
  EXPECT_EQ(d.GetCapacity(), 1);
}

}  // namespace
