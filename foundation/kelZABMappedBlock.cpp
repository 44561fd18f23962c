#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"

// ---- blocks mapped from the archive file ----
//
// An entry keeps its compressed block for as long as it lives. For a large block
// those bytes are already in the file and in the kernel's page cache, so a heap
// copy only doubles them in the process's resident set: with 40 large images the
// cached blocks were 139 MiB of heap. A large block is therefore a private
// mapping of the archive file: `compressedData` points at the block's first byte
// in it, the first word is unmasked in place (only that page becomes a private
// copy), and once the block is inflated the other pages are given back with
// MADV_DONTNEED. They still read the file's bytes, faulted in again from the page
// cache on access, but no longer count as resident.
//
// The entry's layout cannot say how its block was made, so the mappings are
// recorded here by the pointer `compressedData` holds: ReleaseBuffers unmaps
// what is recorded and deletes the rest, and the pointer may move between
// entries (Open hands cached blocks over) without the record changing.
//
// A mapping raises SIGBUS when the pages it reads are no longer in the file
// (someone truncated it). This file never reads a cached mapped block after the
// first read: CheckEntry, StreamEntry and copies read the block afresh from the
// file, where a cut-short file is an ordinary failed read. Code outside that
// reads `compressedData` itself (a plugin) still reads the mapping; the archive
// file has to stay as it is for the whole run anyway, since entries not read yet
// come from it.

kelZABMappedFile::kelZABMappedFile(int descriptor) : descriptor(descriptor) {}

kelZABMappedFile::~kelZABMappedFile() {
  if (descriptor >= 0) close(descriptor);
}

namespace kelZABInternal {

// Blocks smaller than this stay on the heap. Each mapping is one kernel memory
// area, and a process may have only vm.max_map_count of them (65530 by
// default), shared with the libraries, the heap and everything else. At 1 MiB or
// more per block an archive (at most 2 GiB) maps at most 2048 blocks, far below
// that limit however many entries are read. Below it a mapping gains little: a
// heap block under 1 MiB is small next to the images it inflates to, while the
// mapping still costs its first (private) page, a partly used last page, and an
// mmap and munmap each.
constexpr long long kMappedBlockMinimum = 1 << 20;

struct MappedBlock {
  void* base;        // the start of the mapping (page-aligned)
  size_t length;     // its length
  size_t dirty;      // bytes from `base` on holding the unmasked first word: never given back
  long long offset;  // the block's position in the file
  long long packed;  // and its size
  std::shared_ptr<kelZABMappedFile> file;
};

// The player makes and destroys entries on its main thread only, but the record
// is one for the whole process, shared by every archive object on any thread
// (a plugin's or a tool's own), so it is guarded.
struct MappedBlocks {
  std::mutex lock;
  std::unordered_map<const unsigned char*, MappedBlock> blocks;
};

MappedBlocks& Mapped() {
  static MappedBlocks* const mapped = new MappedBlocks;  // never destroyed: entries may outlive exit's destructors
  return *mapped;
}

// The record of the mapping `block` points into, copied out; false when `block` is on the heap.
bool FindMapped(const unsigned char* block, MappedBlock* out) {
  if (!block) return false;
  MappedBlocks& mapped = Mapped();
  std::lock_guard<std::mutex> hold(mapped.lock);
  const auto found = mapped.blocks.find(block);
  if (found == mapped.blocks.end()) return false;
  if (out) *out = found->second;
  return true;
}

// Unmaps `block` when it is a mapped block; false when it is not one.
bool ReleaseMapped(const unsigned char* block) {
  if (!block) return false;
  MappedBlock record;
  {
    MappedBlocks& mapped = Mapped();
    std::lock_guard<std::mutex> hold(mapped.lock);
    const auto found = mapped.blocks.find(block);
    if (found == mapped.blocks.end()) return false;
    record = std::move(found->second);
    mapped.blocks.erase(found);
  }
  munmap(record.base, record.length);
  return true;
}

// Gives back the clean pages of a mapped block: every page after the one(s)
// holding the unmasked first word. DONTNEED on a private file mapping drops the
// process's own copy of a written page too, which would bring the file's masked
// word back, so those pages are kept.
void ReleaseMappedPages(const unsigned char* block) {
  MappedBlock record;
  if (!FindMapped(block, &record) || record.dirty >= record.length) return;
  madvise(static_cast<unsigned char*>(record.base) + record.dirty, record.length - record.dirty, MADV_DONTNEED);
}

// A heap copy of a cached block. A mapped block is read afresh from its file
// rather than from the mapping; should the file no longer hold it, the copy has
// no block (null), as an entry not read yet, and whoever needs it reads the file.
unsigned char* CopyBlock(const unsigned char* block, long long size) {
  MappedBlock record;
  if (!FindMapped(block, &record)) return CopyBuffer(block, size);
  unsigned char* copy = new unsigned char[static_cast<size_t>(record.packed)];
  if (!ReadAt(record.file->descriptor, record.offset, copy, record.packed)) {
    delete[] copy;
    return nullptr;
  }
  kelZABMaskBlock(copy);
  return copy;
}

BlockSource SourceOf(const KELZAB_LIBFILE& entry, int descriptor) {
  BlockSource source;
  MappedBlock record;
  if (FindMapped(entry.compressedData, &record)) {
    source.file = record.file;
    source.descriptor = record.file->descriptor;
  } else {
    source.cached = entry.compressedData;
    source.descriptor = descriptor;
  }
  return source;
}

}  // namespace kelZABInternal

using namespace kelZABInternal;

unsigned char* kelZABLibrary::MapBlock(const KELZAB_LIBFILE& entry) {
  if (entry.compressedSize < kMappedBlockMinimum || descriptor < 0 || entry.offset < 0) return nullptr;
  // Pages past the end of the file would fault as SIGBUS when inflated: a file
  // cut short since Open takes the heap path, whose read then fails. (A cut
  // between this check and the inflation below is not caught; see above.)
  struct stat info;
  const long long end = static_cast<long long>(entry.offset) + entry.compressedSize;
  if (fstat(descriptor, &info) != 0 || info.st_size < end) return nullptr;
  static const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  const long long start = entry.offset - entry.offset % page;
  const size_t length = static_cast<size_t>(end - start);
  const size_t lead = static_cast<size_t>(entry.offset - start);
  if (!mappedFile) {
    const int second = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (second < 0) return nullptr;
    mappedFile = std::make_shared<kelZABMappedFile>(second);
  }
  // Writable like the heap block it stands for; writing is copy-on-write, so
  // only the page the first word is unmasked in becomes private. MAP_POPULATE
  // would fault a writable private mapping for writing, copying every page;
  // MADV_POPULATE_READ maps the page cache's pages in one call instead of a
  // fault every few pages while the block is inflated (advice: a kernel
  // without it, before 5.14, faults them as before).
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, static_cast<off_t>(start));
  if (base == MAP_FAILED) return nullptr;
  madvise(base, length, MADV_POPULATE_READ);
  unsigned char* block = static_cast<unsigned char*>(base) + lead;
  kelZABMaskBlock(block);
  // The pages holding the two bytes just written: the first, and the second too
  // when the word straddles a page boundary.
  const size_t dirty = std::min(length, static_cast<size_t>((lead + 2 + page - 1) / page * page));
  {
    MappedBlocks& blocks = Mapped();
    std::lock_guard<std::mutex> hold(blocks.lock);
    blocks.blocks[block] = MappedBlock{base, length, dirty, entry.offset, entry.compressedSize, mappedFile};
  }
  return block;
}
