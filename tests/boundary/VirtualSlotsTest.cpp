// The tables of virtual functions that plugins call through or fill in, entry by
// entry. A plugin built against older headers calls the entry it was compiled
// with, so moving a virtual function, adding one before another or appending
// one to a class plugins derive from breaks every plugin built before.
//
// On the Itanium C++ ABI a pointer to a virtual member function holds the
// function's byte offset in the table (plus one, on x86-64) instead of an
// address, which is how the entries are read here. A virtual destructor takes
// two entries (the complete and the deleting destructor), so a class that
// declares one first starts its other functions at entry 2.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/vantRenderer.h"
#include "foundation/kelZABLibrary.h"
#include "platform/gfx/vantGfxDevice.h"
#include "plugin/vantPlugin.h"
#include "resources/CubeTexture.h"
#include "resources/RenderTarget.h"
#include "resources/VolumeTexture.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

// The table entry a pointer to a virtual member function names, or -1 when it
// names no virtual function of a primary base (a plain function, or a function
// reached through an adjusted this).
template <class F>
long EntryOf(F member) {
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t), "an Itanium pointer to member function");
  uintptr_t words[2];
  std::memcpy(words, &member, sizeof words);
#if defined(__aarch64__) || defined(__arm__)
  // ARM's variant: the virtual flag is the low bit of the adjustment.
  if (words[1] != 1) return -1;
  return static_cast<long>(words[0] / sizeof(void*));
#else
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;
  return static_cast<long>((words[0] - 1) / sizeof(void*));
#endif
}

// The number of entries a class's table has: the entry of a function that a
// class derived from it adds.
template <class Base>
struct After : Base {
  virtual void Appended() = 0;
};
template <class Base>
long EntriesOf() {
  return EntryOf(&After<Base>::Appended);
}

struct Slot {
  std::string function;
  long entry;
  long expected;
};
#define SLOT(type, function, expected) (Slot{#type "::" #function, EntryOf(&type::function), expected})
#define ENTRIES(type, expected) (Slot{#type " (entries)", EntriesOf<type>(), expected})

using StringTable = kelDictionary<kelString, kelString>;
using CommandTable = kelDictionary<int, kelString>;
using TargetRegistry = kelDictionary<kelString, vantRenderTarget*>;

TEST(VirtualSlots, ThePluginInterfacesKeepTheirOrder) {
  const Slot slots[] = {
      // The loaders have no destructor: the host frees them with operator delete.
      SLOT(vantResourceLoader, GetInfo, 0),
      SLOT(vantResourceLoader, LoadFromFile, 1),
      SLOT(vantResourceLoader, CreateFromDescription, 2),
      SLOT(vantResourceLoader, CreateDefault, 3),
      SLOT(vantResourceLoader, DestroyResource, 4),
      SLOT(vantResourceLoader, WriteDescription, 5),
      SLOT(vantResourceLoader, ExecuteCommand, 6),
      ENTRIES(vantResourceLoader, 7),
      SLOT(vantEffectLoader, GetInfo, 0),
      SLOT(vantEffectLoader, CreateEffect, 1),
      ENTRIES(vantEffectLoader, 2),
      // The destructor first, then the six operations.
      SLOT(vantEffect, DeclareInputs, 2),
      SLOT(vantEffect, Initialize, 3),
      SLOT(vantEffect, Release, 4),
      SLOT(vantEffect, FinalizeResources, 5),
      SLOT(vantEffect, Render, 6),
      SLOT(vantEffect, SetDestination, 7),
      ENTRIES(vantEffect, 8),
      // The demo as loaders see it: all eleven, no destructor.
      SLOT(IvantResourceManager, GetErrorLog, 0),
      SLOT(IvantResourceManager, GetArchive, 1),
      SLOT(IvantResourceManager, GetResource, 2),
      SLOT(IvantResourceManager, SetLoadingProgress, 3),
      SLOT(IvantResourceManager, ReturnOne, 4),
      SLOT(IvantResourceManager, LoadPlugin, 5),
      SLOT(IvantResourceManager, LoadResources, 6),
      SLOT(IvantResourceManager, ShowLoadingScreen, 7),
      SLOT(IvantResourceManager, RenderFrame, 8),
      SLOT(IvantResourceManager, Precache, 9),
      SLOT(IvantResourceManager, RenderEffect, 10),
      ENTRIES(IvantResourceManager, 11),
      // The effect's container: four operations, then the destructor.
      SLOT(IvantEffectInputManager, AddResourceInput, 0),
      SLOT(IvantEffectInputManager, AddParameterInput, 1),
      SLOT(IvantEffectInputManager, GetInputResource, 2),
      SLOT(IvantEffectInputManager, SetOutputType, 3),
      ENTRIES(IvantEffectInputManager, 6),
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.entry, slot.expected) << slot.function;
}

