// kelArray: growable array of plain values (items, count, capacity).
#pragma once

#include "foundation/kelGrowth.h"

template <class T>
class kelArray {
public:
  kelArray() : items(new T[KEL_INITIAL_CAPACITY]()), count(0), capacity(KEL_INITIAL_CAPACITY) {}
  kelArray(const kelArray& other) : items(nullptr), count(0), capacity(0) { *this = other; }
  kelArray& operator=(const kelArray& other) {
    if (this == &other) return *this;
    T* copy = new T[other.capacity ? other.capacity : 1]();
    for (int i = 0; i < other.count; ++i) copy[i] = other.items[i];
    delete[] items;
    items = copy;
    count = other.count;
    capacity = other.capacity ? other.capacity : 1;
    return *this;
  }
  ~kelArray() { delete[] items; }

  // Appends `item`; returns its index (the old count).
  int Add(const T& item) {
    if (count == capacity) Reallocate(kelGrownCapacity(capacity, sizeof(T)));
    items[count] = item;
    return count++;
  }

  // Reallocates to exactly n items when n >= count (may shrink to count);
  // does nothing when n < count.
  void Reserve(int n) {
    if (n >= count) Reallocate(n);
  }

  // Releases the items; the array is empty with no room until the next Add.
  void Free() {
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
  }

  T& operator[](int i) { return items[i]; }
  const T& operator[](int i) const { return items[i]; }
  int GetCount() const { return count; }
  int GetCapacity() const { return capacity; }
  T* GetItems() { return items; }
  const T* GetItems() const { return items; }

private:
  void Reallocate(int n) {
    T* grown = new T[n ? n : 1]();
    const int keep = count < n ? count : n;
    for (int i = 0; i < keep; ++i) grown[i] = items[i];
    delete[] items;
    items = grown;
    capacity = n;
  }

  T* items;
  int count;
  int capacity;
};
