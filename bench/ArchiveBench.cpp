// The archive's figures, each against a reference measured in the same run,
// the two sides interleaved over several rounds (which side goes first turns
// each round), each round giving one ratio (reference time / ours, higher is
// better); a figure is the median ratio, printed with the lowest and highest.
//
//   open        Open in-process against the minimal reader (MinimalReader.h) at
//               1k, 30k and 100k entries; opengrowth: 30k against 1k
//   zablist     `zab list` against the minimal reader's list program
//   zabcat      `zab cat` against the minimal reader's cat (libdeflate) at 4 KiB,
//               256 KiB, 4 MiB and 64 MiB
//   firstreads  first reads (GetEntrySize, ReadEntry on a fresh archive) against
//               libdeflate into fresh buffers; archive and inflate: against the
//               same first read done by hand with zlib and with libdeflate
//   entrymemory what an entry of a large honest directory costs at Open
//
//   bench_archive ZAB MINIMAL_ZAB [--open]
//
// --open runs only open, opengrowth and zablist (the loop of work on Open).
#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/MinimalReader.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

extern char** environ;

namespace {

constexpr double TARGET_MINIMAL = 0.8;  // open, zablist, zabcat, firstreads
constexpr double TARGET_ZLIB = 1.5;
constexpr double TARGET_LIBDEFLATE = 0.9;
constexpr double TARGET_GROWTH = 40;
constexpr double TARGET_ENTRY_BYTES = 256;

// Per-round ratios of one size, and their summary.
struct Ratios {
  std::vector<double> values;
  double Median() const {
    std::vector<double> v = values;
    return ::Median(v);
  }
  double Low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double High() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  std::string Text() const { return Format("%.2f (%.2f-%.2f)", Median(), Low(), High()); }
};

// Times `ours` and `reference` in turn for `rounds` rounds, after one untimed
// round of each; each returns its own time in seconds (so that a side can
// leave its setup out). Ratios are reference / ours.
Ratios Interleave(int rounds, const std::function<double()>& ours, const std::function<double()>& reference) {
  Ratios r;
  InterleaveRounds(rounds, ours, reference, [&](double a, double b) { r.values.push_back(b / a); });
  return r;
}

// Wall time of one run of `argv` with standard output to /dev/null.
double RunProgram(const std::vector<std::string>& arguments, bool& sound) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double t0 = Now();
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  const double t1 = Now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) sound = false;
  return t1 - t0;
}

// An archive of `count` small entries named like a demo's textures.
void WriteSmallArchive(const std::string& path, int count, bool& sound) {
  kelZABWriter writer;
  for (int i = 0; i < count; ++i) {
    const std::string name = "textures\\level" + std::to_string(i % 17) + "\\image" + std::to_string(i) + ".png";
    const std::string bytes = "entry " + std::to_string(i);
    writer.AddEntry(name, bytes.data(), bytes.size());
  }
  if (!writer.Write(path.c_str())) sound = false;
}

// ---- first reads ----

struct Entry {
  std::string name;
  size_t size;
  off_t offset;
  size_t packed;
};

// Touches every page so that no side pays for first faults of the caller's buffers.
void Touch(std::vector<unsigned char>& buffer) {
  for (size_t i = 0; i < buffer.size(); i += 4096) buffer[i] = 1;
}

struct ReadResult {
  Ratios fresh, zlib, byHand;  // against libdeflate into fresh buffers, by hand with zlib, by hand with libdeflate
  bool sound = true;
};

