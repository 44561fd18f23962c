#include "foundation/kelZABLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"
#include "tests/support/ZABTestArchive.h"

namespace {

// Reads an entry the way the player's callers do: size, zeroed size + 1 buffer, read.
bool ReadAll(kelZABLibrary& archive, const char* name, std::string& out) {
  const int size = archive.GetEntrySize(name);
  if (size < 0) return false;
  std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
  if (!archive.ReadEntry(name, buffer.data())) return false;
  out.assign(buffer.data(), static_cast<size_t>(size));
  return true;
}

std::string WriteArchive(const vantTempFolder& dir, const std::string& bytes, const char* name = "test.zab") {
  const std::string path = dir.Path(name);
  vantWriteFile(path, bytes);
  return path;
}

TEST(ZABLibrary, LooksNamesUpAsStoredAfterNormalising) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock logo = raw.AddBlock("logo");
  const ZABBlock dds = raw.AddBlock("dds");
  const std::string path = WriteArchive(
      dir, raw.Finish(ZABLine("textures\\logo.png", logo) + ZABLine("my_file.dds", dds)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));

  const struct {
    const char* request;
    const char* expected;  // null: not found
  } cases[] = {
      {"textures/logo.png", "logo"},  {"textures\\logo.png", "logo"}, {"my file.dds", "dds"},
      {"my_file.dds", "dds"},         {"Textures\\logo.png", nullptr}, {"textures/LOGO.png", nullptr},
      {"/textures/logo.png", nullptr}, {"textures/./logo.png", nullptr}, {"textures\\logo.png ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string got;
    if (c.expected) {
      ASSERT_TRUE(ReadAll(archive, c.request, got));
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(archive.GetEntrySize(c.request), -1);
      char buffer[8];
      EXPECT_FALSE(archive.ReadEntry(c.request, buffer));
    }
  }
}

TEST(ZABLibrary, NormalizeNameOnlySwapsSlashesAndSpaces) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a/b c", u"a\\b_c"},
      {u"/Ab/../C D/", u"\\Ab\\..\\C_D\\"},
      {u"already\\stored_name", u"already\\stored_name"},
      {u"\u00e9t\u00e9 \u20ac/x", u"\u00e9t\u00e9_\u20ac\\x"},
  };
  for (const auto& c : cases) {
    kelString name(c.in);
    kelZABLibrary::NormalizeName(name);
    EXPECT_TRUE(name == kelString(c.out));  // equality includes the recomputed hash
    std::u16string buffer(c.in);
    kelZABLibrary::NormalizeName(buffer.data());
    EXPECT_EQ(buffer, c.out);
  }
}

TEST(ZABLibrary, NamesEqualNoCaseIgnoresCaseButNotLength) {
  kelZABLibraryFileList list;
  EXPECT_TRUE(list.NamesEqualNoCase(kelString(u"Textures\\Logo.PNG"), kelString(u"textures\\logo.png")));
  EXPECT_FALSE(list.NamesEqualNoCase(kelString(u"logo.png"), kelString(u"logo.pn")));
  EXPECT_FALSE(list.NamesEqualNoCase(kelString(u"logo_png"), kelString(u"logo.png")));
  // The lookups themselves stay exact.
  EXPECT_FALSE(list.KeysEqual(kelString(u"A"), kelString(u"a")));
}

TEST(ZABLibrary, ReadsTheFileOnlyOnFirstReadOfEachEntry) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock a = raw.AddBlock("first entry");
  const ZABBlock b = raw.AddBlock("second entry");
  const std::string bytes = raw.Finish(ZABLine("a", a) + ZABLine("b", b));
  const std::string path = WriteArchive(dir, bytes);
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "a", got));

  // With the file emptied, the entry already read still comes from memory ...
  vantWriteFile(path, "");
  ASSERT_TRUE(ReadAll(archive, "a", got));
  EXPECT_EQ(got, "first entry");
  // ... while an entry never read fails, keeps its size, and caches nothing,
  EXPECT_EQ(archive.GetEntrySize("b"), b.size);
  EXPECT_FALSE(ReadAll(archive, "b", got));
  // so it reads once the file is back.
  vantWriteFile(path, bytes);
  ASSERT_TRUE(ReadAll(archive, "b", got));
  EXPECT_EQ(got, "second entry");

  // The archive keeps its file open: its name may go away once it is open.
  kelZABLibrary kept;
  ASSERT_TRUE(kept.Open(path.c_str()));
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_TRUE(ReadAll(kept, "b", got));
  EXPECT_EQ(got, "second entry");
}

TEST(ZABLibrary, DirectoryLinesAndDuplicates) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock one = raw.AddBlock("one");
  const ZABBlock two = raw.AddBlock("two!");
  const ZABBlock empty = raw.AddBlock("");
  // "dup" twice: the later line wins. The blank line gives nothing.
  const std::string text = ZABLine("dup", one) + ZABLine("x", one) + "\n" + ZABLine("dup", two) + ZABLine("empty", empty);
  const std::string path = WriteArchive(dir, raw.Finish(text));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_TRUE(archive.GetDirectoryProblem().empty()) << archive.GetDirectoryProblem();
  EXPECT_TRUE(archive.GetRejectedLines().empty());

  ASSERT_EQ(archive.GetEntryCount(), 3);
  EXPECT_TRUE(archive.GetEntry(0).name == kelString(u"dup"));  // keeps its first position
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "dup", got));
  EXPECT_EQ(got, "two!");

  EXPECT_EQ(archive.GetEntrySize("empty"), 0);
  char untouched = 'z';
  EXPECT_TRUE(archive.ReadEntry("empty", &untouched));
  EXPECT_EQ(untouched, 'z');
  EXPECT_EQ(archive.GetEntrySize("missing"), -1);
}

