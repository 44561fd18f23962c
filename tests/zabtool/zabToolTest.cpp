// Runs the built zab tool on archives and folders made at test time.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/ZABTestArchive.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out;
  std::string err;
  long peakKiB = 0;  // the tool's peak resident memory
};

// Runs zab with `args`, standard output and error captured through files in `dir`,
// with `extraEnvironment` ("NAME=value") added to the environment.
ToolRun Zab(const vantTempFolder& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnvironment = {}) {
  const std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::string tool = ZAB_TOOL_PATH;
  argv.push_back(tool.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> added(extraEnvironment);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (std::string& e : added) env.push_back(e.data());
  env.push_back(nullptr);
  ToolRun run;
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) {
    int wstatus = 0;
    struct rusage usage {};
    if (wait4(pid, &wstatus, 0, &usage) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    run.peakKiB = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = vantReadFile(outPath);
  run.err = vantReadFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  vantWriteFile(path, bytes);
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Writes an archive with the writer directly (for names pack would never make).
std::string MakeArchive(const vantTempFolder& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  kelZABWriter writer;
  for (const auto& e : entries) EXPECT_TRUE(writer.AddEntry(e.first, e.second.data(), e.second.size())) << e.first;
  const std::string path = dir.Path("made.zab");
  EXPECT_TRUE(writer.Write(path.c_str()));
  return path;
}

TEST(ZabTool, PackListCatAndExtractGiveBackEveryFile) {
  vantTempFolder dir;
  struct File {
    std::string path;    // relative to the packed folder, as on disk
    std::string stored;  // as the archive keeps it
    std::string bytes;
  };
  const std::vector<File> files = {
      {"vant.xml", "vant.xml", "<demo/>"},
      {"my file.dds", "my_file.dds", "dds with a space"},
      {"sub dir/deeper/a b.txt", "sub_dir\\deeper\\a_b.txt", "nested"},
      {"\xc3\xa9t\xc3\xa9/\xe2\x82\xac \xc3\x9f.txt", "\xc3\xa9t\xc3\xa9\\\xe2\x82\xac_\xc3\x9f.txt", "non-ASCII"},
      {"empty", "empty", ""},
      {"music/big.bin", "music\\big.bin", Random(5 << 20, 7)},
  };
  const std::string src = dir.Path("src");
  for (const File& f : files) Put(src + "/" + f.path, f.bytes);

  const std::string zab = dir.Path("out.zab");
  ToolRun r = Zab(dir, {"pack", src, zab});
  ASSERT_EQ(r.status, 0) << r.err;

  r = Zab(dir, {"list", zab});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const File& f : files) {
    // name, offset, compressed size, size
    const std::string start = f.stored + " ";
    const size_t at = r.out.find("\n" + start) != std::string::npos ? r.out.find("\n" + start) + 1 : r.out.find(start);
    ASSERT_NE(at, std::string::npos) << f.stored << "\n" << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    const std::string tail = " " + std::to_string(f.bytes.size());
    EXPECT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
  }
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(files.size()));

  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    for (const std::string& name : {f.path, f.stored}) {
      r = Zab(dir, {"cat", zab, name});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == f.bytes);
    }
  }

  const std::string out = dir.Path("extracted");
  r = Zab(dir, {"extract", zab, out});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const File& f : files) {
    std::string onDisk = f.stored;
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    EXPECT_TRUE(vantReadFile(out + "/" + onDisk) == f.bytes) << onDisk;
  }

  r = Zab(dir, {"verify", zab});
  EXPECT_EQ(r.status, 0) << r.err;

  // Packing is reproducible.
  const std::string again = dir.Path("again.zab");
  ASSERT_EQ(Zab(dir, {"pack", src, again}).status, 0);
  EXPECT_TRUE(vantReadFile(zab) == vantReadFile(again));
}