ReadResult MeasureReads(const std::string& path, size_t entrySize, int count, int rounds) {
  ReadResult result;
  std::vector<Entry> entries;
  kelZABWriter writer;
  for (int i = 0; i < count; ++i) {
    // Half text-like (deflate shrinks it to a third), half random (stored).
    const bool text = i % 2 == 0;
    const std::vector<unsigned char> bytes = text ? TextBytes(entrySize, 1000 + i) : RandomBytes(entrySize, 1000 + i);
    Entry entry{std::string(text ? "text\\" : "data\\") + std::to_string(i) + ".bin", entrySize, 0, 0};
    writer.AddEntry(entry.name, bytes.data(), bytes.size());
    entries.push_back(entry);
  }
  if (!writer.Write(path.c_str())) {
    result.sound = false;
    return result;
  }
  {
    kelZABLibrary archive;
    archive.Open(path.c_str());
    for (Entry& e : entries) {
      const int at = archive.FindEntry(e.name.c_str());
      if (at < 0) result.sound = false;
      e.offset = at < 0 ? 0 : archive.GetEntry(at).offset;
      e.packed = at < 0 ? 0 : static_cast<size_t>(archive.GetEntry(at).compressedSize);
    }
  }
  std::vector<std::vector<unsigned char>> out(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    out[i].assign(entries[i].size + 1, 0);
    Touch(out[i]);
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  const int fd = open(path.c_str(), O_RDONLY);

  // The archive: a fresh object (opened outside the timing) reads every entry.
  auto ours = [&]() {
    kelZABLibrary* archive = new kelZABLibrary;
    if (!archive->Open(path.c_str())) result.sound = false;
    const double t0 = Now();
    for (size_t i = 0; i < entries.size(); ++i) {
      const int size = archive->GetEntrySize(entries[i].name.c_str());
      if (size != static_cast<int>(entries[i].size) || !archive->ReadEntry(entries[i].name.c_str(), out[i].data()))
        result.sound = false;
    }
    const double t1 = Now();
    delete archive;
    return t1 - t0;
  };
  // Plain libdeflate: the block read into a fresh buffer, inflated into a
  // fresh buffer of the entry's size, both kept to the round's end (as the
  // archive keeps them); the program then uses that buffer.
  auto fresh = [&]() {
    std::vector<unsigned char*> kept;
    const double t0 = Now();
    for (const Entry& e : entries) {
      unsigned char* block = new unsigned char[e.packed];
      kept.push_back(block);
      if (pread(fd, block, e.packed, e.offset) != static_cast<ssize_t>(e.packed)) result.sound = false;
      kelZABMaskBlock(block);
      unsigned char* data = new unsigned char[e.size];
      kept.push_back(data);
      size_t produced = 0;
      if (libdeflate_zlib_decompress(inflater, block, e.packed, data, e.size, &produced) != LIBDEFLATE_SUCCESS ||
          produced != e.size)
        result.sound = false;
    }
    const double t1 = Now();
    for (unsigned char* p : kept) delete[] p;
    return t1 - t0;
  };
  // The first read as the archive's contract has it, done by hand: the two
  // kept buffers, a zero after the bytes, and a copy out to the caller.
  auto byHand = [&](bool zlib) {
    std::vector<unsigned char*> kept;
    const double t0 = Now();
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      unsigned char* block = new unsigned char[e.packed];
      kept.push_back(block);
      if (pread(fd, block, e.packed, e.offset) != static_cast<ssize_t>(e.packed)) result.sound = false;
      kelZABMaskBlock(block);
      unsigned char* data = new unsigned char[e.size + 1];
      kept.push_back(data);
      size_t produced = 0;
      if (zlib) {
        uLongf n = static_cast<uLongf>(e.size);
        if (uncompress(data, &n, block, static_cast<uLong>(e.packed)) != Z_OK) result.sound = false;
        produced = n;
      } else if (libdeflate_zlib_decompress(inflater, block, e.packed, data, e.size, &produced) != LIBDEFLATE_SUCCESS) {
        result.sound = false;
      }
      if (produced != e.size) result.sound = false;
      data[e.size] = 0;
      std::memcpy(out[i].data(), data, e.size);
    }
    const double t1 = Now();
    for (unsigned char* p : kept) delete[] p;
    return t1 - t0;
  };
  result.fresh = Interleave(rounds, ours, fresh);
  result.zlib = Interleave(rounds, ours, [&]() { return byHand(true); });
  result.byHand = Interleave(rounds, ours, [&]() { return byHand(false); });
  close(fd);
  libdeflate_free_decompressor(inflater);
  unlink(path.c_str());
  return result;
}

// ---- memory per entry ----

long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
  std::fclose(f);
  return value;
}