// A name refused again and again keeps one record, with the last line that
// refused it; one refused and set again line after line keeps none, and its
// end is what its last line says.
TEST(ZABLibrary, RefusedNamesKeepOneRecordWhateverTheirLines) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock one = raw.AddBlock("one");
  std::string text;
  const int rounds = 3000;
  for (int i = 0; i < rounds; ++i) {
    text += ZABLine("again", one.offset, -1, 1);
    text += ZABLine("back", one.offset, -1, 1) + ZABLine("back", one);
    text += "junk" + std::to_string(i % 7) + "\n";
  }
  text += ZABLine("back", one.offset, one.packed, -5);
  const std::string path = WriteArchive(dir, raw.Finish(text));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_EQ(archive.GetEntryCount(), 0);
  std::vector<std::string> refused;
  for (const KELZAB_REJECTED_LINE& line : archive.GetRejectedLines())
    refused.push_back(std::to_string(line.line) + " " + line.name + ": " + line.problem);
  // Line 4i + 1 refuses "again", 4i + 4 is "junk(i % 7)"; the last line "back".
  std::vector<std::string> expected{std::to_string(4 * (rounds - 1) + 1) +
                                    " again: its compressed size -1 is negative"};
  for (int k = 0; k < 7; ++k) {
    const int last = (rounds - 1 - k) / 7 * 7 + k;
    expected.push_back(std::to_string(4 * last + 4) + " junk" + std::to_string(k) +
                       ": it does not hold a name and three numbers");
  }
  expected.push_back(std::to_string(4 * rounds + 1) + " back: its size -5 is negative");
  EXPECT_EQ(refused, expected);
}

TEST(ZABLibrary, NamesThatConvertAlikeAreOneEntry) {
  // Names are keys as UTF-16: two different invalid bytes both read as
  // U+FFFD, so the second line replaces the first, as with any duplicate.
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock one = raw.AddBlock("one"), two = raw.AddBlock("two!");
  const std::string path =
      WriteArchive(dir, raw.Finish(ZABLine("a\xff", one) + ZABLine("b", one) + ZABLine("a\xfe", two)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_EQ(archive.GetEntryCount(), 2);
  EXPECT_TRUE(archive.GetEntry(0).name == kelString(u"a\uFFFD"));
  EXPECT_EQ(archive.GetEntry(0).compressedSize, two.packed);
  std::string got;
  EXPECT_TRUE(ReadAll(archive, "a\xfd", got));
  EXPECT_EQ(got, "two!");
}

TEST(ZABLibrary, DirectoryNumbersReadAsTheScanReadsThem) {
  // Lines in every form the narrow scan "%s %d %d %d" accepts or refuses: an
  // entry exists exactly when the scan finds four fields, with its numbers.
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock b = raw.AddBlock("the entry's bytes");
  const std::string o = std::to_string(b.offset), p = std::to_string(b.packed), z = std::to_string(b.size);
  const std::string numbers[] = {
      o + " " + p + " " + z,
      o + "  " + p + "\t" + z + "\r",
      "+" + o + " +" + p + " " + z,
      "0000000000" + o + " " + p + " " + z,
      o + " " + p + " " + z + "trailing",
      "\v" + o + "\f" + p + " " + z,
      "-0 " + p + " " + z,
      o + " " + p + "-" + z,
      o + " " + p,
      o + " - " + p + " " + z,
      o + " " + p + " 99999999999",
      o + "x " + p + " " + z,
      "2147483648 " + p + " " + z,
      o + " " + p + " -" + z,
      o + "," + p + "," + z,
  };
  std::vector<std::string> forms(std::begin(numbers), std::end(numbers));
  // Every length of digits up to the most the scan reads into an int, and
  // past it: numbers are read eight digits at a time.
  auto padded = [](const std::string& digits, size_t width) {
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
  };
  for (size_t width = 1; width <= 11; ++width) {
    forms.push_back(padded(o, width) + " " + padded(p, width) + " " + padded(z, width));
    forms.push_back(o + " " + p + " " + padded("123456789", width).substr(0, width));
    forms.push_back("-" + padded(o, width) + " " + p + " " + z);
  }
  // Each form alone, and with a sound line of 80 bytes after it: the common
  // form is read from a look at 72 bytes, which a line at the text's end
  // does not have.
  const std::string after = ZABLine(std::string(80, 'p'), b);
  for (const std::string& text : forms)
    for (const std::string& rest : {std::string(), after}) {
      SCOPED_TRACE(text + (rest.empty() ? " (alone)" : " (a line after it)"));
      const std::string line = "e " + text + "\n";
      RawZAB copy = raw;
      const std::string path = WriteArchive(dir, copy.Finish(line + rest));
      kelZABLibrary archive;
      ASSERT_TRUE(archive.Open(path.c_str()));
      char name[KELZAB_MAX_NAME_BYTES + 1];
      int offset = 0, packed = 0, size = 0;
      const bool scanned = ScanBytes(line.c_str(), "%s %d %d %d", name, &offset, &packed, &size) == 4;
      const int index = archive.FindEntry("e");
      if (!scanned) {
        EXPECT_EQ(index, -1);
        ASSERT_EQ(archive.GetRejectedLines().size(), 1u);
        EXPECT_EQ(archive.GetRejectedLines()[0].problem, "it does not hold a name and three numbers");
        continue;
      }
      if (offset == b.offset && packed == b.packed && size == b.size) {
        ASSERT_GE(index, 0);
        std::string got;
        EXPECT_TRUE(ReadAll(archive, "e", got));
        EXPECT_EQ(got, "the entry's bytes");
      }
      if (index >= 0) {
        EXPECT_EQ(archive.GetEntry(index).offset, offset);
        EXPECT_EQ(archive.GetEntry(index).compressedSize, packed);
        EXPECT_EQ(archive.GetEntry(index).uncompressedSize, size);
      } else {
        // Refused for its numbers, not its form, with the numbers the scan read.
        ASSERT_EQ(archive.GetRejectedLines().size(), 1u);
        const std::string& problem = archive.GetRejectedLines()[0].problem;
        EXPECT_TRUE(problem.find(std::to_string(offset)) != std::string::npos ||
                    problem.find(std::to_string(packed)) != std::string::npos ||
                    problem.find(std::to_string(size)) != std::string::npos)
            << problem;
      }
    }
}

TEST(ZABLibrary, DirectoryNamesOfEveryLengthAndKindAreTheirEntries) {
  // Names as long as the common form's look at a line and past it, and names
  // it leaves to the general reading (bytes from 0x80, a control byte, a
  // blank first): each is its own entry, found by its name, with its numbers.
  vantTempFolder dir;
  RawZAB raw;
  std::vector<std::pair<std::string, std::string>> entries;  // name as stored, and as looked up
  for (size_t length = 1; length <= 100; ++length) {
    std::string name(length, 'n');
    name.replace(0, std::to_string(length).size(), std::to_string(length));
    entries.emplace_back(name, name);
  }
  entries.emplace_back("textures\\caf\xC3\xA9.png", "textures/caf\xC3\xA9.png");
  entries.emplace_back(
      "a\x01"
      "b",
      "a\x01"
      "b");
  entries.emplace_back("\x7F", "\x7F");
  for (const auto& e : entries) raw.Add(e.first, "bytes of " + e.first);
  // Leading blanks are not part of the name.
  const ZABBlock blanks = raw.AddBlock("bytes of indented");
  raw.directory += "  indented " + std::to_string(blanks.offset) + " " + std::to_string(blanks.packed) + " " +
                   std::to_string(blanks.size) + "\n";
  entries.emplace_back("indented", "indented");
  raw.Add("last", "bytes of last");
  entries.emplace_back("last", "last");
  const std::string path = WriteArchive(dir, raw.Finish());
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_TRUE(archive.GetRejectedLines().empty());
  EXPECT_EQ(archive.GetEntryCount(), static_cast<int>(entries.size()));
  for (const auto& e : entries) {
    SCOPED_TRACE(e.first);
    std::string got;
    ASSERT_TRUE(ReadAll(archive, e.second.c_str(), got));
    EXPECT_EQ(got, "bytes of " + (e.first == "indented" ? std::string("indented") : e.first));
    const int index = archive.FindEntry(e.second.c_str());
    ASSERT_GE(index, 0);
    EXPECT_EQ(archive.GetEntry(index).name, archive.files.KeyAt(index));
    EXPECT_EQ(archive.GetEntry(index).name.GetHash(),
              kelString::Hash(archive.GetEntry(index).name.GetText(), archive.GetEntry(index).name.GetLength()));
  }
}

TEST(ZABLibrary, ReopeningReplacesEntriesAndDropsTheirCache) {
  vantTempFolder dir;
  RawZAB first;
  const std::string path = WriteArchive(dir, first.Finish(ZABLine("v", first.AddBlock("old"))));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "v", got));

  RawZAB second;
  const ZABBlock v = second.AddBlock("new content");
  WriteArchive(dir, second.Finish(ZABLine("v", v)));
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_TRUE(ReadAll(archive, "v", got));
  EXPECT_EQ(got, "new content");
}

