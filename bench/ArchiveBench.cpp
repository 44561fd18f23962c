// First reads of archive entries at three entry sizes against the same first
// reads done by hand with zlib's uncompress and with libdeflate, and Open of a
// large directory against a small one.
//
// Reads: for each size (4 KiB, 1 MiB, 64 MiB) an archive whose entries are half
// text-like (deflate shrinks them to about a third) and half random (stored).
// A first read, as the archive's contract has it, reads the block from the file
// into memory of its own, inflates it into memory of its own that it keeps, and
// copies the bytes out to the caller. The two references do exactly that by
// hand (pread, unmask, inflate, zeros after the inflated bytes only, memcpy), one
// with zlib and one with libdeflate, so the figures compare the archive's whole
// first read with the same work done by a plain program: against zlib it shows
// what inflating with libdeflate gains, against libdeflate what the archive's own
// bookkeeping (lookups, caches) costs. The bare inflation rates into buffers that
// are ready (no file, no new memory, no copy) are printed too. The archive side
// opens a fresh kelZABLibrary on the same file (in the page cache after writing
// it) outside the timing and calls GetEntrySize and ReadEntry on every entry into
// buffers that are ready. Best rounds compared.
//
// Open: archives of 1k and 30k entries (and 100k, printed), best of several Opens
// each; linear growth gives 30, the target allows 40.
#include <libdeflate.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

namespace {

constexpr double TARGET_ZLIB = 1.5;
constexpr double TARGET_LIBDEFLATE = 0.9;
constexpr double TARGET_OPEN = 40;

struct Entry {
  std::string name;
  std::vector<unsigned char> stream;  // the zlib stream, first word unmasked
  size_t size;
};

// Touches every page so that no side pays for first faults in the timed part.
void Touch(std::vector<unsigned char>& buffer) {
  for (size_t i = 0; i < buffer.size(); i += 4096) buffer[i] = 1;
}

struct SizeResult {
  double zlibRate, deflateRate, archiveRate;  // MiB/s of whole first reads
  double bareZlibRate, bareDeflateRate;       // MiB/s of inflation alone
  bool sound;
};

// One first read done by hand as the archive's contract has it; the two
// buffers are kept in `kept` until the round ends, as the archive keeps them.
template <typename Inflate>
bool FirstRead(int fd, off_t offset, size_t packed, size_t size, unsigned char* destination,
               std::vector<unsigned char*>& kept, Inflate inflate) {
  unsigned char* block = new unsigned char[packed];
  kept.push_back(block);
  if (pread(fd, block, packed, offset) != static_cast<ssize_t>(packed)) return false;
  kelZABMaskBlock(block);
  unsigned char* data = new unsigned char[size + 1];
  kept.push_back(data);
  size_t produced = 0;
  if (!inflate(block, packed, data, size, &produced) || produced != size) return false;
  data[size] = 0;
  std::memcpy(destination, data, size);
  return true;
}

SizeResult MeasureReads(const std::string& path, size_t entrySize, int count, int rounds) {
  std::vector<Entry> entries;
  kelZABWriter writer;
  for (int i = 0; i < count; ++i) {
    const bool text = i % 2 == 0;
    const std::vector<unsigned char> bytes =
        text ? TextBytes(entrySize, 1000 + i) : RandomBytes(entrySize, 1000 + i);
    Entry entry;
    entry.name = std::string(text ? "text\\" : "data\\") + std::to_string(i) + ".bin";
    entry.size = entrySize;
    entry.stream = kelZABPackBlock(bytes.data(), bytes.size());
    kelZABMaskBlock(entry.stream.data());
    writer.AddEntry(entry.name, bytes.data(), bytes.size());
    entries.push_back(std::move(entry));
  }
  SizeResult result{0, 0, 0, 0, 0, true};
  if (!writer.Write(path.c_str())) {
    result.sound = false;
    return result;
  }
  // Where each block lies in the file, from the archive's own directory.
  std::vector<off_t> offsets(entries.size());
  {
    kelZABLibrary archive;
    archive.Open(path.c_str());
    for (size_t i = 0; i < entries.size(); ++i) {
      const int at = archive.FindEntry(entries[i].name.c_str());
      offsets[i] = at < 0 ? 0 : archive.GetEntry(at).offset;
    }
  }

  std::vector<std::vector<unsigned char>> out(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    out[i].assign(entries[i].size + 1, 0);
    Touch(out[i]);
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  auto withZlib = [](const unsigned char* in, size_t packed, unsigned char* to, size_t size, size_t* produced) {
    uLongf n = static_cast<uLongf>(size);
    const bool ok = uncompress(to, &n, in, static_cast<uLong>(packed)) == Z_OK;
    *produced = n;
    return ok;
  };
  auto withDeflate = [inflater](const unsigned char* in, size_t packed, unsigned char* to, size_t size,
                                size_t* produced) {
    return libdeflate_zlib_decompress(inflater, in, packed, to, size, produced) == LIBDEFLATE_SUCCESS;
  };

  const int fd = open(path.c_str(), O_RDONLY);
  double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};  // zlib, libdeflate, archive, bare zlib, bare libdeflate
  for (int round = 0; round < rounds; ++round) {
    for (int reference = 0; reference < 2; ++reference) {
      std::vector<unsigned char*> kept;
      const double t0 = Now();
      for (size_t i = 0; i < entries.size(); ++i) {
        const bool ok = reference == 0 ? FirstRead(fd, offsets[i], entries[i].stream.size(), entries[i].size,
                                                   out[i].data(), kept, withZlib)
                                       : FirstRead(fd, offsets[i], entries[i].stream.size(), entries[i].size,
                                                   out[i].data(), kept, withDeflate);
        if (!ok) result.sound = false;
      }
      const double t1 = Now();
      for (unsigned char* p : kept) delete[] p;
      best[reference] = std::min(best[reference], t1 - t0);
    }

    kelZABLibrary* archive = new kelZABLibrary;
    if (!archive->Open(path.c_str())) result.sound = false;
    const double a0 = Now();
    for (size_t i = 0; i < entries.size(); ++i) {
      const int size = archive->GetEntrySize(entries[i].name.c_str());
      if (size != static_cast<int>(entries[i].size) || !archive->ReadEntry(entries[i].name.c_str(), out[i].data()))
        result.sound = false;
    }
    const double a1 = Now();
    delete archive;
    best[2] = std::min(best[2], a1 - a0);

    for (int bare = 0; bare < 2; ++bare) {
      const double t0 = Now();
      for (size_t i = 0; i < entries.size(); ++i) {
        size_t produced = 0;
        const bool ok = bare == 0 ? withZlib(entries[i].stream.data(), entries[i].stream.size(), out[i].data(),
                                             entries[i].size, &produced)
                                  : withDeflate(entries[i].stream.data(), entries[i].stream.size(), out[i].data(),
                                                entries[i].size, &produced);
        if (!ok || produced != entries[i].size) result.sound = false;
      }
      best[3 + bare] = std::min(best[3 + bare], Now() - t0);
    }
  }
  close(fd);
  libdeflate_free_decompressor(inflater);
  unlink(path.c_str());

  const double mib = static_cast<double>(entrySize) * count / (1 << 20);
  result.zlibRate = mib / best[0];
  result.deflateRate = mib / best[1];
  result.archiveRate = mib / best[2];
  result.bareZlibRate = mib / best[3];
  result.bareDeflateRate = mib / best[4];
  return result;
}

// Best time of Open on an archive of `count` small entries.
double MeasureOpen(const std::string& path, int count, int rounds, bool& sound) {
  kelZABWriter writer;
  for (int i = 0; i < count; ++i) {
    const std::string name = "textures\\level" + std::to_string(i % 17) + "\\image" + std::to_string(i) + ".png";
    const std::string bytes = "entry " + std::to_string(i);
    writer.AddEntry(name, bytes.data(), bytes.size());
  }
  if (!writer.Write(path.c_str())) sound = false;
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    kelZABLibrary* archive = new kelZABLibrary;
    const double t0 = Now();
    if (!archive->Open(path.c_str())) sound = false;
    const double t1 = Now();
    if (archive->GetEntryCount() != count) sound = false;
    delete archive;
    best = std::min(best, t1 - t0);
  }
  unlink(path.c_str());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vant-bench-archive-XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/bench.zab";