// An honest archive of `count` small entries: one 8-byte file stored once,
// which every line names under a name of its own (the format lets entries
// share a block), so the file is mostly its directory, as in an archive of
// millions of tiny files.
bool WriteManyEntries(const std::string& path, long count, long long* fileBytes) {
  const std::string content = "12345678";
  std::vector<unsigned char> block = kelZABPackBlock(content.data(), content.size());
  std::string text;
  text.reserve(static_cast<size_t>(count) * 24);
  const std::string numbers = " " + std::to_string(KELZAB_HEADER_SIZE) + " " + std::to_string(block.size()) + " " +
                              std::to_string(content.size()) + "\n";
  for (long i = 0; i < count; ++i) text += "d" + std::to_string(i % 1000) + "\\" + std::to_string(i) + numbers;
  libdeflate_compressor* packer = libdeflate_alloc_compressor(6);
  std::vector<unsigned char> directory(libdeflate_zlib_compress_bound(packer, text.size()));
  directory.resize(libdeflate_zlib_compress(packer, text.data(), text.size(), directory.data(), directory.size()));
  libdeflate_free_compressor(packer);
  if (directory.size() < 2) return false;
  kelZABMaskBlock(block.data());
  kelZABMaskBlock(directory.data());
  unsigned char header[KELZAB_HEADER_SIZE] = {};
  std::memcpy(header, KELZAB_IDENTIFICATION, sizeof KELZAB_IDENTIFICATION);
  kelZABWriteU32(header + KELZAB_VERSION_POSITION, KELZAB_FORMAT_VERSION);
  const uint32_t at = static_cast<uint32_t>(KELZAB_HEADER_SIZE + block.size());
  kelZABWriteU32(header + KELZAB_DIRECTORY_OFFSET_POSITION, at ^ KELZAB_MASK_DIRECTORY_OFFSET);
  kelZABWriteU32(header + KELZAB_DIRECTORY_PACKED_POSITION,
                 static_cast<uint32_t>(directory.size()) ^ KELZAB_MASK_DIRECTORY_PACKED);
  kelZABWriteU32(header + KELZAB_DIRECTORY_SIZE_POSITION,
                 static_cast<uint32_t>(text.size()) ^ KELZAB_MASK_DIRECTORY_SIZE);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
            std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
            std::fwrite(directory.data(), 1, directory.size(), f) == directory.size();
  ok = std::fclose(f) == 0 && ok;
  *fileBytes = static_cast<long long>(sizeof header + block.size() + directory.size());
  return ok;
}

struct MemoryResult {
  double peakPerEntry = 0, keptPerEntry = 0, textPerEntry = 0, seconds = 0;
  bool sound = false;
  char failure[512] = {};  // why the Open did not give every entry, when it did not
};