TEST(ZABLibrary, OpenFailsOnlyWhenTheFileCannotBeOpenedAndKeepsErrno) {
  vantTempFolder dir;
  kelZABLibrary archive;
  errno = 0;
  EXPECT_FALSE(archive.Open(dir.Path("missing.zab").c_str()));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  errno = 0;
  EXPECT_FALSE(archive.Open(dir.Path("fifo").c_str()));  // and does not wait for a writer
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(archive.GetEntryCount(), 0);
  EXPECT_EQ(archive.GetEntrySize("anything"), -1);
}

// An unpacked folder reads as its packed archive would (the tool's tests compare
// the two); what pack refuses or leaves out gives no entry, and a file that is
// no longer what was listed fails its read without caching anything.
TEST(ZABLibrary, FolderEntriesAreItsFilesAsPackStoresThem) {
  vantTempFolder dir;
  vantTempFolder outside;
  const std::string root = dir.Path("demo");
  std::filesystem::create_directories(root + "/sub dir");
  vantWriteFile(root + "/vant.xml", "<demo/>");
  vantWriteFile(root + "/sub dir/a b.txt", "nested");
  vantWriteFile(root + "/empty", "");
  vantWriteFile(root + "/x y", "collides with x_y");
  vantWriteFile(root + "/x_y", "collides with x y");
  vantWriteFile(root + "/back\\slash", "refused");
  vantWriteFile(outside.Path("secret"), "secret");
  std::filesystem::create_symlink(outside.Path("secret"), root + "/leak");
  std::filesystem::create_symlink("sub dir/a b.txt", root + "/shared");
  std::filesystem::create_symlink(std::filesystem::canonical(root + "/sub dir/a b.txt"), root + "/absolute");
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);

  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(root.c_str()));
  EXPECT_TRUE(archive.IsFolder());
  std::vector<std::string> names;
  for (int i = 0; i < archive.GetEntryCount(); ++i) names.push_back(kelUTF16ToUTF8(archive.GetEntry(i).name.GetText()));
  EXPECT_EQ(names, (std::vector<std::string>{"absolute", "empty", "shared", "sub_dir\\a_b.txt", "vant.xml"}));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "absolute", got));
  EXPECT_EQ(got, "nested");
  ASSERT_TRUE(ReadAll(archive, "sub dir/a b.txt", got));
  EXPECT_EQ(got, "nested");
  ASSERT_TRUE(ReadAll(archive, "shared", got));
  EXPECT_EQ(got, "nested");
  EXPECT_EQ(archive.GetEntrySize("empty"), 0);
  for (const char* absent : {"leak", "x_y", "pipe"}) EXPECT_EQ(archive.GetEntrySize(absent), -1) << absent;
  std::vector<std::string> refused;
  for (const KELZAB_REJECTED_LINE& line : archive.GetRejectedLines()) refused.push_back(line.name + ": " + line.problem);
  EXPECT_EQ(refused.size(), 5u) << ::testing::PrintToString(refused);
  EXPECT_NE(::testing::PrintToString(refused).find("leak: a link leading out"), std::string::npos);

  // vant.xml grows after the listing; then it is swapped for a link leading out.
  vantWriteFile(root + "/vant.xml", "<demo>longer</demo>");
  EXPECT_FALSE(ReadAll(archive, "vant.xml", got));
  std::string problem;
  EXPECT_EQ(archive.CheckEntry("vant.xml", nullptr, &problem), kelZABEntryState::DAMAGED);
  EXPECT_NE(problem.find("changed size"), std::string::npos) << problem;
  std::filesystem::remove(root + "/vant.xml");
  vantWriteFile(outside.Path("seven"), "1234567");  // the listed size of vant.xml
  std::filesystem::create_symlink(outside.Path("seven"), root + "/vant.xml");
  EXPECT_FALSE(ReadAll(archive, "vant.xml", got));
  EXPECT_EQ(archive.CheckEntry("vant.xml", nullptr, &problem), kelZABEntryState::DAMAGED);
  std::filesystem::remove(root + "/vant.xml");
  vantWriteFile(root + "/vant.xml", "<demo/>");
  ASSERT_TRUE(ReadAll(archive, "vant.xml", got));
  EXPECT_EQ(got, "<demo/>");

  // Opening an archive afterwards drops the folder's entries.
  RawZAB raw;
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("other", raw.AddBlock("o"))));
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_FALSE(archive.IsFolder());
  EXPECT_EQ(archive.GetEntryCount(), 1);
}

