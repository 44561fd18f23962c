/*
 * Tests that archives built by kelZABWriter read back correctly through kelZABLibrary. Entries are
 * collected in memory with AddEntry, Write turns them into one file in a temporary folder, and the
 * library opens that file to look entries up by index or name. One test also reads the raw bytes,
 * so a mistake shared by writer and reader does not cancel out. The rest cover refused names, a
 * failed write and replacing an archive that is still open.
 */
#include "foundation/kelZABWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/kelZABLibrary.h"
#include "tests/support/ZABTestArchive.h"

namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated. The cast keeps
// the low byte of each 32-bit number, zero bytes included.
std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ZABWriter, WritesTheDocumentedLayout) {
  vantTempFolder dir;
  kelZABWriter writer;
  ASSERT_TRUE(writer.AddEntry("vant.xml", "<demo/>", 7));
  ASSERT_TRUE(writer.AddEntry("textures\\a.png", "png!", 4));
  const std::string path = dir.Path("layout.zab");
  ASSERT_TRUE(writer.Write(path.c_str()));
  const std::string file = vantReadFile(path);
  // The header reads below index straight into the file, so a shorter one has to end the test
  // here.
  ASSERT_GE(file.size(), static_cast<size_t>(KELZAB_HEADER_SIZE));
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());

  EXPECT_EQ(file.compare(0, 16, std::string(KELZAB_IDENTIFICATION, 16)), 0);
  EXPECT_EQ(kelZABReadU32(bytes + KELZAB_VERSION_POSITION), KELZAB_FORMAT_VERSION);

  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_TRUE(archive.GetDirectoryProblem().empty()) << archive.GetDirectoryProblem();
  // The header fields are masked ...
  const uint32_t offset = kelZABReadU32(bytes + 20) ^ KELZAB_MASK_DIRECTORY_OFFSET;
  // XOR with the same constant both masks and unmasks, so this gives the plain value the reader
  // must also have found.
  const uint32_t packed = kelZABReadU32(bytes + 24) ^ KELZAB_MASK_DIRECTORY_PACKED;
  EXPECT_EQ(static_cast<int>(offset), archive.directory.offset);
  EXPECT_EQ(static_cast<int>(packed), archive.directory.compressedSize);
  // The directory comes last and nothing follows it.
  EXPECT_EQ(offset + packed, file.size());
  // ... every block's stored first word is a zlib header only after unmasking ...
  for (int i = -1; i < archive.GetEntryCount(); ++i) {
    // Index -1 stands for the directory, which is packed and masked like an entry's block.
    const KELZAB_LIBFILE& e = i < 0 ? archive.directory : archive.GetEntry(i);
    unsigned char head[2] = {bytes[e.offset], bytes[e.offset + 1]};
    // Works on a copy, since the file's bytes are const.
    kelZABMaskBlock(head);
    EXPECT_EQ(head[0] & 0x0F, 8);  // deflate
    // A zlib header read as a big-endian number is a multiple of 31: 0x78 0x9C gives 120 * 256 +
    // 156 = 30876 = 31 * 996.
    EXPECT_EQ((head[0] * 256 + head[1]) % 31, 0);
  }
  // ... and the directory is one "name offset packed size" line per entry.
  const KELZAB_LIBFILE& a = archive.GetEntry(0);
  const KELZAB_LIBFILE& b = archive.GetEntry(1);
  EXPECT_EQ(a.offset, KELZAB_HEADER_SIZE);
  // Blocks lie back to back in the order they were added, without padding.
  EXPECT_EQ(b.offset, a.offset + a.compressedSize);
  const std::string expected = ZABLine("vant.xml", a.offset, a.compressedSize, 7) +
                               ZABLine("textures\\a.png", b.offset, b.compressedSize, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.directory.data),
                        static_cast<size_t>(archive.directory.uncompressedSize)),
            expected);
}

TEST(ZABWriter, RoundTripsThroughTheReader) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"vant.xml", "<demo name=\"x\"/>"},
      {"empty", ""},
      {"sub\\deeper\\my_file.dds", Random(70000, 1)},
      {"\xc3\xa9t\xc3\xa9\\\xe2\x82\xac.bin", "euro"},
      {"random.bin", Random(3 << 20, 2)},
      // Highly compressible data inflates close to deflate's limit and must not
      // be mistaken for a lying size.
      {"zeros_1", std::string(1, '\0')},
      {"zeros_258", std::string(258, '\0')},
      {"zeros_16M", std::string(16 << 20, '\0')},
  };
  vantTempFolder dir;
  kelZABWriter writer;
  for (const auto& f : files) ASSERT_TRUE(writer.AddEntry(f.first, f.second.data(), f.second.size())) << f.first;
  const std::string path = dir.Path("round.zab");
  ASSERT_TRUE(writer.Write(path.c_str()));

  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_TRUE(archive.GetRejectedLines().empty());
  ASSERT_EQ(archive.GetEntryCount(), static_cast<int>(files.size()));
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    const int size = archive.GetEntrySize(f.first.c_str());
    ASSERT_EQ(size, static_cast<int>(f.second.size()));
    // The extra byte gives even the empty entry a real buffer to pass.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    ASSERT_TRUE(archive.ReadEntry(f.first.c_str(), buffer.data()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 16 MiB of content.
    EXPECT_TRUE(std::string(buffer.data(), static_cast<size_t>(size)) == f.second);
    EXPECT_EQ(archive.CheckEntry(f.first.c_str(), nullptr, nullptr), kelZABEntryState::SOUND);
  }
}