// Opens the archive in a child process of its own, so that its peak resident
// memory (VmHWM) is the Open's alone, and reports through a pipe.
MemoryResult MeasureMemory(const std::string& path, long count) {
  MemoryResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    MemoryResult r;
    // The peak starts from here (a forked child inherits its parent's).
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const long before = StatusKiB("VmRSS:");
    kelZABLibrary* archive = new kelZABLibrary;
    const double t0 = Now();
    const bool opened = archive->Open(path.c_str());
    r.seconds = Now() - t0;
    const long after = StatusKiB("VmRSS:");
    const long peak = StatusKiB("VmHWM:");
    r.sound = opened && archive->GetEntryCount() == count && archive->GetDirectoryProblem().empty() &&
              archive->GetEntrySize(("d7\\" + std::to_string(count - 993)).c_str()) == 8;
    if (!r.sound) {
      std::string why = !opened ? "the file could not be opened"
                        : archive->GetDirectoryProblem().empty()
                            ? std::to_string(archive->GetEntryCount()) + " entries read, not " + std::to_string(count)
                            : archive->GetDirectoryProblem();
      std::snprintf(r.failure, sizeof r.failure, "%s", why.c_str());
    }
    r.peakPerEntry = (peak - before) * 1024.0 / count;
    r.keptPerEntry = (after - before) * 1024.0 / count;
    r.textPerEntry = (archive->directory.uncompressedSize + archive->directory.compressedSize) / double(count);
    if (write(pipeEnds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(pipeEnds[1]);
  if (pid > 0) {
    if (read(pipeEnds[0], &result, sizeof result) != sizeof result) result.sound = false;
    waitpid(pid, nullptr, 0);
  }
  close(pipeEnds[0]);
  return result;
}

void Summarise(const char* figure, const char* what, const std::vector<std::pair<std::string, Ratios>>& sizes,
               double target, bool sound) {
  double worst = 1e30;
  std::string detail;
  for (const auto& s : sizes) {
    worst = std::min(worst, s.second.Median());
    detail += (detail.empty() ? "" : ", ") + s.first + " " + s.second.Text();
  }
  PrintFigure(figure, Format("%.2f of %s at the slowest size; ", worst, what) + detail, Format(">= %.2f", target),
              sound && worst >= target);
}

}  // namespace

int main(int argc, char** argv) {
  const bool openOnly = argc == 4 && std::strcmp(argv[3], "--open") == 0;
  if (argc < 3 || (argc > 3 && !openOnly)) {
    std::fprintf(stderr, "usage: bench_archive ZAB MINIMAL_ZAB [--open]\n");
    return 2;
  }
  const std::string zab = argv[1], minimal = argv[2];
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vant-bench-archive-XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/bench.zab";
  bool sound = true;

  // Open and zab list.
  std::vector<std::pair<std::string, Ratios>> open, list;
  const struct {
    const char* label;
    int count;
    int rounds;
  } directories[] = {{"1k", 1000, 41}, {"30k", 30000, 15}, {"100k", 100000, 9}};
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (const auto& d : directories) {
    WriteSmallArchive(path, d.count, sound);
    auto ours = [&]() {
      kelZABLibrary* archive = new kelZABLibrary;
      const double t0 = Now();
      if (!archive->Open(path.c_str())) sound = false;
      const double t1 = Now();
      if (archive->GetEntryCount() != d.count) sound = false;
      delete archive;
      return t1 - t0;
    };
    auto reference = [&]() {
      MinimalArchive* archive = new MinimalArchive;
      const double t0 = Now();
      if (!archive->Open(path.c_str(), inflater)) sound = false;
      const double t1 = Now();
      if (archive->entries.size() != static_cast<size_t>(d.count)) sound = false;
      delete archive;
      return t1 - t0;
    };
    open.emplace_back(d.label, Interleave(d.rounds, ours, reference));
    list.emplace_back(d.label, Interleave(
                                   std::max(9, d.rounds / 2),
                                   [&]() {
                                     return RunProgram({zab, "list", path}, sound);
                                   },
                                   [&]() {
                                     return RunProgram({minimal, "list", path}, sound);
                                   }));
    std::printf("  %-4s entries: Open %s of the minimal reader; zab list %s\n", d.label,
                open.back().second.Text().c_str(), list.back().second.Text().c_str());
  }
  libdeflate_free_decompressor(inflater);
  // Growth: Opens of 1k and 30k entries in turn, the ratio of each pair.
  const std::string small = dir + "/small.zab";
  WriteSmallArchive(small, 1000, sound);
  WriteSmallArchive(path, 30000, sound);
  auto openTime = [&](const std::string& file) {
    kelZABLibrary* archive = new kelZABLibrary;
    const double t0 = Now();
    if (!archive->Open(file.c_str())) sound = false;
    const double t1 = Now();
    delete archive;
    return t1 - t0;
  };
  // Ratios of 1k over 30k time: the growth is their inverse.
  const Ratios inverseGrowth = Interleave(
      21, [&]() { return openTime(path); }, [&]() { return openTime(small); });
  const double growth = 1 / inverseGrowth.Median();
  std::printf("  Open of 30k entries against 1k: %.1f times as long (%.1f-%.1f)\n", growth, 1 / inverseGrowth.High(),
              1 / inverseGrowth.Low());
  unlink(small.c_str());
  if (openOnly) {
    unlink(path.c_str());
    rmdir(dir.c_str());
    if (!sound) std::printf("  an archive could not be written or a program failed\n");
    Summarise("open", "the minimal reader", open, TARGET_MINIMAL, sound);
    PrintFigure("opengrowth", Format("30k entries take %.1f times as long as 1k", growth),
                Format("<= %.0f", TARGET_GROWTH), sound && growth <= TARGET_GROWTH);
    Summarise("zablist", "the minimal reader", list, TARGET_MINIMAL, sound);
    return 0;
  }

  // zab cat of one text-like entry.
  std::vector<std::pair<std::string, Ratios>> cat;
  const struct {
    const char* label;
    size_t size;
    int rounds;
  } cats[] = {{"4 KiB", 4u << 10, 21}, {"256 KiB", 256u << 10, 21}, {"4 MiB", 4u << 20, 15}, {"64 MiB", 64u << 20, 7}};
  for (const auto& c : cats) {
    kelZABWriter writer;
    const std::vector<unsigned char> bytes = TextBytes(c.size, 77);
    writer.AddEntry("shaders\\effect.glsl", bytes.data(), bytes.size());
    writer.AddEntry("vant.xml", "<demo/>", 7);
    if (!writer.Write(path.c_str())) sound = false;
    cat.emplace_back(c.label, Interleave(
                                  c.rounds,
                                  [&]() {
                                    return RunProgram({zab, "cat", path, "shaders/effect.glsl"}, sound);
                                  },
                                  [&]() {
                                    return RunProgram({minimal, "cat", path, "shaders/effect.glsl"}, sound);
                                  }));
    std::printf("  zab cat %-7s: %s of the minimal reader\n", c.label, cat.back().second.Text().c_str());
  }

  // First reads.
  std::vector<std::pair<std::string, Ratios>> fresh, zlib, byHand;
  const struct {
    const char* label;
    size_t size;
    int count;
    int rounds;
  } reads[] = {{"256 KiB", 256u << 10, 64, 11}, {"4 MiB", 4u << 20, 8, 9}, {"64 MiB", 64u << 20, 2, 7}};
  for (const auto& r : reads) {
    const ReadResult m = MeasureReads(path, r.size, r.count, r.rounds);
    sound = sound && m.sound;
    fresh.emplace_back(r.label, m.fresh);
    zlib.emplace_back(r.label, m.zlib);
    byHand.emplace_back(r.label, m.byHand);
    std::printf(
        "  first reads %-7s x %2d: %s of libdeflate into fresh buffers, %s of the same read by hand with zlib,"
        " %s with libdeflate\n",
        r.label, r.count, m.fresh.Text().c_str(), m.zlib.Text().c_str(), m.byHand.Text().c_str());
  }

  // Memory per entry.
  const char* many = std::getenv("VANT_BENCH_MANY_ENTRIES");
  const long count = many && std::atol(many) > 0 ? std::atol(many) : 1200000;
  long long fileBytes = 0;
  MemoryResult memory;
  if (WriteManyEntries(path, count, &fileBytes))
    memory = MeasureMemory(path, count);
  else
    std::snprintf(memory.failure, sizeof memory.failure, "the archive could not be written");
  unlink(path.c_str());
  rmdir(dir.c_str());
  if (memory.sound)
    std::printf(
        "  %ld entries (%.1f MB file): Open %.2f s (%.2f us an entry), peak %.0f bytes an entry, %.0f kept"
        " (of which the directory's block and text %.0f)\n",
        count, fileBytes / 1e6, memory.seconds, memory.seconds * 1e6 / count, memory.peakPerEntry, memory.keptPerEntry,
        memory.textPerEntry);
  else
    std::printf("  %ld entries (%.1f MB file): Open failed: %s\n", count, fileBytes / 1e6,
                memory.failure[0] ? memory.failure : "the measuring process gave no result");

  if (!sound) std::printf("  an archive could not be written, a program failed, or an entry did not read back\n");
  Summarise("open", "the minimal reader", open, TARGET_MINIMAL, sound);
  PrintFigure("opengrowth", Format("30k entries take %.1f times as long as 1k", growth),
              Format("<= %.0f", TARGET_GROWTH), sound && growth <= TARGET_GROWTH);
  Summarise("zablist", "the minimal reader", list, TARGET_MINIMAL, sound);
  Summarise("zabcat", "the minimal reader (libdeflate)", cat, TARGET_MINIMAL, sound);
  Summarise("firstreads", "libdeflate into fresh buffers", fresh, TARGET_MINIMAL, sound);
  Summarise("archive", "the same reads by hand with zlib", zlib, TARGET_ZLIB, sound);
  Summarise("inflate", "the same reads by hand with libdeflate", byHand, TARGET_LIBDEFLATE, sound);
  // A failed Open has no figure: its memory is that of an empty list.
  PrintFigure(
      "entrymemory",
      memory.sound ? Format("%.0f bytes an entry at the peak of Open, %.0f kept, %ld entries", memory.peakPerEntry,
                            memory.keptPerEntry, count)
                   : Format("Open of %ld entries failed (%s)", count, memory.failure[0] ? memory.failure : "no result"),
      Format("<= %.0f at the peak", TARGET_ENTRY_BYTES), memory.sound && memory.peakPerEntry <= TARGET_ENTRY_BYTES);
  return 0;
}