TEST(ZABLibrary, EntryCopiesOwnTheirBuffers) {
  vantTempFolder dir;
  RawZAB raw;
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("a", raw.AddBlock("abc"))));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  char buffer[4] = {};
  ASSERT_TRUE(archive.ReadEntry("a", buffer));

  KELZAB_LIBFILE copy = archive.GetEntry(0);
  ASSERT_NE(copy.data, nullptr);
  ASSERT_NE(copy.compressedData, nullptr);
  EXPECT_NE(copy.data, archive.GetEntry(0).data);
  EXPECT_NE(copy.compressedData, archive.GetEntry(0).compressedData);
  copy.data[0] = 'X';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(archive.GetEntry(0).data), 3), "abc");
  EXPECT_EQ(copy.data[3], 0);  // the inflated bytes are followed by a zero byte
}

// Entries whose stream does not inflate to what the directory says stay in the
// list (the player reads them, zero-filled where inflation stopped); the tools
// see them as damaged.
TEST(ZABLibrary, DamagedStreamsAreReadZeroFilledAndCheckedAsDamaged) {
  const std::string content(5000, 'q');
  const struct {
    const char* label;
    std::function<std::string(RawZAB&, const ZABBlock&)> line;
    std::function<void(std::string&, const ZABBlock&)> damage;
  } cases[] = {
      {"flipped bytes", [](RawZAB&, const ZABBlock& b) { return ZABLine("e", b); },
       [](std::string& f, const ZABBlock& b) {
         for (int i = 4; i < b.packed - 4; ++i) f[static_cast<size_t>(b.offset + i)] ^= 0x5A;
       }},
      {"block cut short", [](RawZAB&, const ZABBlock& b) { return ZABLine("e", b.offset, b.packed - 5, b.size); },
       nullptr},
      {"size claimed too small", [](RawZAB&, const ZABBlock& b) { return ZABLine("e", b.offset, b.packed, 100); },
       nullptr},
      {"size claimed too large", [](RawZAB&, const ZABBlock& b) { return ZABLine("e", b.offset, b.packed, 6000); },
       nullptr},
      {"unmasked header", [](RawZAB&, const ZABBlock& b) { return ZABLine("e", b); },
       [](std::string& f, const ZABBlock& b) {
         kelZABMaskBlock(reinterpret_cast<unsigned char*>(&f[static_cast<size_t>(b.offset)]));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    vantTempFolder dir;
    RawZAB raw;
    const ZABBlock b = raw.AddBlock(content);
    std::string file = raw.Finish(c.line(raw, b));
    if (c.damage) c.damage(file, b);
    const std::string path = WriteArchive(dir, file);
    kelZABLibrary archive;
    ASSERT_TRUE(archive.Open(path.c_str()));
    ASSERT_EQ(archive.GetEntryCount(), 1);

    std::string problem;
    std::vector<unsigned char> bytes;
    EXPECT_EQ(archive.CheckEntry("e", &bytes, &problem), kelZABEntryState::DAMAGED);
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(bytes.empty());

    // The whole-block inflation of the tools gives the same verdict and reason.
    std::vector<unsigned char> whole(static_cast<size_t>(archive.GetEntry(0).uncompressedSize) + 1);
    std::string wholeProblem;
    EXPECT_EQ(archive.InflateEntry(0, whole.data(), &wholeProblem), kelZABEntryState::DAMAGED);
    EXPECT_EQ(wholeProblem, problem);

    const int size = archive.GetEntrySize("e");
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    EXPECT_TRUE(archive.ReadEntry("e", buffer.data()));
    EXPECT_LE(archive.GetEntrySize("e"), size);
  }
}

TEST(ZABLibrary, CheckEntryTellsSoundDamagedAndAbsentApart) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock good = raw.AddBlock("fine bytes");
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("sub\\good.txt", good) + ZABLine("bad", 32, -1, 0)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  std::vector<unsigned char> bytes;
  std::string problem;
  EXPECT_EQ(archive.CheckEntry("sub/good.txt", &bytes, &problem), kelZABEntryState::SOUND);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "fine bytes");
  EXPECT_EQ(archive.CheckEntry("bad", &bytes, &problem), kelZABEntryState::DAMAGED);
  EXPECT_NE(problem.find("negative"), std::string::npos) << problem;
  EXPECT_EQ(archive.CheckEntry("nothing", &bytes, &problem), kelZABEntryState::ABSENT);
}

