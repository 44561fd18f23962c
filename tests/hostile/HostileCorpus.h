// The hostile corpus: damaged and lying archives, malformed and abusive
// descriptions, and plugins that are no libraries or lack their exports, each
// with the error log it must produce. The library-level test loads each one
// against the null device; the player-level test runs the player on each.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kelZABFormat.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/ZABTestArchive.h"
#include "tests/support/vantSilentWav.h"

// Builds archive bytes in memory and pairs each with the log lines its load must print. Small
// generators make broken images, RawZAB assembles archives whose directory or header can disagree
// with the blocks stored, and HostileCorpus gathers the results into one vector for a test to loop
// over. Messages quote byte counts, offsets and paths, so a change to a shared description string,
// to compression or to the archive's place on disk changes the expected text too. Real plugin
// libraries are read from the build's plugin folder; a file that cannot be opened gives an empty
// string, not an error.
inline std::string HostileReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// VANT_TEST_PLUGIN_DIR is a macro the build must define as a string; the test plugins have to be
// built into that folder before a case reads them.
inline std::string HostilePluginPath(const std::string& name) {
  return std::string(VANT_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// A JPEG whose Huffman table announces 12 + 1234 symbols, more than any table holds.
inline std::string HostileJpegOversizedHuffmanTable() {
  // Start of image marker. It has no zero byte, so a plain literal works; the frame segment below
  // needs its explicit length of 13 because it contains zeros.
  std::string j = "\xFF\xD8";
  // Start of frame: 8 bits, 9 x 17, one component.
  j += std::string("\xFF\xC0\x00\x0B\x08\x00\x09\x00\x11\x01\x01\x11\x00", 13);
  // One DC table with 12 symbols, then an AC table whose counts add up to 1234.
  std::string dht;
  // Table class 0, number 0: the DC table. The zero is appended as a char, because a "\x00"
  // literal would append nothing.
  dht += '\x00';
  // Number of codes for each length from 1 to 16 bits. They add up to 1 + 5 + 6 x 1 = 12, the
  // number of symbols appended next, so this table is well formed and the decoder gets past it to
  // the second one.
  const unsigned char dc[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  dht.append(reinterpret_cast<const char*>(dc), 16);
  for (int i = 0; i < 12; ++i) dht += static_cast<char>(i);
  // Table class 1, number 0: the AC table, in the same segment as the DC table.
  dht += '\x10';
  // The first eleven counts add up to 32 and the last five to 5 x 146 = 730, so the table
  // announces 762 symbols where a JPEG table may hold at most 256.
  const unsigned char ac[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 146, 146, 146, 146, 146};
  int n = 0;
  for (unsigned char c : ac) n += c;
  dht.append(reinterpret_cast<const char*>(ac), 16);
  // All the announced symbols really follow, so the decoder has to object to the count and not to
  // a segment that ends early. Values wrap after 255, which does no harm as the table is refused
  // before they matter.
  for (int i = 0; i < n; ++i) dht += static_cast<char>(i);
  // A JPEG segment length counts its own two bytes but not the marker. Here the tables take 29 +
  // 779 = 808 bytes, so the length is 810, written high byte first as 03 2A.
  const size_t length = dht.size() + 2;
  j += "\xFF\xC4";
  j += static_cast<char>(length >> 8);
  j += static_cast<char>(length & 0xFF);
  j += dht;
  j += "\xFF\xD9";
  return j;
}

// A DDS header that announces a 16384 x 16384 float texture and brings 16 bytes.
inline std::string HostileDdsHugeClaim() {
  // Four bytes of magic and a 124-byte header, then 16 bytes of data: a single texel of four
  // 32-bit floats. Everything not set below stays zero.
  std::string d(128 + 16, '\0');
  // Writes a little-endian 32-bit value at an offset counted from the start of the file, magic
  // included; `at` + 3 must stay inside the string.
  auto put = [&d](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Replaces four bytes with four, so the offsets used below do not shift.
  d.replace(0, 4, "DDS ");
  put(4, 124);
  put(8, 0x1007);
  // Height, then width. At 16 bytes a texel the claim comes to 16384 x 16384 x 16 bytes = 4 GiB,
  // one more than the largest 32-bit unsigned value.
  put(12, 16384);
  put(16, 16384);
  put(28, 1);
  put(76, 32);
  put(80, 0x4);
  put(84, 116);  // A32B32G32R32F
  put(108, 0x1000);
  return d;
}

// A run-length TGA that claims 16384 x 16384 texels and brings 64 packets of 128.
inline std::string HostileTgaHugeClaim() {
  // The length of 18 is needed because the header is full of zeros. Type 0x0A is run-length true
  // colour, the two 00 40 pairs are width and height in little-endian order (0x4000 = 16384), and
  // 0x20 is 32 bits per texel.
  std::string t("\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40\x00\x40\x20\x08", 18);
  // A packet byte of 0xFF means a run of 127 + 1 = 128 texels of the four-byte colour after it. 64
  // packets give 8192 texels, half of one row out of the 16384 claimed.
  for (int i = 0; i < 64; ++i) t += std::string("\xFF\x11\x22\x33\xFF", 5);
  return t;
}

// What a case must make the load say.
struct HostileCase {
  // Also the archive's file name without ".zab". Messages that quote the path are built from the
  // same text, so the two must be changed together.
  std::string name;
  std::string archive;            // the archive file's bytes
  // Left empty, it means the load must succeed, unless anyStageMessage is set.
  std::vector<std::string> log;   // the error log; a line ending in '*' matches by prefix
  // When set, the load must fail and `log` is not compared at all.
  bool anyStageMessage = false;   // only the last line is fixed: one of the pipeline's messages
};

// The messages of the load pipeline's stages, one of which ends every failed load.
inline const std::vector<std::string>& HostileStageMessages() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> messages = {
      "[demo] Unable to load main demo XML",       "[demo] Unable to preload demo",
      "[demo] Unable to load demo sound",          "[demo] Unable to load demo plugins",
      "[demo] Unable to enumerate demo resources", "[demo] Unable to load demo resources",
      "[demo] Unable to load demo effects",        "[demo] Unable to load spline lanes",
      "[demo] Unable to load dynamic resources",   "[demo] Unable to load initialize demo node graph",
  };
  return messages;
}

// A sound archive holding `xml` as vant.xml and the given entries.
inline std::string HostileGoodArchive(const std::string& xml,
                                      const std::vector<std::pair<std::string, std::string>>& entries = {}) {
  RawZAB a;
  a.Add("vant.xml", xml);
  for (const auto& e : entries) a.Add(e.first, e.second);
  return a.Finish();
}

// A vant.xml whose block (1.2 MB of noise, stored) could honestly inflate to
// the 1 GiB + 4 KiB it claims: within what the format allows, over the archive's
// entry size limit. Reading it as claimed would take that much zeroed memory.
inline std::string HostileOverLimitArchive() {
  std::string noise(1200 << 10, '\0');
  // A fixed, non-zero seed gives the same bytes on every run. Zero would not do: the xorshift
  // steps below would keep it at zero and the block would compress to almost nothing.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  RawZAB a;
  // The block is stored without a directory line, so the line can be written by hand with a false
  // size. Deflate expands at most about 1032 times, and 1,228,800 x 1032 is some 1.27 billion
  // bytes, above the 1,073,745,920 claimed; the ratio check therefore passes and only the size
  // limit can refuse the entry.
  const ZABBlock b = a.AddBlock(noise);
  a.Line("vant.xml", b.offset, b.packed, (1LL << 30) + 4096);
  return a.Finish();
}

// `tempDir` is the TMPDIR the load runs with (plugins load from memory: no message names it).
inline std::vector<HostileCase> HostileCorpus(const std::string& tempDir) {
  // When vant.xml cannot be read at all, its own line comes before the stage's line; when it is
  // read but cannot be parsed, only the stage's line follows the reason.
  const std::vector<std::string> noDescription = {"[demo] Unable to load 'vant.xml'",
                                                  "[demo] Unable to load main demo XML"};
  const std::vector<std::string> badDescription = {"[demo] Unable to load main demo XML"};
  // Each chain comes after one line that says why; archives are written beside tempDir.
  const std::string root = tempDir.substr(0, tempDir.rfind('/'));
  // For archives refused as a whole, because of their header or directory. `name` must equal the
  // case's name, since the message quotes the file's path.
  auto notZab = [&](const std::string& name, const std::string& problem) {
    return std::vector<std::string>{"[demo] Archive '" + root + "/" + name + ".zab' is not a readable ZAB archive: " +
                                        problem,
                                    noDescription[0], noDescription[1]};
  };
  // For archives that open, but whose vant.xml line or block is refused when the entry is read.
  auto damaged = [&](const std::string& name, const std::string& problem) {
    return std::vector<std::string>{
        "[demo] Entry 'vant.xml' of archive '" + root + "/" + name + ".zab' is damaged: " + problem, noDescription[0],
        noDescription[1]};
  };
  // For entries that are read but whose text the XML parser rejects; no path appears, so no name
  // is needed.
  auto malformed = [&](const std::string& reason) {
    return std::vector<std::string>{"[demo] vant.xml is not well-formed XML: " + reason, badDescription[0]};
  };
  // These 45 bytes pack into a block of 48, which follows the 32-byte header. Many byte counts in
  // the messages below rest on that, so editing this string means working them out again.
  const std::string demo = "<demo><properties demoname='hostile'/></demo>";
  const std::string plugins = "[demo] Unable to load demo plugins";
  const std::string resources = "[demo] Unable to load demo resources";
  auto pluginDemo = [](const std::string& file) { return "<demo><plugin file='" + file + "' debug='x'/></demo>"; };
  auto textureDemo = [](const std::string& file) {
    return "<demo><resource loaderfuid='texture' index='0' file='" + file + "'/></demo>";
  };
  // Three levels report a failed texture: the loader with its reason, the resource step with the
  // file name, and the pipeline stage.
  auto resourceFailed = [&](const std::string& file, const std::string& reason) {
    return std::vector<std::string>{"[demo] Texture '" + file + "' " + reason,
                                    "[demo] Initial resource loading for plugin failed: '" + file + "'", resources};
  };
  // The descriptor number differs from run to run, so the line ends in '*' and is matched by
  // prefix.
  const std::string notLibrary = "[demo] Unable to load library from temporary location: '/proc/self/fd/*";
  const std::string blob = HostileReadFile(HostilePluginPath("test_blob"));
  std::vector<HostileCase> corpus;

  // ---- archives ----
  const std::string good = HostileGoodArchive(demo, {{"image.bin", std::string(3000, 'i')}});
  // A sound archive is the base for both truncations. It has 107 + 47 = 154 bytes: cut to 20 it
  // lacks a full header, while 7 bytes less leaves the header whole and the directory's end
  // outside the 147 bytes that remain.
  corpus.push_back({"truncated-header", good.substr(0, 20),
                    notZab("truncated-header", "the file has 20 bytes, fewer than the 32 bytes of its header")});
  corpus.push_back({"truncated-directory", good.substr(0, good.size() - 7),
                    notZab("truncated-directory", "the header's directory: its block of 47 bytes at offset 107 runs "
                                                  "past the end of the file (147 bytes)")});
  corpus.push_back(
      {"empty-file", "", notZab("empty-file", "the file has 0 bytes, fewer than the 32 bytes of its header")});
  {
    RawZAB a;
    const ZABBlock b = a.AddBlock(demo);
    // The archive itself stays readable, so the complaint is about the entry: 48 + 5000 = 5048
    // bytes cannot fit in 108.
    a.Line("vant.xml", b.offset, b.packed + 5000, b.size);  // the block runs past the end of the file
    corpus.push_back({"entry-past-end", a.Finish(),
                      damaged("entry-past-end",
                              "its block of 5048 bytes at offset 32 runs past the end of the file (108 bytes)")});
  }
  {
    RawZAB a;
    a.Add("vant.xml", demo);
    a.Finish();
    // The file already holds its directory: 32 bytes of header, 48 of block and 26 of directory
    // make 106. Only the header's offset of 1 << 30 lies.
    corpus.push_back({"directory-offset-past-end", a.FinishWithHeader(1 << 30, 40, 40),
                      notZab("directory-offset-past-end", "the header's directory: its block of 40 bytes at offset "
                                                          "1073741824 runs past the end of the file (106 bytes)")});
  }
  {
    RawZAB a;
    a.Add("vant.xml", demo);
    a.Finish();
    corpus.push_back({"directory-offset-negative", a.FinishWithHeader(-64, 40, 40),
                      notZab("directory-offset-negative", "the header's directory: its offset -64 is negative")});
  }
  {
    RawZAB a;
    const ZABBlock b = a.AddBlock(demo);
    a.Line("vant.xml", -b.offset, b.packed, b.size);
    corpus.push_back({"entry-offset-negative", a.Finish(),
                      damaged("entry-offset-negative", "its offset -32 is negative")});
  }
  {
    // vant.xml's line points at the other entry's block.
    RawZAB a;
    // This block goes into the file without a directory line naming it.
    a.AddBlock(demo);
    const ZABBlock other = a.AddBlock(std::string(2000, '\x01') + blob.substr(0, 1000));
    // The other block inflates to 3000 bytes, but the line claims 40, so the parser sees 40 bytes
    // of 0x01 and gives up at column 41.
    a.Line("vant.xml", other.offset, other.packed, 40);
    corpus.push_back({"entry-offset-into-other-block", a.Finish(),
                      malformed("No document element found at line 1, column 41")});
  }
  {
    RawZAB a;
    const ZABBlock b = a.AddBlock(demo);
    // A block of 48 bytes could inflate to some 50,000 bytes at the very most, so the claim is
    // refused without inflating it.
    a.Line("vant.xml", b.offset, b.packed, 2000000000);
    corpus.push_back({"huge-entry-size", a.Finish(),
                      damaged("huge-entry-size", "it claims 2000000000 bytes, more than its block of 48 bytes can "
                                                 "inflate to")});
  }
  corpus.push_back({"entry-over-size-limit", HostileOverLimitArchive(),
                    damaged("entry-over-size-limit", "it claims 1073745920 bytes, more than the limit of 1073741824 "
                                                     "bytes for one entry (VANT_ZAB_MAX_ENTRY_SIZE sets it)")});
  {
    RawZAB a;
    a.Add("vant.xml", demo);
    // Storing the directory by hand gives its true offset and packed size, so that just one number
    // in the header is false.
    const ZABBlock d = a.AddBlock(a.directory);
    corpus.push_back({"huge-directory-size", a.FinishWithHeader(d.offset, d.packed, 0x7FFFFFF0),
                      notZab("huge-directory-size", "the header's directory: it claims 2147483632 bytes, more than "
                                                    "its block of 26 bytes can inflate to")});
  }
  {
    RawZAB a;
    a.Add("vant.xml", demo);
    const ZABBlock d = a.AddBlock(a.directory);
    corpus.push_back({"negative-directory-size", a.FinishWithHeader(d.offset, -d.packed, d.size),
                      notZab("negative-directory-size", "the header's directory: its compressed size -26 is "
                                                        "negative")});
  }
  {
    RawZAB a;
    const ZABBlock b = a.Add("vant.xml", demo);
    std::string bytes = a.Finish();
    // The directory's numbers are all true here, so their checks pass, and the damage shows only
    // when the parser finds no document at column 1.
    bytes[static_cast<size_t>(b.offset)] ^= 0x5A;  // the zlib header
    corpus.push_back({"damaged-block-header", bytes, malformed("No document element found at line 1, column 1")});
  }
  {
    RawZAB a;
    const std::string longDemo = "<demo><properties demoname='" + std::string(4000, 'q') + "'/></demo>";
    const ZABBlock b = a.Add("vant.xml", longDemo);
    std::string bytes = a.Finish();
    // Starts after the two-byte zlib header and stops short of the four-byte checksum at the end,
    // so that only the compressed data is damaged.
    for (int i = 4; i < b.packed - 6; i += 3) bytes[static_cast<size_t>(b.offset + i)] ^= 0xFF;  // the deflate data
    corpus.push_back({"damaged-block-data", bytes, malformed("No document element found at line 1, column 1")});
  }
  {
    RawZAB a;
    a.Add("vant.xml", demo);
    std::string garbage = "\x01\x02\xFF\xFE garbage \n\n 12 x\n";
    // Inserted separately because a literal that began with a zero would give an empty string. The
    // 21 bytes of the literal are the ones the message counts after it.
    garbage.insert(garbage.begin(), '\0');
    const ZABBlock d = a.AddBlock(garbage);
    corpus.push_back({"directory-garbage", a.FinishWithHeader(d.offset, d.packed, d.size),
                      {"[demo] Archive '" + root +
                           "/directory-garbage.zab' is not a readable ZAB archive: the directory: a zero byte at "
                           "offset 0 ends its text, and the 21 bytes after it are not read",
                       noDescription[0], noDescription[1]}});
  }
  {
    RawZAB a;
    const ZABBlock b = a.AddBlock(demo);
    // Sets the text directly to leave out the closing line feed; the four fields themselves are
    // correct.
    a.directory = "vant.xml " + std::to_string(b.offset) + " " + std::to_string(b.packed) + " " + std::to_string(b.size);
    corpus.push_back({"directory-without-line-feed", a.Finish(),
                      damaged("directory-without-line-feed", "the directory's last line has no line feed")});
  }
  {
    RawZAB a;
    const ZABBlock b = a.AddBlock(demo);
    a.Line(std::string(300, 'n'), b.offset, b.packed, b.size);
    // The number inside the name pushes the fields along by one: the line reads as offset
    // 99999999999999999999, packed size 32 and size 48. The offset is clamped to 2147483647, which
    // is why the message speaks of a block of 32 bytes there.
    a.Line("vant.xml 99999999999999999999", b.offset, b.packed, b.size);
    corpus.push_back({"directory-lines-lying", a.Finish(),
                      damaged("directory-lines-lying", "its block of 32 bytes at offset 2147483647 runs past the end "
                                                       "of the file (117 bytes)")});
  }

  // ---- descriptions ----
  corpus.push_back({"malformed-xml", HostileGoodArchive("<demo><properties demoname='x></demo>"),
                    malformed("Error parsing element attribute at line 1, column 29")});
  // The literal is split after \x7F because E is a hex digit and would be taken into the escape.
  // Seven bytes come before the first zero, hence column 8.
  corpus.push_back({"not-xml", HostileGoodArchive(std::string("\x7F" "ELF\x02\x01\x01\x00\x00", 9)),
                    malformed("No document element found at line 1, column 8")});
  corpus.push_back(
      {"empty-description", HostileGoodArchive(""), malformed("No document element found at line 1, column 1")});
  {
    // Six characters and 100,000 times three make 300,006, the column at which the parser misses
    // the end tags. The same string is then closed and used again, so the order of the two cases
    // matters.
    std::string deep = "<demo>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    corpus.push_back({"deeply-nested-unclosed", HostileGoodArchive(deep),
                      malformed("Start-end tags mismatch at line 1, column 300006")});
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    deep += "</demo>";
    // Well formed and made of elements the loader does not know, so it must load without a message
    // despite the depth.
    corpus.push_back({"deeply-nested-unknown-elements", HostileGoodArchive(deep), {}});
  }
  {
    std::string lanes = "<demo><splineOrder>";
    for (int i = 0; i < 5000; ++i) lanes += "<group name='g'>";
    for (int i = 0; i < 5000; ++i) lanes += "</group>";
    lanes += "</splineOrder></demo>";
    // The XML is valid, so the failure must come from the spline lane stage, which reports it with
    // its own line alone.
    corpus.push_back({"deeply-nested-groups", HostileGoodArchive(lanes), {"[demo] Unable to load spline lanes"}});
  }
  // Values beyond or at the edge of 32 bits, and a signature with a zero denominator, must neither
  // stop the load nor log anything.
  corpus.push_back({"huge-numbers",
                    HostileGoodArchive("<demo><properties musicoffset='99999999999999999999999' "
                                       "resolution='99999999999999x-99999999999'/><rhythm timestamp='2147483647' "
                                       "bpm='-2147483648' signature='2147483647/0'/></demo>"),
                    {}});

  // ---- music ----
  corpus.push_back({"music-absent", HostileGoodArchive("<demo><properties music='song.wav'/></demo>"),
                    {"[sound] Music file not found in archive: 'song.wav'", "[demo] Loading music failed",
                     "[demo] Unable to load demo sound"}});
  corpus.push_back({"music-damaged",
                    HostileGoodArchive("<demo><properties music='song.wav'/></demo>",
                                       {{"song.wav", "RIFF\x10\x00\x00\x00WAVEfmt junk junk junk"}}),
                    {"[sound] Music file 'song.wav' cannot be decoded: Format not recognised.",
                     "[sound] BASS_StreamCreateFile failed: *", "[demo] Loading music failed",
                     "[demo] Unable to load demo sound"}});

  // ---- images through the built-in texture loader ----
  {
    RawZAB a;
    a.Add("vant.xml", textureDemo("big.png"));
    // Four bytes of text become a block of 12. The entry is found, so the damage is reported under
    // the texture's name and not as a fault of the description.
    const ZABBlock b = a.AddBlock("\x89PNG");
    a.Line("big.png", b.offset, b.packed, 1900000000);
    corpus.push_back({"image-huge-claimed-size", a.Finish(),
                      resourceFailed("big.png", "is damaged in the archive: it claims 1900000000 bytes, more than its "
                                                "block of 12 bytes can inflate to")});
  }
  // Eight bytes of signature, a chunk length of 13 and the chunk's name make 16 bytes; the 13
  // bytes promised are absent. The length argument keeps the zeros in the string.
  corpus.push_back({"image-truncated-png",
                    HostileGoodArchive(textureDemo("cut.png"), {{"cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)}}),
                    resourceFailed("cut.png", "cannot be decoded: damaged PNG header: end of stream")});
  corpus.push_back({"image-jpeg-oversized-huffman-table",
                    HostileGoodArchive(textureDemo("bad.jpg"), {{"bad.jpg", HostileJpegOversizedHuffmanTable()}}),
                    resourceFailed("bad.jpg", "cannot be decoded: damaged JPEG file: Bogus Huffman table definition")});
  corpus.push_back({"image-tiny-tga-huge-claim",
                    HostileGoodArchive(textureDemo("huge.tga"), {{"huge.tga", HostileTgaHugeClaim()}}),
                    resourceFailed("huge.tga", "cannot be decoded: image claims more pixels than its file holds")});
  corpus.push_back({"image-dds-huge-claim",
                    HostileGoodArchive(textureDemo("huge.dds"), {{"huge.dds", HostileDdsHugeClaim()}}),
                    resourceFailed("huge.dds", "cannot be decoded: image needs too much memory")});

  // ---- plugins ----
  corpus.push_back({"plugin-not-a-library",
                    HostileGoodArchive(pluginDemo("junk.so"), {{"junk.so", "this is not a shared object"}}),
                    {"[demo] Dynamic loader: /proc/self/fd/*", notLibrary, "[demo] Unable to load library for plugin: 'junk.so'",
                     "[demo] Unable to load plugin: 'junk.so'", plugins}});
  // The start of a real library, so the file looks right at first and is refused only for what is
  // cut off.
  corpus.push_back({"plugin-truncated-library",
                    HostileGoodArchive(pluginDemo("cut.so"), {{"cut.so", blob.substr(0, 200)}}),
                    {"[demo] Dynamic loader: /proc/self/fd/*", notLibrary, "[demo] Unable to load library for plugin: 'cut.so'",
                     "[demo] Unable to load plugin: 'cut.so'", plugins}});
  // The plugin names an entry that does exist, so it gets as far as the dynamic loader, which
  // rejects the XML text.
  corpus.push_back({"plugin-is-the-description", HostileGoodArchive(pluginDemo("vant.xml")),
                    {"[demo] Dynamic loader: /proc/self/fd/*", notLibrary, "[demo] Unable to load library for plugin: 'vant.xml'",
                     "[demo] Unable to load plugin: 'vant.xml'", plugins}});
  // The name is no entry of the archive, so no dynamic loader line may appear: that would mean the
  // path had been opened on the machine itself.
  corpus.push_back({"plugin-path-outside-archive", HostileGoodArchive(pluginDemo("../../../../lib/x86_64-linux-gnu/libc.so.6")),
                    {"[demo] Unable to load plugin: '../../../../lib/x86_64-linux-gnu/libc.so.6'",
                     "[demo] Unable to load plugin: '../../../../lib/x86_64-linux-gnu/libc.so.6'", plugins}});
  // This case and the next two each get one step further: no version export, then no loader
  // export, then a loader function that returns nothing.
  corpus.push_back({"plugin-without-runtime-version",
                    HostileGoodArchive(pluginDemo("p.so"), {{"p.so", HostileReadFile(HostilePluginPath("test_noversion"))}}),
                    {"[demo] Plugin library 'p.so' has no 'GetRuntimeVersion' export",
                     "[demo] Plugin library 'p.so' is the wrong runtime version", "[demo] Unable to load plugin: 'p.so'",
                     plugins}});
  corpus.push_back({"plugin-without-load-export",
                    HostileGoodArchive(pluginDemo("p.so"), {{"p.so", HostileReadFile(HostilePluginPath("test_noload"))}}),
                    {"[demo] Plugin library 'p.so' has no 'LoadEffectLoader'", "[demo] Unable to load plugin: 'p.so'",
                     plugins}});
  corpus.push_back({"plugin-gives-null-loader",
                    HostileGoodArchive(pluginDemo("p.so"), {{"p.so", HostileReadFile(HostilePluginPath("test_nullloader"))}}),
                    {"[demo] Plugin library 'p.so' gave no resource loader 1", "[demo] Unable to load plugin: 'p.so'",
                     plugins}});

  // ---- graphs: cycles and indices out of range ----
  const std::string withBlob = "<plugin file='blob.so'/><effect index='0' name='a' effectfuid='fx'/>"
                               "<effect index='1' name='b' effectfuid='fx'/>"
                               "<node index='0' type='effect' effectid='0'/><node index='1' type='effect' effectid='1'/>"
                               "<node index='2' type='output'/>";
  // The entry name must equal the file='blob.so' in withBlob, or each graph case would fail at the
  // plugin stage before reaching its graph.
  const std::vector<std::pair<std::string, std::string>> blobEntry = {{"blob.so", blob}};
  // The log is left empty and anyStageMessage is true, so these cases demand a failed load ending
  // in some stage's message, without fixing which stage it is.
  auto graphCase = [&](const std::string& name, const std::string& body) {
    HostileCase c{name, HostileGoodArchive("<demo>" + withBlob + body + "</demo>", blobEntry), {}, true};
    corpus.push_back(c);
  };
  // Nodes 0 and 1 feed each other, and node 1 also feeds output node 2, so the cycle can be
  // reached from the output.
  graphCase("graph-cycle", "<nodeconnection index='0' source='0' target='1' targetinput='0'/>"
                           "<nodeconnection index='1' source='1' target='0' targetinput='0'/>"
                           "<nodeconnection index='2' source='1' target='2' targetinput='0'/>");
  graphCase("graph-self-loop", "<nodeconnection index='0' source='0' target='0' targetinput='0'/>"
                               "<nodeconnection index='1' source='0' target='2' targetinput='0'/>");
  graphCase("graph-connection-to-missing-node",
            "<nodeconnection index='0' source='0' target='2147483647' targetinput='0'/>");
  graphCase("graph-connection-from-missing-node", "<nodeconnection index='0' source='-5' target='2' targetinput='0'/>");
  graphCase("graph-node-names-missing-effect",
            "<node index='3' type='effect' effectid='77'/><nodeconnection index='0' source='3' target='2' targetinput='0'/>");
  const std::string graphStage = "[demo] Unable to load initialize demo node graph";
  // Written out instead of using graphCase because the exact lines are fixed here, including the
  // node and the id it asked for.
  corpus.push_back({"graph-node-names-missing-resource",
                    HostileGoodArchive("<demo>" + withBlob + "<node index='3' type='resource' resourceid='77'/>"
                                       "<nodeconnection index='0' source='3' target='0' targetinput='0'/></demo>", blobEntry),
                    {"[demo] Node 3 names resource 77, which was never loaded", graphStage}});
  // No connection uses node 3, so naming an unknown dynamic must be enough by itself to fail the
  // load.
  corpus.push_back({"graph-node-names-missing-dynamic",
                    HostileGoodArchive("<demo>" + withBlob + "<node index='3' type='dynamic' dynamicid='-2'/></demo>", blobEntry),
                    {"[demo] Node 3 names dynamic -2, which was never loaded", graphStage}});
  return corpus;
}
