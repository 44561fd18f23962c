// The growth rule shared by every array and dictionary: a new container has room
// for 10, and a full one grows to twice its room plus 10.
#pragma once

#include <climits>
#include <cstdint>
#include <cstddef>
#include <new>

constexpr int KEL_INITIAL_CAPACITY = 10;

// Next capacity after `capacity` for elements of `elementSize` bytes. An
// overflowing size throws std::bad_alloc like any failed allocation.
inline int kelGrownCapacity(int capacity, size_t elementSize) {
  if (capacity > (INT_MAX - 10) / 2) throw std::bad_alloc();
  const int grown = capacity * 2 + 10;
  if (static_cast<size_t>(grown) > SIZE_MAX / elementSize) throw std::bad_alloc();
  return grown;
}