TEST(ZABLibrary, InflateEntryGivesTheEntryWithoutAZeroedBuffer) {
  vantTempFolder dir;
  RawZAB raw;
  std::string large;
  for (int i = 0; large.size() < (3u << 20); ++i) large += "line " + std::to_string(i) + "\n";
  const ZABBlock small = raw.AddBlock("fine bytes"), big = raw.AddBlock(large), empty = raw.AddBlock("");
  const std::string path =
      WriteArchive(dir, raw.Finish(ZABLine("small", small) + ZABLine("big", big) + ZABLine("empty", empty)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"small", "fine bytes"}, {"big", large}, {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int index = archive.FindEntry(c.name);
    ASSERT_GE(index, 0);
    // Filled with a byte the content does not hold: every byte must be written.
    std::vector<unsigned char> out(c.content.size() + 1, 0xEE);
    std::string problem = "stale";
    EXPECT_EQ(archive.InflateEntry(index, out.data(), &problem), kelZABEntryState::SOUND);
    EXPECT_TRUE(problem.empty());
    EXPECT_EQ(std::string(out.begin(), out.end() - 1), c.content);
  }
}

// Damaged or hostile archives: Open succeeds (the file exists), nothing is read
// out of bounds or allocated from a lying field, the bad name is absent for the
// player, and the reason is available to the tools.
TEST(ZABLibrary, HostileArchivesGiveNoEntryAndSayWhy) {
  enum Scope { DIRECTORY, LINE };
  // Builds the archive; a LINE case returns the directory line of the name "bad".
  struct Case {
    const char* label;
    Scope scope;
    std::function<std::string(RawZAB&, const ZABBlock& good)> build;
    std::string probe;
  };
  const std::string longName(300, 'n');
  auto line = [](std::function<std::string(RawZAB&, const ZABBlock&)> badLine) {
    return [badLine](RawZAB& raw, const ZABBlock& good) {
      return raw.Finish(badLine(raw, good) + ZABLine("good.txt", good));
    };
  };
  auto header = [](int32_t offset, int32_t packed, int32_t size) {
    return [=](RawZAB& raw, const ZABBlock& good) {
      const ZABBlock d = raw.AddBlock(ZABLine("good.txt", good));
      return raw.FinishWithHeader(offset == INT_MIN ? d.offset : offset, packed == INT_MIN ? d.packed : packed,
                                  size == INT_MIN ? d.size : size);
    };
  };
  const int keep = INT_MIN;  // keep the true value of a header field
  const std::vector<Case> cases = {
      {"empty file", DIRECTORY, [](RawZAB&, const ZABBlock&) { return std::string(); }, "good.txt"},
      {"truncated header", DIRECTORY,
       [](RawZAB& raw, const ZABBlock& good) { return raw.Finish(ZABLine("good.txt", good)).substr(0, 20); },
       "good.txt"},
      {"truncated directory block", DIRECTORY,
       [](RawZAB& raw, const ZABBlock& good) {
         const std::string f = raw.Finish(ZABLine("good.txt", good));
         return f.substr(0, f.size() - 3);
       },
       "good.txt"},
      {"directory offset beyond the file", DIRECTORY, header(1 << 20, keep, keep), "good.txt"},
      {"negative directory offset", DIRECTORY, header(-40, keep, keep), "good.txt"},
      {"negative directory compressed size", DIRECTORY, header(keep, -8, keep), "good.txt"},
      {"negative directory size", DIRECTORY, header(keep, keep, -1), "good.txt"},
      {"huge claimed directory size", DIRECTORY, header(keep, keep, INT_MAX - 1), "good.txt"},
      {"one-byte directory block", DIRECTORY, header(keep, 1, keep), "good.txt"},
      {"damaged directory stream", DIRECTORY,
       [](RawZAB& raw, const ZABBlock& good) {
         const ZABBlock d = raw.AddBlock(ZABLine("good.txt", good));
         std::string f = raw.FinishWithHeader(d.offset, d.packed, d.size);
         for (int i = 2; i < d.packed; ++i) f[static_cast<size_t>(d.offset + i)] ^= 0x33;
         return f;
       },
       "good.txt"},

      {"entry offset beyond the file", LINE,
       line([](RawZAB& raw, const ZABBlock& g) { return ZABLine("bad", raw.Size() + 100, g.packed, g.size); }), "bad"},
      {"entry block past the end", LINE,
       line([](RawZAB& /*raw*/, const ZABBlock& g) { return ZABLine("bad", g.offset, 1 << 24, g.size); }), "bad"},
      {"negative offset", LINE, line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", -5, g.packed, 1); }),
       "bad"},
      {"negative compressed size", LINE,
       line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, -8, g.size); }), "bad"},
      {"negative size", LINE, line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, g.packed, -1); }),
       "bad"},
      {"size beyond what the block can inflate to", LINE,
       line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, g.packed, 100000000); }), "bad"},
      {"size with no block at all", LINE,
       line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, 0, 10); }), "bad"},
      {"one-byte block", LINE, line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, 1, 0); }), "bad"},
      {"number out of range", LINE,
       line([](RawZAB&, const ZABBlock& g) { return ZABLine("bad", g.offset, g.packed, 99999999999LL); }), "bad"},
      {"300-byte name", LINE, line([longName](RawZAB&, const ZABBlock& g) { return ZABLine(longName, g); }),
       longName},
      {"three fields, numbers on the next line", LINE,
       line([](RawZAB&, const ZABBlock& g) {
         return "bad " + std::to_string(g.offset) + " " + std::to_string(g.packed) + "\n";
       }),
       "bad"},
      {"last line without its line feed", LINE,
       [](RawZAB& raw, const ZABBlock& g) {
         std::string last = ZABLine("bad", g);
         last.pop_back();
         return raw.Finish(ZABLine("good.txt", g) + last);
       },
       "bad"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vantTempFolder dir;
    RawZAB raw;
    const ZABBlock good = raw.AddBlock("good bytes");
    const std::string path = WriteArchive(dir, c.build(raw, good));
    kelZABLibrary archive;
    ASSERT_TRUE(archive.Open(path.c_str()));

    EXPECT_EQ(archive.GetEntrySize(c.probe.c_str()), -1);
    char buffer[16] = {};
    EXPECT_FALSE(archive.ReadEntry(c.probe.c_str(), buffer));
    std::string problem;
    if (c.scope == DIRECTORY) {
      EXPECT_FALSE(archive.GetDirectoryProblem().empty());
      EXPECT_EQ(archive.GetEntryCount(), 0);
    } else {
      EXPECT_TRUE(archive.GetDirectoryProblem().empty()) << archive.GetDirectoryProblem();
      ASSERT_EQ(archive.GetRejectedLines().size(), 1u);
      EXPECT_EQ(archive.GetRejectedLines()[0].name, c.probe);
      EXPECT_FALSE(archive.GetRejectedLines()[0].problem.empty());
      // The sound line next to it is unaffected.
      std::string got;
      ASSERT_TRUE(ReadAll(archive, "good.txt", got));
      EXPECT_EQ(got, "good bytes");
      if (c.probe.size() < 260) {
        EXPECT_EQ(archive.CheckEntry(c.probe.c_str(), nullptr, &problem), kelZABEntryState::DAMAGED);
      }
    }
  }
}