TEST(ZABWriter, EmptyArchiveIsSound) {
  vantTempFolder dir;
  kelZABWriter writer;
  const std::string path = dir.Path("empty.zab");
  // With no AddEntry before it, Write still has to produce a file whose empty directory the reader
  // accepts.
  ASSERT_TRUE(writer.Write(path.c_str()));
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  EXPECT_EQ(archive.GetEntryCount(), 0);
  EXPECT_TRUE(archive.GetDirectoryProblem().empty()) << archive.GetDirectoryProblem();
}

TEST(ZABWriter, RefusesNamesTheArchiveCannotHold) {
  // Blanks and line breaks would split a directory line in the wrong place. The last case passes
  // its length, 9, because the literal alone would end at the zero byte and become the valid name
  // "zero".
  const std::string cases[] = {
      "",
      "my file.dds",
      "tab\tname",
      "line\nfeed",
      std::string(260, 'a'),
      "bad\xff" "utf8",
      std::string("zero\0byte", 9),
  };
  kelZABWriter writer;
  for (const std::string& name : cases) {
    // Declared inside the loop so that each refusal has to supply its own text.
    std::string problem;
    EXPECT_FALSE(writer.AddEntry(name, "x", 1, &problem)) << name;
    EXPECT_FALSE(problem.empty());
  }
  // 259 bytes is the longest name accepted; the list above has 260 refused.
  EXPECT_TRUE(writer.AddEntry(std::string(259, 'a'), "x", 1));
  EXPECT_TRUE(writer.AddEntry("once", "x", 1));
  std::string problem;
  EXPECT_FALSE(writer.AddEntry("once", "y", 1, &problem));
  // Only the long name and the first "once" count; refused entries leave nothing behind.
  EXPECT_EQ(writer.GetEntryCount(), 2);
}

TEST(ZABWriter, WriteFailureLeavesNoFile) {
  vantTempFolder dir;
  kelZABWriter writer;
  ASSERT_TRUE(writer.AddEntry("a", "x", 1));
  std::string problem;
  // Write does not create missing folders, so it fails and "no" must still be absent afterwards.
  EXPECT_FALSE(writer.Write(dir.Path("no/such/folder/a.zab").c_str(), &problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
}

}  // namespace

namespace {

// The writer replaces an archive by renaming a finished file over it, so a
// reader that has the old one open reads it on, whole, while `zab pack` (or an
// author's build) rewrites it; a fresh Open sees the new one.
TEST(ZABWriter, ReplacingAnArchiveLeavesOpenReadersTheOldOne) {
  vantTempFolder dir;
  const std::string path = dir.Path("demo.zab");
  kelZABWriter first;
  ASSERT_TRUE(first.AddEntry("a", "old a", 5));
  ASSERT_TRUE(first.AddEntry("b", "old b, never read before the rewrite", 36));
  ASSERT_TRUE(first.Write(path.c_str()));
  kelZABLibrary reader;
  ASSERT_TRUE(reader.Open(path.c_str()));

  kelZABWriter second;
  const std::string filler(5000, 'f');
  ASSERT_TRUE(second.AddEntry("filler", filler.data(), filler.size()));
  // The same name with other content, behind a different first entry, shows which archive a read
  // came from.
  ASSERT_TRUE(second.AddEntry("b", "new b", 5));
  ASSERT_TRUE(second.Write(path.c_str()));

  std::vector<unsigned char> bytes;
  // The vector is reused for the second archive below, so the exact comparisons also need
  // CheckEntry to replace its content, not append.
  EXPECT_EQ(reader.CheckEntry("b", &bytes, nullptr), kelZABEntryState::SOUND);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old b, never read before the rewrite");
  kelZABLibrary fresh;
  ASSERT_TRUE(fresh.Open(path.c_str()));
  EXPECT_EQ(fresh.CheckEntry("b", &bytes, nullptr), kelZABEntryState::SOUND);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new b");
  // Nothing but the archive is left in the folder.
  int files = 0;
  // Each regular file adds 1, so a leftover temporary file would make the count 2.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Get())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
