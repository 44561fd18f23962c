// kelDictionary: keyed container. Entries live in one array in insertion order
// and are found by a linear scan with the virtual KeysEqual; Get adds a missing
// key with a value-initialised V. Pointer values are never deleted here.
//
// The layout (vtable with KeysEqual as its only slot, entries, count, capacity,
// empty value) is seen by plugins, so there is deliberately no virtual destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "foundation/kelGrowth.h"
#include "foundation/kelLayout.h"

// Room for `n` objects of type T that `delete[]` frees as if `new T[n]` had made
// it, none of them constructed yet: the caller constructs each in place. This
// is what the 64-bit Itanium C++ ABI (kelLayout.h) makes of `new T[n]` for a T
// with a destructor: the count in the size_t right before the first element, in
// a cookie of max(sizeof(size_t), alignof(T)) bytes. tests/strings checks it
// against the compiler's own.
template <class T>
T* kelUnconstructedArray(size_t n) {
  static_assert(!std::is_trivially_destructible<T>::value, "only such arrays have the count before them");
  constexpr size_t kCookie = alignof(T) > sizeof(size_t) ? alignof(T) : sizeof(size_t);
  if (n > (static_cast<size_t>(PTRDIFF_MAX) - kCookie) / sizeof(T)) throw std::bad_array_new_length();
  char* raw = static_cast<char*>(::operator new[](kCookie + n * sizeof(T)));
  reinterpret_cast<size_t*>(raw + kCookie)[-1] = n;
  return reinterpret_cast<T*>(raw + kCookie);
}
// Frees room from kelUnconstructedArray whose elements were never constructed
// (or have all been destroyed).
template <class T>
void kelFreeUnconstructedArray(T* array) {
  constexpr size_t kCookie = alignof(T) > sizeof(size_t) ? alignof(T) : sizeof(size_t);
  ::operator delete[](reinterpret_cast<char*>(array) - kCookie);
}

// Key equality for int keys; other key types provide their own kelKeysEqual
// next to their declaration (kelString, vantFUID).
inline bool kelKeysEqual(int a, int b) { return a == b; }

template <class K, class V>
class kelDictionary {
public:
  struct Entry {
    K key;
    V value;
  };

  kelDictionary()
      : entries(new Entry[KEL_INITIAL_CAPACITY]()), count(0), capacity(KEL_INITIAL_CAPACITY), emptyValue() {}
  kelDictionary(const kelDictionary& other) : entries(nullptr), count(0), capacity(0), emptyValue() {
    *this = other;
  }
  kelDictionary& operator=(const kelDictionary& other) {
    if (this == &other) return *this;
    Entry* copy = new Entry[other.capacity]();
    for (int i = 0; i < other.count; ++i) copy[i] = other.entries[i];
    delete[] entries;
    entries = copy;
    count = other.count;
    capacity = other.capacity;
    return *this;
  }
  ~kelDictionary() { delete[] entries; }

  virtual bool KeysEqual(const K& a, const K& b) const { return kelKeysEqual(a, b); }

  bool Contains(const K& key) const { return Find(key) >= 0; }

  // A copy of the value of `key`, or `fallback` when there is none; adds nothing
  // (unlike Get). For the stores of pointers: ValueOr(key, nullptr).
  V ValueOr(const K& key, V fallback) const {
    const int i = Find(key);
    return i >= 0 ? entries[i].value : fallback;
  }

  // Value of `key`, added with a value-initialised V when absent.
  V& Get(const K& key) {
    int i = Find(key);
    if (i < 0) i = Append(key, V());
    return entries[i].value;
  }

  // Overwrites the first entry with `key`, or appends one.
  void Set(const K& key, const V& value) {
    const int i = Find(key);
    if (i >= 0)
      entries[i].value = value;
    else
      Append(key, value);
  }

  // Appends without looking for `key`, for a caller that knows it is absent: a
  // list of n entries is then built in O(n) rather than O(n^2) lookups.
  void AppendNew(const K& key, const V& value) { Append(key, value); }

  // Appends an entry and returns it for the caller to fill, for one that knows
  // its key is absent and moves key and value in (kelString::Swap) rather than
  // copying them. The slot holds what Reserve, Clear or Remove left there.
  Entry& AppendSlot() {
    Grow();
    return entries[count++];
  }

  // Replaces every entry by `n` entries, each constructed in place by
  // `make(Entry* room, int i)` (with placement new) in an array of exactly n:
  // no entry is constructed twice, so a list of kelString keys allocates each
  // key once instead of an empty buffer first. `make` may read the entries being
  // replaced; they are destroyed after the last new one is made. Should `make`
  // throw, the entries made are destroyed and the old ones stay.
  template <class Make>
  void Rebuild(int n, Make make) {
    if (n <= 0) {
      Clear();
      return;
    }
    Entry* built = kelUnconstructedArray<Entry>(static_cast<size_t>(n));
    int made = 0;
    try {
      for (; made < n; ++made) make(&built[made], made);
    } catch (...) {
      while (made > 0) built[--made].~Entry();
      kelFreeUnconstructedArray(built);
      throw;
    }
    delete[] entries;
    entries = built;
    count = n;
    capacity = n;
  }

  // Makes room for `wanted` entries at once, so that filling them copies none.
  void Reserve(int wanted) {
    if (wanted <= capacity) return;
    Entry* bigger = new Entry[wanted]();
    for (int i = 0; i < count; ++i) bigger[i] = entries[i];
    delete[] entries;
    entries = bigger;
    capacity = wanted;
  }

  // Removes the first entry with `key`, keeping the order of the others.
  void Remove(const K& key) {
    const int i = Find(key);
    if (i < 0) return;
    for (int j = i + 1; j < count; ++j) entries[j - 1] = entries[j];
    entries[count - 1].value = emptyValue;
    --count;
  }

  // Destroys every entry; leaves count 0 and capacity 1.
  void Clear() {
    Entry* fresh = new Entry[1]();
    delete[] entries;
    entries = fresh;
    count = 0;
    capacity = 1;
  }

  // Index of the first entry whose key equals `key`, or -1.
  int Find(const K& key) const {
    for (int i = 0; i < count; ++i)
      if (KeysEqual(entries[i].key, key)) return i;
    return -1;
  }

  int GetCount() const { return count; }
  int GetCapacity() const { return capacity; }
  const K& KeyAt(int i) const { return entries[i].key; }
  V& ValueAt(int i) { return entries[i].value; }
  const V& ValueAt(int i) const { return entries[i].value; }

private:
  // Each header that shares an instance with plugins checks its layout there.
  friend struct kelLayout<kelDictionary>;
  int Append(const K& key, const V& value) {
    Grow();
    entries[count].key = key;
    entries[count].value = value;
    return count++;
  }

  // Makes room for one more entry.
  void Grow() {
    if (count == capacity) {
      const int grown = kelGrownCapacity(capacity, sizeof(Entry));
      Entry* bigger = new Entry[grown]();
      for (int i = 0; i < count; ++i) bigger[i] = entries[i];
      delete[] entries;
      entries = bigger;
      capacity = grown;
    }
  }

  Entry* entries;
  int count;
  int capacity;
  V emptyValue;
};