TEST(ZABLibrary, LaterDamagedLineReplacesEarlierEntry) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock a = raw.AddBlock("a");
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("x", a) + ZABLine("x", a.offset, -1, 1)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_EQ(archive.GetEntrySize("x"), -1);
  EXPECT_EQ(archive.CheckEntry("x", nullptr, nullptr), kelZABEntryState::DAMAGED);
}

}  // namespace

namespace {

// The name index beside `files`: Open of a large directory builds it in one
// pass, and every lookup agrees with the list in directory order.
TEST(ZABLibrary, LargeDirectoryIsIndexedInDirectoryOrder) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock block = raw.AddBlock(std::string(4096, 'k'));
  const int count = 100000;
  std::string text;
  text.reserve(static_cast<size_t>(count) * 32);
  for (int i = 0; i < count; ++i) text += ZABLine("dir\\entry" + std::to_string(i), block.offset, block.packed, i % 4000);
  // A later line replaces an earlier one in place; a refused line removes the
  // name, which a later sound line then adds at the end.
  text += ZABLine("dir\\entry7", block);
  text += ZABLine("dir\\entry8", block.offset, -1, 0);
  text += ZABLine("dir\\entry8", block.offset, block.packed, 8);
  const std::string path = WriteArchive(dir, raw.Finish(text));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_EQ(archive.GetEntryCount(), count);
  EXPECT_TRUE(archive.GetRejectedLines().empty());
  for (int i = 0; i < count; i += 997) {
    const std::string name = "dir/entry" + std::to_string(i);
    EXPECT_EQ(archive.GetEntrySize(name.c_str()), i == 7 ? 4096 : i % 4000) << name;
  }
  EXPECT_EQ(archive.FindEntry("dir/entry7"), 7);
  EXPECT_EQ(archive.FindEntry("dir/entry9"), 8);
  EXPECT_EQ(archive.FindEntry("dir/entry8"), count - 1);
  EXPECT_EQ(archive.FindEntry("dir/entry100000"), -1);
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "dir/entry7", got));
  EXPECT_EQ(got, std::string(4096, 'k'));

  // The list is a public field: a change made through it is seen by lookups.
  archive.files.Remove(kelString(u"dir\\entry0"));
  EXPECT_EQ(archive.FindEntry("dir/entry0"), -1);
  EXPECT_EQ(archive.FindEntry("dir/entry1"), 0);
  EXPECT_EQ(archive.FindEntry("dir/entry8"), count - 2);
}

// A second Open sets the new directory's entries into the list an earlier Open
// left: a name it lists again gets its fresh record, the others stay as they were.
TEST(ZABLibrary, ReopeningKeepsEntriesTheNewDirectoryDoesNotName) {
  vantTempFolder dir;
  RawZAB first;
  const ZABBlock a = first.AddBlock("old a");
  const ZABBlock b = first.AddBlock("old b");
  const std::string firstBytes = first.Finish(ZABLine("a", a) + ZABLine("b", b));
  const std::string path = WriteArchive(dir, firstBytes);
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "b", got));

  RawZAB second;
  const ZABBlock c = second.AddBlock("new c");
  const ZABBlock a2 = second.AddBlock("new a");
  WriteArchive(dir, second.Finish(ZABLine("c", c) + ZABLine("a", a2)));
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_EQ(archive.GetEntryCount(), 3);
  EXPECT_EQ(archive.FindEntry("a"), 0);
  EXPECT_EQ(archive.FindEntry("b"), 1);
  EXPECT_EQ(archive.FindEntry("c"), 2);
  ASSERT_TRUE(ReadAll(archive, "a", got));
  EXPECT_EQ(got, "new a");
  ASSERT_TRUE(ReadAll(archive, "b", got));  // from the cache of the first Open
  EXPECT_EQ(got, "old b");
}

}  // namespace

namespace {

// The first read inflates with a faster inflater than zlib; whatever the block,
// the cached bytes (and the size after the read) must be exactly what zlib's
// uncompress leaves in a zeroed buffer of the recorded size + 1.
TEST(ZABLibrary, FirstReadLeavesExactlyWhatZlibLeaves) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7919 % 1000) + (i % 9 ? " " : "\n");
  const struct {
    const char* label;
    int packedDelta;  // added to the true compressed size (more: the next bytes are taken in)
    int size;         // -1: the true size
    int flipFrom;     // first byte flipped inside the block, 0 for none
  } cases[] = {
      {"sound", 0, -1, 0},
      {"damaged in the middle", 0, -1, 300},
      {"cut short", -40, -1, 0},
      {"size claimed too small", 0, 1000, 0},
      {"size claimed too large", 0, 200000, 0},
      {"bytes after the stream", 6, -1, 0},
      {"checksum damaged", 0, -1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    vantTempFolder dir;
    RawZAB raw;
    const ZABBlock b = raw.AddBlock(content);
    raw.AddBlock("padding after the entry's block");
    const int packed = b.packed + c.packedDelta;
    const int size = c.size < 0 ? b.size : c.size;
    std::string file = raw.Finish(ZABLine("e", b.offset, packed, size));
    if (c.flipFrom > 0)
      for (int i = c.flipFrom; i < c.flipFrom + 8; ++i) file[static_cast<size_t>(b.offset + i)] ^= 0x21;
    if (c.flipFrom < 0) file[static_cast<size_t>(b.offset + b.packed + c.flipFrom)] ^= 0x01;

    std::vector<unsigned char> block(file.begin() + b.offset, file.begin() + b.offset + packed);
    kelZABMaskBlock(block.data());
    std::vector<unsigned char> expected(static_cast<size_t>(size) + 1, 0);
    uLongf produced = static_cast<uLongf>(size);
    const int code = uncompress(expected.data(), &produced, block.data(), static_cast<uLong>(block.size()));
    const int expectedSize = code == Z_OK ? static_cast<int>(produced) : size;

    kelZABLibrary archive;
    ASSERT_TRUE(archive.Open(WriteArchive(dir, file).c_str()));
    // The tools' streamed reading judges every block as the whole-buffer check does.
    std::vector<unsigned char> whole, streamed;
    std::string wholeProblem, streamProblem;
    const kelZABEntryState state = archive.CheckEntry(0, &whole, &wholeProblem);
    EXPECT_EQ(state, code == Z_OK && static_cast<int>(produced) == size ? kelZABEntryState::SOUND
                                                                          : kelZABEntryState::DAMAGED);
    EXPECT_EQ(archive.StreamEntry(0,
                                  [&streamed](const unsigned char* bytes, size_t count) {
                                    streamed.insert(streamed.end(), bytes, bytes + count);
                                    return true;
                                  },
                                  &streamProblem),
              state);
    EXPECT_EQ(streamProblem, wholeProblem);
    if (state == kelZABEntryState::SOUND) {
      EXPECT_TRUE(streamed == whole);
    }
    std::vector<unsigned char> out(static_cast<size_t>(size) + 1, 0xEE);
    ASSERT_TRUE(archive.ReadEntry("e", out.data()));
    EXPECT_EQ(archive.GetEntrySize("e"), expectedSize);
    const KELZAB_LIBFILE& entry = archive.GetEntry(0);
    ASSERT_NE(entry.data, nullptr);
    EXPECT_EQ(std::memcmp(entry.data, expected.data(), expected.size()), 0);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), static_cast<size_t>(expectedSize)), 0);
  }
}

}  // namespace

