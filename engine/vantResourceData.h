// VANT_RESOURCEDATA: one declared or automatically made resource of the demo,
// the value type of the demo's resource-data store (keyed by resource index).
#pragma once

#include "foundation/kelString.h"
#include "plugin/vantFUID.h"

class vantResource;

struct VANT_RESOURCEDATA {
  vantResource* resource = nullptr;  // null until loaded; owned by the record
  kelString file;                    // archive name as declared (normalised for automatic records)
  kelString metadata;                // handed to the resource once, then emptied
  vantFUID loaderfuid;               // id of the resource loader that makes the resource
};
