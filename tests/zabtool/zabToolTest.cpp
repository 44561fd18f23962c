// Runs the built zab tool on archives and folders made at test time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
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

namespace {

// A masked block of `prefix` and then `size` copies of `byte`, deflated in
// pieces (a 1 GiB block takes some 4.5 MB and never 1 GiB of memory).
std::string RepeatedBlock(char byte, size_t size, const std::string& prefix = std::string()) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  std::vector<unsigned char> in(1 << 20, static_cast<unsigned char>(byte)), out(1 << 20);
  std::string block;
  auto put = [&](const unsigned char* bytes, size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(bytes);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      block.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  put(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(), Z_NO_FLUSH);
  size_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t n = std::min(left, in.size());
    left -= n;
    flush = left ? Z_NO_FLUSH : Z_FINISH;
    put(in.data(), n, flush);
  }
  deflateEnd(&z);
  kelZABMaskBlock(reinterpret_cast<unsigned char*>(&block[0]));
  return block;
}

// A directory of 1 GiB of line feeds, in an archive of a few megabytes, is
// refused from its header's size, naming the directory's limit, and costs no
// more memory than a tiny archive.
TEST(ZabTool, AHugeDirectoryIsRefusedFromItsHeader) {
  vantTempFolder dir;
  RawZAB raw;
  const std::string block = RepeatedBlock('\n', size_t(1) << 30);
  const int offset = raw.Size();
  raw.Bytes() += block;
  const std::string zab = dir.Path("feeds.zab");
  vantWriteFile(zab, raw.FinishWithHeader(offset, static_cast<int32_t>(block.size()), 1 << 30));
  ASSERT_LT(fs::file_size(zab), 8u << 20);

  const std::string tiny = MakeArchive(dir, {{"a", "x"}});
  ToolRun r = Zab(dir, {"verify", tiny});
  ASSERT_EQ(r.status, 0) << r.err;
  const long bound = r.peakKiB + (16 << 10);
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    r = Zab(dir, {command, zab});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("it claims 1073741824 bytes, more than the limit of 536870912 bytes for the directory"),
              std::string::npos)
        << r.err;
    EXPECT_LT(r.peakKiB, bound);
  }
  // Within the bound, blank lines cost nothing but their text: 64 MiB of line
  // feeds after one entry (a slot and an index bucket a line feed would be
  // 3.5 GiB) lists that entry.
  RawZAB blank;
  const ZABBlock x = blank.AddBlock("x");
  const std::string feeds = RepeatedBlock('\n', size_t(64) << 20, ZABLine("only", x));
  const int feedsAt = blank.Size();
  blank.Bytes() += feeds;
  const int32_t feedsSize = static_cast<int32_t>(ZABLine("only", x).size() + (size_t(64) << 20));
  vantWriteFile(dir.Path("blank.zab"), blank.FinishWithHeader(feedsAt, static_cast<int32_t>(feeds.size()), feedsSize));
  r = Zab(dir, {"list", dir.Path("blank.zab")});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, ZABLine("only", x));
  EXPECT_LT(r.peakKiB, bound + (96 << 10));  // the text and its block, and room

  // A directory within the bound still reads: 100,000 entries of one block.
  RawZAB many;
  const ZABBlock shared = many.AddBlock("x");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += ZABLine("file" + std::to_string(i), shared);
  vantWriteFile(dir.Path("many.zab"), many.Finish(text));
  r = Zab(dir, {"verify", dir.Path("many.zab")});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_NE(r.out.find("100000 entries, all sound"), std::string::npos) << r.out;
}