namespace {

// An entry claiming more than the size limit gives no entry, in an archive and
// in a folder alike, and the reason names the limit.
TEST(ZABLibrary, EntriesOverTheSizeLimitAreRefused) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock small = raw.AddBlock(std::string(1000, 's'));
  const ZABBlock large = raw.AddBlock(std::string(1001, 'l'));
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("small", small) + ZABLine("large", large)));
  std::filesystem::create_directories(dir.Path("folder"));
  vantWriteFile(dir.Path("folder/small"), std::string(1000, 's'));
  vantWriteFile(dir.Path("folder/large"), std::string(1001, 'l'));

  kelZABLibrary::SetEntrySizeLimit(1000);
  for (const std::string& source : {path, dir.Path("folder")}) {
    SCOPED_TRACE(source);
    kelZABLibrary archive;
    ASSERT_TRUE(archive.Open(source.c_str()));
    EXPECT_EQ(archive.GetEntrySize("small"), 1000);
    EXPECT_EQ(archive.GetEntrySize("large"), -1);
    ASSERT_EQ(archive.GetRejectedLines().size(), 1u);
    EXPECT_EQ(archive.GetRejectedLines()[0].name, "large");
    EXPECT_NE(archive.GetRejectedLines()[0].problem.find("limit of 1000 bytes"), std::string::npos)
        << archive.GetRejectedLines()[0].problem;
  }
  kelZABLibrary::SetEntrySizeLimit(0);
  EXPECT_EQ(kelZABLibrary::GetEntrySizeLimit(), 1LL << 30);
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_EQ(archive.GetEntrySize("large"), 1001);
}

}  // namespace

namespace {

const long kPage = sysconf(_SC_PAGESIZE);

// Appends `content` as a stored zlib stream (level 0: quick at any size and as
// long as the content), placed `pageOffset` bytes into a page of the file.
ZABBlock AddStoredBlock(RawZAB& raw, const std::string& content, long pageOffset) {
  std::string& bytes = raw.Bytes();
  while (static_cast<long>(bytes.size() % static_cast<size_t>(kPage)) != pageOffset) bytes.push_back('p');
  uLongf packed = compressBound(static_cast<uLong>(content.size()));
  std::vector<unsigned char> block(packed);
  EXPECT_EQ(compress2(block.data(), &packed, reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), Z_NO_COMPRESSION),
            Z_OK);
  block.resize(packed);
  kelZABMaskBlock(block.data());
  const ZABBlock placed{static_cast<int>(bytes.size()), static_cast<int>(packed), static_cast<int>(content.size())};
  bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
  return placed;
}

std::string RandomBytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(&out[i], &seed, std::min<size_t>(8, size - i));
  }
  return out;
}

// The process's mappings of the file at `path`, and their resident kilobytes.
struct FileMappings {
  int count = 0;
  long long rssKiB = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  bool Contains(const void* p) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (const auto& r : ranges)
      if (a >= r.first && a < r.second) return true;
    return false;
  }
};

FileMappings MappingsOf(const std::string& path) {
  const std::string target = std::filesystem::weakly_canonical(path).string();
  FileMappings found;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    const std::string first = line.substr(0, line.find(' '));
    if (first.find('-') != std::string::npos) {  // a mapping's header line: "start-end perms offset dev inode path"
      const size_t at = line.find('/');
      const std::string file = at == std::string::npos ? std::string() : line.substr(at);
      inside = file == target || file == target + " (deleted)";
      if (inside) {
        ++found.count;
        found.ranges.emplace_back(std::stoull(first.substr(0, first.find('-')), nullptr, 16),
                                  std::stoull(first.substr(first.find('-') + 1), nullptr, 16));
      }
    } else if (inside && first == "Rss:") {
      found.rssKiB += std::stoll(line.substr(4));
    }
  }
  return found;
}

