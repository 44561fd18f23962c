/*
 * Supplies default behaviour for resources and a bounded copy for type names.
 */
#include "resources/vantResource.h"

vantResource::vantResource(const kelString& resourceName) : metadata(), name(resourceName) {}

vantResource::~vantResource() = default;

bool vantResource::Initialize(IvantResourceManager*, vantRenderer*) { return true; }

char16_t* vantResource::CopyTypeName(char16_t* buffer, const char16_t* type) {
  int i = 0;
  for (; i < kTypeNameUnits && type[i] != 0; ++i) buffer[i] = type[i];
  // A 64-unit name leaves no room for a terminator.
  if (i < kTypeNameUnits) buffer[i] = 0;
  return buffer;
}
