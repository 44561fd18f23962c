// vantResourceLoader: the interface of a plugin's resource loader, and the record
// it fills to describe itself.
//
// The order of the virtual operations is part of the plugin boundary. The host
// frees a loader with the global operator delete and never runs its destructor,
// so the interface has no destructor slot: keep loaders free of members that need
// destruction.
#pragma once

#include <cstdint>

#include "foundation/kelDictionary.h"
#include "foundation/kelLayout.h"
#include "foundation/kelString.h"
#include "plugin/vantFUID.h"

class IvantResourceManager;
class kelXMLNode;
class vantRenderer;
class vantResource;

// What a resource loader reports about itself. Only `id` is used by the host: the
// loader is registered under it.
struct VANT_RESOURCELOADERINFO {
  // The host's initial values: id "resource", both tables empty, flag 0.
  VANT_RESOURCELOADERINFO() : id(u"resource"), flag(0) {}

  vantFUID id;
  kelDictionary<kelString, kelString> fileTypes;  // filter ("*.jpg;*.jpeg") -> description ("JPEG")
  kelDictionary<int, kelString> commands;         // command number -> menu text ("&Clear")
  uint8_t flag;
};

class vantResourceLoader {
public:
  // Fills `info`; the host has set the initial values above.
  virtual void GetInfo(VANT_RESOURCELOADERINFO* info) = 0;
  // Makes a resource from the archive file `name` (UTF-8); null on failure. The
  // loader may read the archive and ask for other resources through `demo`.
  virtual vantResource* LoadFromFile(const char* name, IvantResourceManager* demo, vantRenderer* renderer) = 0;
  // Makes a resource from a description element (a dynamic or an effect output).
  virtual vantResource* CreateFromDescription(kelXMLNode element, vantRenderer* renderer) = 0;
  // Makes a resource with the loader's default settings.
  virtual vantResource* CreateDefault(vantRenderer* renderer) = 0;
  // Releases what the loader set up for `resource` (may be null); the caller then
  // deletes the resource itself.
  virtual bool DestroyResource(vantResource* resource, vantRenderer* renderer) = 0;
  // Writes the settings of `resource` into `element`.
  virtual void WriteDescription(vantResource* resource, kelXMLNode element) = 0;
  // Runs one of the commands the loader listed in its info.
  virtual void ExecuteCommand(vantResource* resource, vantRenderer* renderer, int command) = 0;
};

KEL_LAYOUT_BEGIN
template <>
struct kelLayout<kelDictionary<kelString, kelString>> {
  using Table = kelDictionary<kelString, kelString>;
  KEL_LAYOUT_SIZE(Table, 48, 8);
  KEL_LAYOUT_FIELD(Table, entries, 8, 8);
  KEL_LAYOUT_FIELD(Table, count, 16, 4);
  KEL_LAYOUT_FIELD(Table, capacity, 20, 4);
  KEL_LAYOUT_FIELD(Table, emptyValue, 24, 24);
  KEL_LAYOUT_SIZE(Table::Entry, 48, 8);
  KEL_LAYOUT_FIELD(Table::Entry, value, 24, 24);
};
template <>
struct kelLayout<kelDictionary<int, kelString>> {
  using Table = kelDictionary<int, kelString>;
  KEL_LAYOUT_SIZE(Table, 48, 8);
  KEL_LAYOUT_FIELD(Table, entries, 8, 8);
  KEL_LAYOUT_FIELD(Table, count, 16, 4);
  KEL_LAYOUT_FIELD(Table, capacity, 20, 4);
  KEL_LAYOUT_FIELD(Table, emptyValue, 24, 24);
  KEL_LAYOUT_SIZE(Table::Entry, 32, 8);
  KEL_LAYOUT_FIELD(Table::Entry, value, 8, 24);
};
KEL_LAYOUT_SIZE(VANT_RESOURCELOADERINFO, 240, 8);
KEL_LAYOUT_FIELD(VANT_RESOURCELOADERINFO, id, 0, 130);
KEL_LAYOUT_FIELD(VANT_RESOURCELOADERINFO, fileTypes, 136, 48);
KEL_LAYOUT_FIELD(VANT_RESOURCELOADERINFO, commands, 184, 48);
KEL_LAYOUT_FIELD(VANT_RESOURCELOADERINFO, flag, 232, 1);
KEL_LAYOUT_SIZE(vantResourceLoader, 8, 8);
KEL_LAYOUT_END