// Large blocks are cached as mappings of the archive file that do not stay
// resident; they still hold exactly the unmasked stream, also where the first
// word straddles two pages, and copies, re-Opens and destruction handle them.
TEST(ZABLibrary, LargeCachedBlocksAreFileMappingsThatDoNotStayResident) {
  const std::string content = RandomBytes(16 << 20, 0x9E3779B97F4A7C15ull);
  for (const long pageOffset : {32L, kPage - 1}) {
    SCOPED_TRACE(pageOffset);
    vantTempFolder dir;
    RawZAB raw;
    const ZABBlock small = raw.AddBlock("small entry");
    const ZABBlock large = AddStoredBlock(raw, content, pageOffset);
    const std::string file = raw.Finish(ZABLine("small", small) + ZABLine("large", large));
    const std::string path = WriteArchive(dir, file);
    std::vector<unsigned char> stream(file.begin() + large.offset, file.begin() + large.offset + large.packed);
    kelZABMaskBlock(stream.data());

    auto archive = std::make_unique<kelZABLibrary>();
    ASSERT_TRUE(archive->Open(path.c_str()));
    std::string got;
    ASSERT_TRUE(ReadAll(*archive, "small", got));
    EXPECT_EQ(MappingsOf(path).count, 0);  // a small block stays on the heap
    ASSERT_TRUE(ReadAll(*archive, "large", got));
    EXPECT_TRUE(got == content);

    const KELZAB_LIBFILE& entry = archive->GetEntry(archive->FindEntry("large"));
    ASSERT_NE(entry.compressedData, nullptr);
    FileMappings mapped = MappingsOf(path);
    ASSERT_EQ(mapped.count, 1);
    EXPECT_TRUE(mapped.Contains(entry.compressedData));
    EXPECT_LT(mapped.rssKiB, 256) << "of a block of " << large.packed / 1024 << " KiB";
    // Pages given back read the file again; the unmasked first word stays.
    EXPECT_EQ(std::memcmp(entry.compressedData, stream.data(), stream.size()), 0);

    {
      KELZAB_LIBFILE copy = entry;
      ASSERT_NE(copy.compressedData, nullptr);
      EXPECT_FALSE(MappingsOf(path).Contains(copy.compressedData));
      EXPECT_EQ(std::memcmp(copy.compressedData, stream.data(), stream.size()), 0);
      KELZAB_LIBFILE assigned;
      assigned = entry;
      ASSERT_NE(assigned.compressedData, nullptr);
      EXPECT_EQ(std::memcmp(assigned.compressedData, stream.data(), stream.size()), 0);
    }
    std::vector<unsigned char> checked;
    EXPECT_EQ(archive->CheckEntry("large", &checked, nullptr), kelZABEntryState::SOUND);
    EXPECT_TRUE(std::string(checked.begin(), checked.end()) == content);

    // A new Open that names the entry again drops its cached block, mapping and all.
    ASSERT_TRUE(archive->Open(path.c_str()));
    EXPECT_EQ(MappingsOf(path).count, 0);
    ASSERT_TRUE(ReadAll(*archive, "large", got));
    EXPECT_EQ(MappingsOf(path).count, 1);
    archive.reset();
    EXPECT_EQ(MappingsOf(path).count, 0);
  }
}

// An entry kept from an earlier Open of another file keeps its mapped block,
// and the tools check it against the file it came from, not the new one.
TEST(ZABLibrary, KeptMappedBlocksAreCheckedAgainstTheirOwnFile) {
  const std::string content = RandomBytes(2 << 20, 7);
  vantTempFolder dir;
  RawZAB first;
  const ZABBlock large = AddStoredBlock(first, content, 100);
  const std::string firstPath = WriteArchive(dir, first.Finish(ZABLine("large", large)), "first.zab");
  RawZAB second;
  const ZABBlock other = second.AddBlock("other");
  const std::string secondPath = WriteArchive(dir, second.Finish(ZABLine("other", other)), "second.zab");

  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(firstPath.c_str()));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "large", got));
  ASSERT_TRUE(archive.Open(secondPath.c_str()));
  ASSERT_EQ(archive.GetEntryCount(), 2);
  EXPECT_EQ(MappingsOf(firstPath).count, 1);
  std::vector<unsigned char> checked;
  std::string problem;
  EXPECT_EQ(archive.CheckEntry("large", &checked, &problem), kelZABEntryState::SOUND) << problem;
  EXPECT_TRUE(std::string(checked.begin(), checked.end()) == content);
  size_t streamed = 0;
  EXPECT_EQ(archive.StreamEntry(archive.FindEntry("large"),
                                [&streamed](const unsigned char*, size_t count) {
                                  streamed += count;
                                  return true;
                                },
                                &problem),
            kelZABEntryState::SOUND)
      << problem;
  EXPECT_EQ(streamed, content.size());
}

// Someone cuts the archive file short after a large entry was read: the tools'
// later reads of its mapped block report it damaged instead of faulting on the
// mapping, the player still reads the cached bytes, and an entry not read yet fails.
TEST(ZABLibrary, ArchiveCutShortAfterTheFirstReadIsDamagedNotACrash) {
  const std::string content = RandomBytes(2 << 20, 11);
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock read = AddStoredBlock(raw, content, 32);
  const ZABBlock unread = AddStoredBlock(raw, content, 32);
  const std::string path = WriteArchive(dir, raw.Finish(ZABLine("read", read) + ZABLine("unread", unread)));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  std::string got;
  ASSERT_TRUE(ReadAll(archive, "read", got));
  ASSERT_EQ(MappingsOf(path).count, 1);

  ASSERT_EQ(truncate(path.c_str(), kPage), 0);
  std::string problem;
  EXPECT_EQ(archive.CheckEntry("read", nullptr, &problem), kelZABEntryState::DAMAGED);
  EXPECT_NE(problem.find("cannot be read"), std::string::npos) << problem;
  EXPECT_EQ(archive.StreamEntry(archive.FindEntry("read"), [](const unsigned char*, size_t) { return true; },
                                &problem),
            kelZABEntryState::DAMAGED);
  EXPECT_NE(problem.find("cannot be read"), std::string::npos) << problem;
  ASSERT_TRUE(ReadAll(archive, "read", got));
  EXPECT_TRUE(got == content);
  {
    // A copy cannot take the block from the file any more: it has none, as an unread entry.
    const KELZAB_LIBFILE copy = archive.GetEntry(archive.FindEntry("read"));
    EXPECT_EQ(copy.compressedData, nullptr);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_EQ(std::memcmp(copy.data, content.data(), content.size()), 0);
  }
  EXPECT_FALSE(ReadAll(archive, "unread", got));
  EXPECT_EQ(MappingsOf(path).count, 1);
}

}  // namespace