  const struct {
    const char* label;
    size_t size;
    int count;
    int rounds;
  } sizes[] = {
      {"4 KiB", 4u << 10, 4096, 9},
      {"1 MiB", 1u << 20, 32, 7},
      {"64 MiB", 64u << 20, 2, 5},
  };
  double worstZlib = 1e30, worstDeflate = 1e30;
  bool sound = true;
  for (const auto& s : sizes) {
    const SizeResult r = MeasureReads(path, s.size, s.count, s.rounds);
    sound = sound && r.sound;
    std::printf("  %-6s x %4d: first reads: archive %5.0f MiB/s, by hand with zlib %5.0f, with libdeflate %5.0f"
                " (%.2f of zlib, %.2f of libdeflate); inflation alone: zlib %5.0f, libdeflate %5.0f\n",
                s.label, s.count, r.archiveRate, r.zlibRate, r.deflateRate, r.archiveRate / r.zlibRate,
                r.archiveRate / r.deflateRate, r.bareZlibRate, r.bareDeflateRate);
    worstZlib = std::min(worstZlib, r.archiveRate / r.zlibRate);
    worstDeflate = std::min(worstDeflate, r.archiveRate / r.deflateRate);
  }

  const double open1k = MeasureOpen(path, 1000, 41, sound);
  const double open30k = MeasureOpen(path, 30000, 11, sound);
  const double open100k = MeasureOpen(path, 100000, 3, sound);
  std::printf("  Open: 1k entries %.2f ms, 30k %.2f ms, 100k %.2f ms\n", open1k * 1e3, open30k * 1e3,
              open100k * 1e3);
  const double openRatio = open30k / open1k;
  rmdir(dir.c_str());

  if (!sound) std::printf("  an archive could not be written, or an entry did not read back at its size\n");
  PrintFigure("archive", Format("%.2f of zlib's throughput at the slowest size", worstZlib),
              Format(">= %.2f", TARGET_ZLIB), sound && worstZlib >= TARGET_ZLIB);
  PrintFigure("inflate", Format("%.2f of libdeflate's throughput at the slowest size", worstDeflate),
              Format(">= %.2f", TARGET_LIBDEFLATE), sound && worstDeflate >= TARGET_LIBDEFLATE);
  PrintFigure("open", Format("30k entries take %.1f times as long as 1k", openRatio), Format("<= %.0f", TARGET_OPEN),
              sound && openRatio <= TARGET_OPEN);
  return 0;
}