TEST(VirtualSlots, TheResourceFamiliesKeepTheirOrder) {
  const Slot slots[] = {
      SLOT(vantResource, Initialize, 2),
      SLOT(vantResource, GetTypeName, 3),
      ENTRIES(vantResource, 4),
      // The texture family adds GetTexture and nothing else.
      SLOT(Texture, GetTypeName, 3),
      SLOT(Texture, GetTexture, 4),
      ENTRIES(Texture, 5),
      SLOT(VolumeTexture, GetTexture, 4),
      ENTRIES(VolumeTexture, 5),
      SLOT(CubeTexture, GetTexture, 4),
      ENTRIES(CubeTexture, 5),
      SLOT(RenderTarget, GetTexture, 4),
      ENTRIES(RenderTarget, 5),
      // Render targets: the destructor, five operations, and the 2D kinds' size.
      SLOT(vantRenderTarget, GetTexture, 2),
      SLOT(vantRenderTarget, Activate, 3),
      SLOT(vantRenderTarget, Bind, 4),
      SLOT(vantRenderTarget, SetViewport, 5),
      SLOT(vantRenderTarget, GetKind, 6),
      ENTRIES(vantRenderTarget, 7),
      SLOT(vantRenderTarget2D, GetWidth, 7),
      SLOT(vantRenderTarget2D, GetHeight, 8),
      ENTRIES(vantRenderTarget2D, 9),
      SLOT(vantRenderTargetBackBuffer, GetWidth, 7),
      SLOT(vantRenderTargetBackBuffer, GetHeight, 8),
      ENTRIES(vantRenderTargetBackBuffer, 9),
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.entry, slot.expected) << slot.function;
}

// The containers plugins receive filled (loader records, the archive's file
// list, the renderer's registry): KeysEqual is their only entry, and the file
// list adds one.
TEST(VirtualSlots, TheContainersKeepTheirOrder) {
  const Slot slots[] = {
      SLOT(StringTable, KeysEqual, 0),           ENTRIES(StringTable, 1),
      SLOT(CommandTable, KeysEqual, 0),          ENTRIES(CommandTable, 1),
      SLOT(TargetRegistry, KeysEqual, 0),        ENTRIES(TargetRegistry, 1),
      SLOT(kelZABLibraryFileList, KeysEqual, 0), SLOT(kelZABLibraryFileList, NamesEqualNoCase, 1),
      ENTRIES(kelZABLibraryFileList, 2),
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.entry, slot.expected) << slot.function;
}

// The renderer's device, which effects draw with.
TEST(VirtualSlots, TheDeviceKeepsItsOrder) {
  const Slot slots[] = {
      SLOT(vantGfxDevice, GetAdapterCount, 2),
      SLOT(vantGfxDevice, GetAdapterDescription, 3),
      SLOT(vantGfxDevice, GetDisplayFormat, 4),
      SLOT(vantGfxDevice, CheckBackBufferFormat, 5),
      SLOT(vantGfxDevice, CheckDepthFormat, 6),
      SLOT(vantGfxDevice, CheckRenderTargetFormat, 7),
      SLOT(vantGfxDevice, CheckMultiSample, 8),
      SLOT(vantGfxDevice, GetMaxAnisotropy, 9),
      SLOT(vantGfxDevice, Open, 10),
      SLOT(vantGfxDevice, Reset, 11),
      SLOT(vantGfxDevice, SetDefaultStates, 12),
      SLOT(vantGfxDevice, CreateTexture, 13),
      SLOT(vantGfxDevice, CreateTextureFromImage, 14),
      SLOT(vantGfxDevice, UpdateTexture, 15),
      SLOT(vantGfxDevice, DestroyTexture, 16),
      SLOT(vantGfxDevice, GetTextureSurface, 17),
      SLOT(vantGfxDevice, CreateDepthSurface, 18),
      SLOT(vantGfxDevice, DestroySurface, 19),
      SLOT(vantGfxDevice, GetBackBuffer, 20),
      SLOT(vantGfxDevice, GetBackBufferDepth, 21),
      SLOT(vantGfxDevice, GetTextureName, 22),
      SLOT(vantGfxDevice, BindTexture, 23),
      SLOT(vantGfxDevice, GetFramebufferName, 24),
      SLOT(vantGfxDevice, SetColorTarget, 25),
      SLOT(vantGfxDevice, SetDepthTarget, 26),
      SLOT(vantGfxDevice, GetColorTarget, 27),
      SLOT(vantGfxDevice, GetDepthTarget, 28),
      SLOT(vantGfxDevice, SetViewport, 29),
      SLOT(vantGfxDevice, GetViewport, 30),
      SLOT(vantGfxDevice, SetScissorRect, 31),
      SLOT(vantGfxDevice, GetScissorRect, 32),
      SLOT(vantGfxDevice, Clear, 33),
      SLOT(vantGfxDevice, BeginScene, 34),
      SLOT(vantGfxDevice, EndScene, 35),
      SLOT(vantGfxDevice, DrawFlatQuad, 36),
      SLOT(vantGfxDevice, Present, 37),
      SLOT(vantGfxDevice, ReadPixels, 38),
      SLOT(vantGfxDevice, StartReadPixels, 39),
      SLOT(vantGfxDevice, FinishReadPixels, 40),
      // Added after 0.1, at the end, where no plugin built before reaches.
      SLOT(vantGfxDevice, SetSweepClip, 41),
      SLOT(vantGfxDevice, GetSweepClip, 42),
      ENTRIES(vantGfxDevice, 43),
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.entry, slot.expected) << slot.function;
}

// The reading itself: a plain member function is no entry, and a class's own
// functions are told apart from its base's.
struct Base {
  virtual ~Base() {}
  virtual int First() { return 1; }
  int Plain() { return 0; }
};
struct Derived : Base {
  int First() override { return 2; }
  virtual int Second() { return 3; }
};

TEST(VirtualSlots, EntriesAreReadAsTheABILaysThemOut) {
  EXPECT_EQ(EntryOf(&Base::First), 2);
  EXPECT_EQ(EntryOf(&Derived::First), 2);
  EXPECT_EQ(EntryOf(&Derived::Second), 3);
  EXPECT_EQ(EntriesOf<Derived>(), 4);
  EXPECT_EQ(EntryOf(&Base::Plain), -1);
}

}  // namespace
