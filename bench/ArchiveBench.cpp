// First read of every entry of a 50 MiB archive against zlib's uncompress of the
// same streams. Half the bytes are text-like (deflate shrinks them), half are
// random (stored as they are), in entries of 64 KiB to 2 MiB.
//
// The baseline inflates each stream, already in memory and unmasked, into a
// buffer that is already allocated and touched. The archive side opens a fresh
// kelZABLibrary on the same file (in the page cache after writing it) and calls
// GetEntrySize and ReadEntry on every entry into buffers that are likewise ready,
// so what it pays beyond the baseline is its own work: file reads, its caches,
// the copy out. Each side runs several rounds; the figure compares best rounds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

namespace {

constexpr size_t TOTAL_BYTES = 50u << 20;
constexpr int ROUNDS = 7;
constexpr double TARGET = 0.9;

struct Entry {
  std::string name;
  std::vector<unsigned char> stream;  // the zlib stream, first word unmasked
  size_t size;
};

// Touches every page so that neither side pays for first faults in the timed part.
void Touch(std::vector<unsigned char>& buffer) {
  for (size_t i = 0; i < buffer.size(); i += 4096) buffer[i] = 1;
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vant-bench-archive-XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/mixed.zab";

  // Build the entries and the archive.
  std::vector<Entry> entries;
  kelZABWriter writer;
  BenchRandom sizes(7);
  size_t total = 0, packedTotal = 0;
  for (int i = 0; total < TOTAL_BYTES; ++i) {
    size_t size = (64u << 10) + sizes.Below(2u << 20);
    if (size > TOTAL_BYTES - total) size = TOTAL_BYTES - total;
    const bool text = i % 2 == 0;
    const std::vector<unsigned char> bytes = text ? TextBytes(size, 100 + i) : RandomBytes(size, 100 + i);
    Entry entry;
    entry.name = std::string(text ? "text\\" : "data\\") + std::to_string(i) + ".bin";
    entry.size = size;
    entry.stream = kelZABPackBlock(bytes.data(), bytes.size());
    std::string problem;
    if (!writer.AddEntry(entry.name, bytes.data(), bytes.size(), &problem)) {
      std::fprintf(stderr, "archive: cannot add %s: %s\n", entry.name.c_str(), problem.c_str());
      return 1;
    }
    kelZABMaskBlock(entry.stream.data());
    packedTotal += entry.stream.size();
    total += size;
    entries.push_back(std::move(entry));
  }
  std::string problem;
  if (!writer.Write(path.c_str(), &problem)) {
    std::fprintf(stderr, "archive: cannot write %s: %s\n", path.c_str(), problem.c_str());
    return 1;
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

  const int fd = open(path.c_str(), O_RDONLY);
  double bestZlib = 1e30, bestArchive = 1e30, bestOpen = 1e30, bestFloor = 1e30;
  bool sound = true;
  for (int round = 0; round < ROUNDS; ++round) {
    const double z0 = Now();
    for (size_t i = 0; i < entries.size(); ++i) {
      uLongf produced = static_cast<uLongf>(entries[i].size);
      if (uncompress(out[i].data(), &produced, entries[i].stream.data(), entries[i].stream.size()) != Z_OK ||
          produced != entries[i].size)
        sound = false;
    }
    const double z1 = Now();
    if (z1 - z0 < bestZlib) bestZlib = z1 - z0;

    kelZABLibrary* archive = new kelZABLibrary;
    const double o0 = Now();
    if (!archive->Open(path.c_str())) sound = false;
    const double a0 = Now();
    for (size_t i = 0; i < entries.size(); ++i) {
      const int size = archive->GetEntrySize(entries[i].name.c_str());
      if (size != static_cast<int>(entries[i].size) || !archive->ReadEntry(entries[i].name.c_str(), out[i].data()))
        sound = false;
    }
    const double a1 = Now();
    delete archive;
    if (a1 - a0 < bestArchive) bestArchive = a1 - a0;
    if (a0 - o0 < bestOpen) bestOpen = a0 - o0;

    // The least that reading every entry once costs when both the block and the
    // inflated bytes are kept, as the archive keeps them: one read of the block
    // into new memory, inflation into new memory, zeros after the inflated
    // bytes only, and the copy into the caller's buffer.
    const double f0 = Now();
    std::vector<unsigned char*> kept;
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t packed = entries[i].stream.size();
      unsigned char* block = new unsigned char[packed];
      if (pread(fd, block, packed, offsets[i]) != static_cast<ssize_t>(packed)) sound = false;
      kelZABMaskBlock(block);
      unsigned char* data = new unsigned char[entries[i].size + 1];
      uLongf produced = static_cast<uLongf>(entries[i].size);
      if (uncompress(data, &produced, block, packed) != Z_OK) sound = false;
      std::memset(data + produced, 0, entries[i].size + 1 - produced);
      std::memcpy(out[i].data(), data, entries[i].size);
      kept.push_back(block);
      kept.push_back(data);
    }
    const double f1 = Now();
    for (unsigned char* p : kept) delete[] p;
    if (f1 - f0 < bestFloor) bestFloor = f1 - f0;
  }
  close(fd);

  const double mib = static_cast<double>(total) / (1 << 20);
  const double zlibRate = mib / bestZlib, archiveRate = mib / bestArchive;
  const double ratio = archiveRate / zlibRate;
  const double floorRate = mib / bestFloor;
  std::printf("  %zu entries, %.1f MiB inflated, %.1f MiB packed\n", entries.size(), mib,
              static_cast<double>(packedTotal) / (1 << 20));
  std::printf("  zlib uncompress: %.1f ms (%.0f MiB/s); archive first reads: %.1f ms (%.0f MiB/s); Open: %.2f ms\n",
              bestZlib * 1e3, zlibRate, bestArchive * 1e3, archiveRate, bestOpen * 1e3);
  std::printf("  the least the kept caches allow: %.1f ms (%.0f MiB/s, %.2f of zlib's)\n", bestFloor * 1e3, floorRate,
              floorRate / zlibRate);
  if (!sound) std::printf("  an entry did not read back at its size\n");
  PrintFigure("archive", Format("%.2f of zlib's throughput", ratio), Format(">= %.2f", TARGET),
              sound && ratio >= TARGET);

  unlink(path.c_str());
  rmdir(dir.c_str());
  return 0;
}
