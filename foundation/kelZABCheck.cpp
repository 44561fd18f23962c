/*
 * Judges whether an archive entry's bytes are whole, and hands them out as a vector, into a
 * caller's buffer or piece by piece to a sink. An index lookup takes a folder's files first, then
 * entries with no block, then fetches the packed block from memory or the archive file, inflates
 * it and holds the result against the recorded size. Wherever the two inflaters differ, zlib
 * decides; libdeflate only serves as a quick first try. Lookup by name also reports names whose
 * directory line was refused, so these come back as DAMAGED rather than ABSENT.
 */
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/kelZABFormat.h"
#include "foundation/kelZABInternal.h"

using namespace kelZABInternal;

kelZABEntryState kelZABLibrary::CheckEntry(int index, std::vector<unsigned char>* bytes, std::string* problem) const {
  if (bytes) bytes->clear();
  if (problem) problem->clear();
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  if (folder) {
    // The spare byte keeps out.data() on real storage when the file is empty, and a negative size
    // counts as 0. The copy below therefore takes out.size() - 1 bytes, and pop_back drops the
    // spare one.
    std::vector<unsigned char> out(static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0) + 1);
    if (entry.data)
      std::memcpy(out.data(), entry.data, out.size() - 1);
    else if (!ReadFolderFile(index, out.data(), problem))
      return kelZABEntryState::DAMAGED;
    out.pop_back();
    if (bytes) bytes->swap(out);
    return kelZABEntryState::SOUND;
  }
  // Zero packed and zero inflated bytes is a valid empty entry. Packed 0 with size 5, say, is
  // damage: there is nothing to inflate the 5 bytes from.
  if (entry.compressedSize <= 0 || entry.uncompressedSize < 0) {
    if (entry.compressedSize == 0 && entry.uncompressedSize == 0) return kelZABEntryState::SOUND;
    if (problem) *problem = "it has no block for its " + Number(entry.uncompressedSize) + " bytes";
    return kelZABEntryState::DAMAGED;
  }

  std::vector<unsigned char> local;
  const BlockSource source = SourceOf(entry, descriptor);
  // Either the block is in memory already or it is read into `local`, which has to live as long as
  // `block` points into it.
  const unsigned char* block = source.cached;
  if (!block) {
    local.resize(static_cast<size_t>(entry.compressedSize));
    if (!ReadBlock(source.descriptor, entry, local.data())) {
      if (problem) *problem = "its block cannot be read from the archive file";
      return kelZABEntryState::DAMAGED;
    }
    block = local.data();
  }

  // One byte of room past the expected size tells "longer than claimed" from "exact".
  std::vector<unsigned char> out(static_cast<size_t>(entry.uncompressedSize) + 1);
  uLongf produced = static_cast<uLongf>(out.size());
  const int code = uncompress(out.data(), &produced, block, static_cast<uLong>(entry.compressedSize));
  // Z_OK alone does not prove the size, so the length goes along. For a recorded 10 bytes there is
  // room for 11: a stream of 9 or of 11 ends with Z_OK and shows only in `produced`, while one of
  // 12 does not fit and fails in `code`.
  const std::string inflated = InflateProblem(code, produced, entry.uncompressedSize);
  if (!inflated.empty()) {
    if (problem) *problem = inflated;
    return kelZABEntryState::DAMAGED;
  }
  out.resize(static_cast<size_t>(entry.uncompressedSize));
  if (bytes) bytes->swap(out);
  return kelZABEntryState::SOUND;
}

// Inflates straight into `out`, which needs room for the recorded size and one byte more. After
// DAMAGED its contents mean nothing, since a failed try may have written part of them.
kelZABEntryState kelZABLibrary::InflateEntry(int index, unsigned char* out, std::string* problem) const {
  if (problem) problem->clear();
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  const size_t size = static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0);
  if (folder) {
    if (entry.data) {
      std::memcpy(out, entry.data, size);
      return kelZABEntryState::SOUND;
    }
    return ReadFolderFile(index, out, problem) ? kelZABEntryState::SOUND : kelZABEntryState::DAMAGED;
  }
  // CheckEntry returns from its own no-block test here, so both give the same verdict and text,
  // and `out` is left untouched.
  if (entry.compressedSize <= 0 || entry.uncompressedSize < 0) return CheckEntry(index, nullptr, problem);

  std::vector<unsigned char> local;
  const BlockSource source = SourceOf(entry, descriptor);
  const unsigned char* block = source.cached;
  if (!block) {
    local.resize(static_cast<size_t>(entry.compressedSize));
    if (!ReadBlock(source.descriptor, entry, local.data())) {
      if (problem) *problem = "its block cannot be read from the archive file";
      return kelZABEntryState::DAMAGED;
    }
    block = local.data();
  }
  FaultInForWriting(out, size + 1);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  size_t produced = 0;
  // The room given is exactly `size`, so a longer stream fails here; a shorter one succeeds, which
  // is why `produced` is compared too. Any failure, even of the allocation, falls through to zlib.
  const bool whole = inflater && libdeflate_zlib_decompress(inflater, block, static_cast<size_t>(entry.compressedSize),
                                                            out, size, &produced) == LIBDEFLATE_SUCCESS;
  if (inflater) libdeflate_free_decompressor(inflater);
  if (whole && produced == size) return kelZABEntryState::SOUND;

  // zlib's reading of the block decides, as in CheckEntry.
  std::vector<unsigned char> checked(size + 1);
  uLongf length = static_cast<uLongf>(checked.size());
  const int code = uncompress(checked.data(), &length, block, static_cast<uLong>(entry.compressedSize));
  const std::string inflated = InflateProblem(code, length, entry.uncompressedSize);
  if (!inflated.empty()) {
    if (problem) *problem = inflated;
    return kelZABEntryState::DAMAGED;
  }
  // Reached when zlib accepts a block the quick try did not, so whatever that left in `out` is
  // overwritten in full.
  std::memcpy(out, checked.data(), size);
  return kelZABEntryState::SOUND;
}

