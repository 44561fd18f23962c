// vantResource: the base of every object a resource loader makes (textures,
// render-target resources, whatever plugin loaders produce).
//
// Plugins use resources through the table of virtual operations and derive
// their own from this class; the order of the virtual operations
// (tests/boundary), the two fields and the size are part of the plugin boundary.
#pragma once

#include "foundation/kelLayout.h"
#include "foundation/kelString.h"

class IvantResourceManager;
class vantRenderer;

class vantResource {
public:
  // Units in the buffer handed to GetTypeName.
  static constexpr int kTypeNameUnits = 64;

  // Name set, metadata empty.
  explicit vantResource(const kelString& name);
  vantResource(const vantResource&) = delete;
  vantResource& operator=(const vantResource&) = delete;

  // Frees both texts.
  virtual ~vantResource();
  // Called once by the demo right after loading; the base does nothing and
  // returns true.
  virtual bool Initialize(IvantResourceManager* demo, vantRenderer* renderer);
  // Writes the type name (at most 64 units) into `buffer` and returns it.
  virtual char16_t* GetTypeName(char16_t* buffer) = 0;

  kelString metadata;  // free text copied in from the description after loading
  kelString name;      // the archive path found, or "*RT*" for render-target resources

protected:
  // Copies `type` into a GetTypeName buffer: at most 64 units, terminated when
  // shorter. Returns `buffer`.
  static char16_t* CopyTypeName(char16_t* buffer, const char16_t* type);
};

KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(vantResource, 56, 8);
KEL_LAYOUT_FIELD(vantResource, metadata, 8, 24);
KEL_LAYOUT_FIELD(vantResource, name, 32, 24);
KEL_LAYOUT_END