// The player plays an unpacked folder through the same reader: it must hold
// exactly what pack puts into the archive, in the same order.
TEST(ZabTool, FolderReadsAsItsPackedArchive) {
  vantTempFolder dir;
  const std::string src = dir.Path("src");
  Put(src + "/vant.xml", "<demo/>");
  Put(src + "/music/track one.ogg", Random(300000, 3));
  Put(src + "/\xc3\xa9t\xc3\xa9/z.bin", Random(777, 4));
  Put(src + "/B/empty", "");
  Put(src + "/a", "first by byte order after B");
  fs::create_symlink("music/track one.ogg", src + "/linked.ogg");
  ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0600), 0);  // left out by both
  const std::string zab = dir.Path("out.zab");
  const ToolRun r = Zab(dir, {"pack", src, zab});
  ASSERT_EQ(r.status, 0) << r.err;

  kelZABLibrary packed, folder;
  ASSERT_TRUE(packed.Open(zab.c_str()));
  ASSERT_TRUE(folder.Open(src.c_str()));
  EXPECT_FALSE(packed.IsFolder());
  EXPECT_TRUE(folder.IsFolder());
  ASSERT_EQ(folder.GetEntryCount(), packed.GetEntryCount());
  EXPECT_EQ(folder.GetEntryCount(), 6);
  for (int i = 0; i < packed.GetEntryCount(); ++i) {
    const std::string name = kelUTF16ToUTF8(packed.GetEntry(i).name.GetText());
    SCOPED_TRACE(name);
    EXPECT_EQ(kelUTF16ToUTF8(folder.GetEntry(i).name.GetText()), name);
    const int size = packed.GetEntrySize(name.c_str());
    ASSERT_EQ(folder.GetEntrySize(name.c_str()), size);
    std::vector<char> a(static_cast<size_t>(size) + 1, 1), b(static_cast<size_t>(size) + 1, 1);
    ASSERT_TRUE(packed.ReadEntry(name.c_str(), a.data()));
    ASSERT_TRUE(folder.ReadEntry(name.c_str(), b.data()));
    a.pop_back();  // the reader writes exactly size bytes
    b.pop_back();
    EXPECT_TRUE(a == b);
    std::vector<unsigned char> checked;
    EXPECT_EQ(folder.CheckEntry(i, &checked, nullptr), kelZABEntryState::SOUND);
    EXPECT_TRUE(std::string(checked.begin(), checked.end()) == std::string(a.begin(), a.end()));
  }
}

