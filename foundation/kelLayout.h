// Layout checks of the types that cross the plugin boundary.
//
// Plugins are built against the installed headers and loaded by players built
// later, so the size of every type the two sides share, the offset and size of
// every field that plugin code reads or writes (directly or through an inline
// accessor) and the order of the virtual functions are fixed. Each boundary
// header states its types' layout with these macros right after their
// declarations: a change that moves a field or changes a size fails to build,
// in the tree and in every plugin. The figures are those of the 64-bit Itanium
// C++ ABI that the player is built for (x86-64 and AArch64 Linux, libstdc++).
// The order of the virtual functions cannot be read at compile time;
// tests/boundary checks it.
//
// A change of the boundary is recorded in sdk/CHANGES.md, and breaks every
// plugin built before it.
#pragma once

#include <cstddef>

// The checks of a class with private fields live in kelLayout<that class>, which
// the class names as a friend.
template <class T>
struct kelLayout;

#define KEL_LAYOUT_SIZE(type, bytes, alignment)                          \
  static_assert(sizeof(type) == (bytes) && alignof(type) == (alignment), \
                #type " crosses the plugin boundary: its size is fixed (sdk/CHANGES.md)")
// A field's offset and its size, so that widening it into the padding after it
// fails too.
#define KEL_LAYOUT_FIELD(type, field, offset, bytes)                                 \
  static_assert(offsetof(type, field) == (offset) && sizeof(type::field) == (bytes), \
                #type "::" #field " crosses the plugin boundary: its offset and size are fixed (sdk/CHANGES.md)")

// offsetof of a class with virtual functions is conditionally supported; GCC and
// Clang support it and warn, and the layouts checked here are the ABI's.
#define KEL_LAYOUT_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define KEL_LAYOUT_END _Pragma("GCC diagnostic pop")

static_assert(sizeof(void*) == 8, "the plugin boundary is the 64-bit one");