// VANT_ZAB_MAX_ENTRY_SIZE takes a byte count or K, M, G (binary); anything else
// is refused naming the variable and its value, before anything is read.
TEST(ZabTool, TheEntrySizeVariableTakesSizesAndRefusesTheRest) {
  vantTempFolder dir;
  const std::string zab = MakeArchive(dir, {{"five", std::string(5 << 20, 'z')}});
  const struct {
    const char* value;
    long long limit;  // 0: refused
  } cases[] = {
      {"5242880", 5242880},
      {"6M", 6 << 20},
      {"4M", 4 << 20},
      {"5120k", 5 << 20},
      {"1G", 1 << 30},
      {"0", 0},
      {"-1", 0},
      {"1e99", 0},
      {"text", 0},
      {"100MB", 0},
      {"0x10", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"1.5G", 0},
      {" 10", 0},
      {"9000000000G", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ToolRun r = Zab(dir, {"verify", zab}, {std::string("VANT_ZAB_MAX_ENTRY_SIZE=") + c.value});
    if (c.limit == 0) {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(std::string("VANT_ZAB_MAX_ENTRY_SIZE='") + c.value + "' is not a size"), std::string::npos)
          << r.err;
    } else if (c.limit < (5 << 20)) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("limit of " + std::to_string(c.limit) + " bytes"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// Links planted in the target folder, where a folder or the file of an entry
// would go, refuse the extraction before anything is written: nothing lands
// outside, the outside file keeps its bytes, and no other entry is written.
TEST(ZabTool, ExtractNeverWritesThroughALink) {
  vantTempFolder dir;
  const std::string zab =
      MakeArchive(dir, {{"first.txt", "first"}, {"sub\\pwn.txt", "pwned"}, {"a\\b\\c.txt", "deep"}, {"f.txt", "f"}});
  const std::string outside = dir.Path("outside");
  fs::create_directories(outside);
  Put(outside + "/f.txt", "outside file");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link in the target -> where it points
    const char* refused;
  };
  const Case cases[] = {
      {"a folder link", {{"sub", outside}}, "'sub' is a link"},
      {"a deeper folder link", {{"a/b", outside}}, "'a/b' is a link"},
      {"a file link", {{"f.txt", outside + "/f.txt"}}, "'f.txt' is a link"},
      {"a dangling link", {{"f.txt", outside + "/missing"}}, "'f.txt' is a link"},
      {"a link to a folder inside", {{"sub", "a"}}, "'sub' is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.Path("target");
    fs::remove_all(target);
    fs::create_directories(target + "/a");
    for (const auto& link : c.links) fs::create_symlink(link.second, target + "/" + link.first);
    const ToolRun r = Zab(dir, {"extract", zab, target});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
    std::vector<std::string> outsideNames;
    for (const auto& e : fs::directory_iterator(outside)) outsideNames.push_back(e.path().filename().string());
    EXPECT_EQ(outsideNames, std::vector<std::string>{"f.txt"});
    EXPECT_EQ(vantReadFile(outside + "/f.txt"), "outside file");
    EXPECT_FALSE(fs::exists(target + "/first.txt"));
  }
  // Without links, every entry lands.
  const std::string clean = dir.Path("clean");
  const ToolRun r = Zab(dir, {"extract", zab, clean});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vantReadFile(clean + "/sub/pwn.txt"), "pwned");
  EXPECT_EQ(vantReadFile(clean + "/a/b/c.txt"), "deep");
}

// pack refuses to write its archive inside the folder it packs, which would
// replace one of the folder's own files.
TEST(ZabTool, PackRefusesAnOutputInsideItsFolder) {
  vantTempFolder dir;
  const std::string src = dir.Path("src");
  Put(src + "/vant.xml", "<demo/>");
  Put(src + "/sub/x.txt", "x");
  for (const std::string& output :
       {src + "/vant.xml", src + "/sub/out.zab", src + "/./new.zab", dir.Path("src/../src/again.zab")}) {
    SCOPED_TRACE(output);
    const ToolRun r = Zab(dir, {"pack", src, output});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("inside the folder"), std::string::npos) << r.err;
  }
  EXPECT_EQ(vantReadFile(src + "/vant.xml"), "<demo/>");
  EXPECT_FALSE(fs::exists(src + "/sub/out.zab"));
  const ToolRun r = Zab(dir, {"pack", src, dir.Path("src.zab")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Interrupted while it writes the archive, pack removes its temporary file:
// the test sends the signal the moment the file appears (inotify).
TEST(ZabTool, AnInterruptedPackLeavesNoTemporaryFile) {
  vantTempFolder dir;
  const std::string src = dir.Path("src");
  Put(src + "/noise.bin", Random(48 << 20, 3));  // incompressible: the write takes a while
  const std::string outFolder = dir.Path("out");
  fs::create_directories(outFolder);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, outFolder.c_str(), IN_CREATE), 0);
    const std::string output = outFolder + "/big.zab";
    std::string tool = ZAB_TOOL_PATH, pack = "pack", from = src, to = output;
    char* argv[] = {tool.data(), pack.data(), from.data(), to.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);  // blocks until the temporary file is made
    EXPECT_GT(n, 0);
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(watch);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(fs::is_empty(outFolder));
  }
}

}  // namespace