TEST(ZabTool, PackRefusesNamesThatWouldCollideOrCannotBeStored) {
  const struct {
    const char* label;
    std::vector<std::string> names;
  } cases[] = {
      {"space and underscore collide", {"a b", "a_b"}},
      {"white space other than a space", {"tab\tname"}},
      {"a backslash inside a file name", {"back\\slash"}},
      {"not UTF-8", {"bad\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    vantTempFolder dir;
    for (const std::string& n : c.names) Put(dir.Path("src") + "/" + n, "x");
    const std::string zab = dir.Path("out.zab");
    const ToolRun r = Zab(dir, {"pack", dir.Path("src"), zab});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(zab));
  }
}

TEST(ZabTool, ExtractRefusesEveryEntryThatWouldLeaveTheFolder) {
  vantTempFolder dir;
  const std::vector<std::string> escapes = {
      "..\\evil1", "sub\\..\\..\\evil2", "/tmp/evil3", "\\evil4", "sub/../../evil5", "..", "ok\\..\\..\\x\\evil6",
  };
  std::vector<std::pair<std::string, std::string>> entries = {{"ok\\kept.txt", "kept"}};
  for (const std::string& e : escapes) entries.push_back({e, "evil"});
  const std::string zab = MakeArchive(dir, entries);
  const std::string target = dir.Path("a/b");

  const ToolRun r = Zab(dir, {"extract", zab, target});
  EXPECT_EQ(r.status, 1);
  for (const std::string& e : escapes) EXPECT_NE(r.err.find("'" + e + "'"), std::string::npos) << e << "\n" << r.err;
  EXPECT_EQ(vantReadFile(target + "/ok/kept.txt"), "kept");
  // Nothing was written anywhere but the kept file.
  std::vector<std::string> written;
  for (const auto& p : fs::recursive_directory_iterator(dir.Get()))
    if (p.is_regular_file()) written.push_back(fs::relative(p.path(), dir.Get()).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a/b/ok/kept.txt", "made.zab"}));
  EXPECT_FALSE(fs::exists("/tmp/evil3"));
}

TEST(ZabTool, VerifyAndCatNameTheDamagedEntry) {
  vantTempFolder dir;
  const std::string zab = MakeArchive(dir, {{"fine.txt", Random(4000, 1)}, {"broken.bin", Random(4000, 2)}});
  kelZABLibrary archive;
  ASSERT_TRUE(archive.Open(zab.c_str()));
  const KELZAB_LIBFILE& broken = archive.GetEntry(1);
  std::string bytes = vantReadFile(zab);
  for (int i = 10; i < 40; ++i) bytes[static_cast<size_t>(broken.offset + i)] ^= 0x77;
  vantWriteFile(zab, bytes);

  ToolRun r = Zab(dir, {"verify", zab});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'broken.bin'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("'fine.txt'"), std::string::npos) << r.err;

  r = Zab(dir, {"cat", zab, "broken.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(Zab(dir, {"cat", zab, "fine.txt"}).status, 0);

  // A truncated archive loses its directory: verify and list say so.
  vantWriteFile(zab, bytes.substr(0, bytes.size() / 2));
  r = Zab(dir, {"verify", zab});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;
  EXPECT_EQ(Zab(dir, {"list", zab}).status, 1);
}

TEST(ZabTool, ExitStatusForUsageAndFailures) {
  vantTempFolder dir;
  const std::string zab = MakeArchive(dir, {{"a", "x"}});
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"list"}, 2},
      {{"list", zab, "extra"}, 2},
      {{"cat", zab}, 2},
      {{"pack", dir.Get()}, 2},
      {{"extract", zab}, 2},
      {{"verify"}, 2},
      {{"list", dir.Path("missing.zab")}, 1},
      {{"cat", zab, "missing"}, 1},
      {{"pack", dir.Path("no-such-folder"), dir.Path("x.zab")}, 1},
      {{"list", zab}, 0},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolRun r = Zab(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
  const ToolRun help = Zab(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("zab pack DIR OUT.zab"), std::string::npos);
}

// An honest archive of one entry of `size` zero bytes, deflated in pieces so
// that the test itself never holds the entry.
void WriteZeros(const std::string& path, const std::string& name, size_t size) {
  RawZAB raw;
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 1), Z_OK);
  std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 20);
  std::string block;
  size_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(n);
    flush = left ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      block.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  kelZABMaskBlock(reinterpret_cast<unsigned char*>(&block[0]));
  const int offset = raw.Size();
  raw.Bytes() += block;
  vantWriteFile(path, raw.Finish(ZABLine(name, offset, static_cast<long long>(block.size()), size)));
}