kelZABEntryState kelZABLibrary::CheckEntry(const char* name, std::vector<unsigned char>* bytes,
                                           std::string* problem) const {
  const int i = FindEntry(name);
  if (i >= 0) return CheckEntry(i, bytes, problem);
  // The overload by index, which clears these itself, has not run on this path.
  if (bytes) bytes->clear();
  if (problem) problem->clear();
  if (!name) return kelZABEntryState::ABSENT;
  kelString key;
  key.FromUTF8(name);
  NormalizeName(key);
  for (const auto& line : rejected) {
    kelString stored;
    stored.FromUTF8(line.name.data(), static_cast<int>(line.name.size()));
    if (stored == key) {
      if (problem) *problem = line.problem;
      return kelZABEntryState::DAMAGED;
    }
  }
  return kelZABEntryState::ABSENT;
}

// The sink gets pieces in order before the verdict is known: DAMAGED may follow bytes already
// delivered. Each piece lies in a buffer that the next one reuses, so the sink has to be done with
// it on return. False from the sink ends the run.
kelZABEntryState kelZABLibrary::StreamEntry(int index, const std::function<bool(const unsigned char*, size_t)>& sink,
                                            std::string* problem) const {
  if (problem) problem->clear();
  if (folder) return StreamFolderFile(index, sink, problem);
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  if (entry.compressedSize <= 0 || entry.uncompressedSize < 0) {
    if (entry.compressedSize == 0 && entry.uncompressedSize == 0) return kelZABEntryState::SOUND;
    if (problem) *problem = "it has no block for its " + Number(entry.uncompressedSize) + " bytes";
    return kelZABEntryState::DAMAGED;
  }
  auto fail = [problem](const std::string& why) {
    if (problem) *problem = why;
    return kelZABEntryState::DAMAGED;
  };

  // Pieces no larger than the entry needs (its size and one byte more, which
  // shows a stream that inflates past it), and not zeroed: `zab verify` of an
  // archive of 100,000 one-byte entries spent nearly all its time clearing two
  // 256 KiB buffers an entry (under AddressSanitizer, whose allocator maps
  // such blocks afresh, 15 million page faults and 78 s).
  constexpr long long kPiece = 256 << 10;
  const BlockSource source = SourceOf(entry, descriptor);
  const size_t inSize = source.cached ? 0 : static_cast<size_t>(std::min<long long>(kPiece, entry.compressedSize));
  // A size of 0 gives 1 byte, 10 gives 11, and a large entry gets 256 KiB pieces.
  const size_t outSize = static_cast<size_t>(std::min<long long>(kPiece, entry.uncompressedSize + 1LL));
  std::unique_ptr<unsigned char[]> in(new unsigned char[inSize ? inSize : 1]), out(new unsigned char[outSize]);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return fail("there was not enough memory to inflate it");
  const long long expected = entry.uncompressedSize;
  long long read = 0, produced = 0;
  int code = Z_OK;
  std::string why;
  while (code != Z_STREAM_END && why.empty()) {
    if (stream.avail_in == 0) {
      // The whole block is consumed and zlib has still not seen the stream's end.
      if (read == entry.compressedSize) {
        why = "its zlib stream is damaged or cut short";
        break;
      }
      const long long count = std::min<long long>(entry.compressedSize - read, kPiece);
      if (source.cached) {
        stream.next_in = source.cached + read;  // unmasked already
      } else {
        if (!ReadAt(source.descriptor, entry.offset + read, in.get(), count)) {
          why = "its block cannot be read from the archive file";
          break;
        }
        // The mask is undone at the start of the block only, hence just for the first piece.
        if (read == 0 && count >= 2) kelZABMaskBlock(in.get());
        stream.next_in = in.get();
      }
      stream.avail_in = static_cast<uInt>(count);
      read += count;
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(outSize);
    code = inflate(&stream, Z_NO_FLUSH);
    const size_t piece = outSize - stream.avail_out;
    if (code == Z_MEM_ERROR) {
      why = "there was not enough memory to inflate it";
    } else if (code != Z_OK && code != Z_STREAM_END && !(code == Z_BUF_ERROR && piece > 0)) {
      why = "its zlib stream is damaged or cut short";
    } else if (produced + static_cast<long long>(piece) > expected) {
      why = "it inflates to more than its recorded size of " + Number(expected) + " bytes";
    } else if (piece > 0 && !sink(out.get(), piece)) {
      why = "it could not be written out";
    }
    produced += static_cast<long long>(piece);
  }
  // Every break and error above leaves through here, which frees zlib's state once.
  inflateEnd(&stream);
  if (!why.empty()) return fail(why);
  // Excess was caught in the loop, so this finds a stream that ended properly but too early.
  if (produced != expected)
    return fail("it inflates to " + Number(produced) + " bytes, not its recorded " + Number(expected));
  return kelZABEntryState::SOUND;
}
