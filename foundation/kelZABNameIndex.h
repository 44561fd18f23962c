// kelZABNameIndex: where each name of an archive's list is, by the hash its
// kelString keeps.
//
// An open-addressing table of 8-byte buckets (position and the hash's upper
// half), sized for the most positions it will hold, at most 70 % full (linear
// probing stays short there: 2.2 probes a miss on average). A table that
// would fill past that is made anew by its owner, larger (HasRoom).
// It took the place of a std::unordered_multimap, whose node per name (about
// 48 bytes with the allocator's header, plus its bucket) was a sixth of what an
// entry of a large directory cost. The names themselves stay in the list: a
// lookup compares the candidates' names there.
#pragma once

#include <cstdint>
#include <vector>

class kelZABNameIndex {
public:
  // Empties the table and makes room for `most` positions.
  void Reset(size_t most) {
    size_t size = 16;
    while (size * 7 < most * 10) size *= 2;
    buckets.assign(size, Bucket{kEmpty, 0});
    mask = size - 1;
    used = 0;
  }

  void Clear() {
    buckets.clear();
    mask = 0;
    used = 0;
  }

  // Whether one more Insert keeps the table at most 70 % full (erased
  // buckets count as full: they stay in their runs).
  bool HasRoom() const { return (used + 1) * 10 <= buckets.size() * 7; }

  // Adds `position` under `hash`. At most as many as Reset made room for, or
  // while HasRoom.
  void Insert(uint64_t hash, uint32_t position) {
    for (size_t b = Home(hash);; b = (b + 1) & mask) {
      if (buckets[b].position == kEmpty || buckets[b].position == kErased) {
        if (buckets[b].position == kEmpty) ++used;
        buckets[b] = Bucket{position, Tag(hash)};
        return;
      }
    }
  }

  // Calls `visit(position)` for every position added under a hash whose upper
  // half is that of `hash`, until it returns true; returns that position, or -1.
  template <class Visit>
  long Find(uint64_t hash, Visit visit) const {
    if (buckets.empty()) return -1;
    const uint32_t tag = Tag(hash);
    for (size_t b = Home(hash);; b = (b + 1) & mask) {
      const Bucket& bucket = buckets[b];
      if (bucket.position == kEmpty) return -1;
      if (bucket.position != kErased && bucket.tag == tag && visit(bucket.position)) return bucket.position;
    }
  }

  // Find and Insert in one walk of the run: calls `visit(position)` as Find
  // does and returns the position it accepts; when it accepts none, adds
  // `position` under `hash` where Insert would and returns -1. Only while
  // HasRoom.
  template <class Visit>
  long FindOrInsert(uint64_t hash, uint32_t position, Visit visit) {
    const uint32_t tag = Tag(hash);
    size_t room = SIZE_MAX;  // the first erased bucket of the run
    for (size_t b = Home(hash);; b = (b + 1) & mask) {
      Bucket& bucket = buckets[b];
      if (bucket.position == kEmpty) {
        if (room == SIZE_MAX) {
          room = b;
          ++used;
        }
        buckets[room] = Bucket{position, tag};
        return -1;
      }
      if (bucket.position == kErased) {
        if (room == SIZE_MAX) room = b;
      } else if (bucket.tag == tag && visit(bucket.position)) {
        return bucket.position;
      }
    }
  }

  // Removes `position`, added under `hash`.
  void Erase(uint64_t hash, uint32_t position) {
    if (buckets.empty()) return;
    for (size_t b = Home(hash);; b = (b + 1) & mask) {
      if (buckets[b].position == kEmpty) return;
      if (buckets[b].position == position) {
        // Later buckets of the same run stay reachable past the mark.
        buckets[b].position = kErased;
        return;
      }
    }
  }

  // Starts loading the bucket `hash` begins at, for a Find or Insert soon
  // after: in a large directory the table is larger than the caches, and
  // each line's first probe otherwise waits for memory.
  // (Written without a test for an empty table, whose mask keeps the address
  // at its start: GCC 12 at -O2 dropped the prefetch behind that test.)
  void Prefetch(uint64_t hash) const { __builtin_prefetch(buckets.data() + Home(hash)); }

  // Bytes the table takes.
  size_t GetBytes() const { return buckets.capacity() * sizeof(Bucket); }

private:
  struct Bucket {
    uint32_t position;
    uint32_t tag;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kErased = UINT32_MAX - 1;

  // FNV-1 leaves its last unit in the low bits unmixed: the bucket comes from
  // the hash multiplied once more by an odd constant, top bits first.
  size_t Home(uint64_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  std::vector<Bucket> buckets;
  size_t mask = 0;
  size_t used = 0;  // buckets not empty
};