// verify and extract inflate each entry in pieces: 256 MiB of zeros (256 KiB
// packed) must not take the tool anywhere near its size. Above the entry size
// limit, the entry is refused by name.
TEST(ZabTool, VerifyAndExtractStreamEntriesAndTheSizeLimitNamesThem) {
  vantTempFolder dir;
  const size_t size = 256u << 20;
  const std::string zab = dir.Path("big.zab");
  WriteZeros(zab, "music\\big.bin", size);

  // A spawned child's peak includes what this process had resident when it
  // was spawned (the child shares its memory until it runs the tool), so the
  // bound is over the same tool on a tiny archive, spawned the same way.
  const std::string tiny = MakeArchive(dir, {{"a", "x"}});
  ToolRun r = Zab(dir, {"verify", tiny});
  ASSERT_EQ(r.status, 0) << r.err;
  const long bound = r.peakKiB + (48 << 10);
  r = Zab(dir, {"verify", zab});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.peakKiB, bound) << "verify held the entry";
  const std::string out = dir.Path("out");
  r = Zab(dir, {"extract", zab, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.peakKiB, bound) << "extract held the entry";
  std::error_code error;
  EXPECT_EQ(fs::file_size(out + "/music/big.bin", error), size);
  fs::remove_all(out);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"verify", zab},
                                               std::vector<std::string>{"extract", zab, out},
                                               std::vector<std::string>{"list", zab}}) {
    r = Zab(dir, args, {"VANT_ZAB_MAX_ENTRY_SIZE=100000000"});
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("'music\\big.bin'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("limit of 100000000 bytes"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(out + "/music/big.bin"));
}

// The player's reader stops at a zero byte in the directory text; verify and
// list must not call such an archive sound.
TEST(ZabTool, VerifyReportsAZeroByteThatHidesEntries) {
  vantTempFolder dir;
  RawZAB raw;
  const ZABBlock a = raw.AddBlock("seen");
  const ZABBlock b = raw.AddBlock("hidden");
  const std::string zab = dir.Path("nul.zab");
  vantWriteFile(zab, raw.Finish(ZABLine("a", a) + std::string(1, '\0') + ZABLine("b", b)));
  for (const char* command : {"verify", "list"}) {
    const ToolRun r = Zab(dir, {command, zab});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("zero byte"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("all sound"), std::string::npos) << r.out;
  }
}

// Names are the archive maker's: shown on a terminal they must not act on it.
TEST(ZabTool, ListAndMessagesEscapeWhatATerminalWouldActOn) {
  vantTempFolder dir;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"title\x1b]0;owned\x07.txt", "title\\x1B]0;owned\\x07.txt"},
      {"clear\x1b[2J", "clear\\x1B[2J"},
      {"c1\xc2\x9b" "31m", "c1\\u{009B}31m"},
      {"bidi\xe2\x80\xaetxt.exe", "bidi\\u{202E}txt.exe"},
      {"not\xff" "utf8", "not\xef\xbf\xbd" "utf8"},  // the reader's own conversion makes it U+FFFD
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9\\ok.png", "caf\xc3\xa9\\ok.png"},
  };
  RawZAB raw;
  std::string text;
  for (const auto& c : cases) text += ZABLine(c.name, raw.AddBlock("bytes"));
  std::string damagedName = "bad\x1b[31m";
  const ZABBlock broken = raw.AddBlock(std::string(3000, 'x'));
  text += ZABLine(damagedName, broken.offset, broken.packed, broken.size + 1);
  text += ZABLine("refused\xff\x1b[1m", broken.offset, -1, 0);  // a rejected line keeps the stored bytes
  const std::string zab = dir.Path("names.zab");
  vantWriteFile(zab, raw.Finish(text));

  ToolRun r = Zab(dir, {"list", zab});
  EXPECT_EQ(r.status, 1) << r.err;  // for the refused line
  for (const auto& c : cases) EXPECT_NE(r.out.find(c.shown + " "), std::string::npos) << c.shown << "\n" << r.out;
  r.out += Zab(dir, {"verify", zab}).err;
  EXPECT_NE(r.out.find("bad\\x1B[31m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refused\\xFF\\x1B[1m"), std::string::npos) << r.out;
  const std::string raw8 = r.out;
  for (size_t i = 0; i < raw8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw8[i]);
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F && c != 0xFF)) << "byte " << int(c) << " at " << i;
    if (c == 0xC2) {
      EXPECT_NE(static_cast<unsigned char>(raw8[i + 1]), 0x9B);
    }
  }
}

// Either slash separates on extraction, so two entries can land on one path;
// both are refused before anything is written, and an earlier file stays.
TEST(ZabTool, ExtractRefusesEntriesThatLandOnTheSamePath) {
  vantTempFolder dir;
  const std::string zab = MakeArchive(dir, {{"x/y", "first"},
                                            {"x\\y", "second"},
                                            {"a\\.\\b", "dot"},
                                            {"a\\b", "plain"},
                                            {"f", "a file"},
                                            {"f\\g", "under the file"},
                                            {"ok.txt", "kept"}});
  const std::string target = dir.Path("out");
  Put(target + "/x/y", "there before");
  const ToolRun r = Zab(dir, {"extract", zab, target});
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"'x/y'", "'x\\y'", "'a\\.\\b'", "'a\\b'", "'f'", "'f\\g'"})
    EXPECT_NE(r.err.find(name), std::string::npos) << name << "\n" << r.err;
  EXPECT_EQ(vantReadFile(target + "/x/y"), "there before");
  EXPECT_EQ(vantReadFile(target + "/ok.txt"), "kept");
  std::vector<std::string> written;
  for (const auto& p : fs::recursive_directory_iterator(target))
    if (p.is_regular_file()) written.push_back(fs::relative(p.path(), target).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"ok.txt", "x/y"}));
}

}  // namespace
