// The demo's node graph records: nodes (resources, effects, dynamics, the
// output) and the connections that feed one node's resource into another's input.
#pragma once

#include <cstdint>

#include "foundation/kelString.h"

// Node kinds.
enum : int32_t {
  VANT_NODE_OTHER = 0,
  VANT_NODE_RESOURCE = 1,
  VANT_NODE_EFFECT = 2,
  VANT_NODE_DYNAMIC = 3,
  VANT_NODE_OUTPUT = 4,
};

struct VANT_NODE {
  int32_t index = 0;  // the node's number, its key in the node store
  int32_t type = 0;   // one of the kinds above
  int32_t x = 0;      // layout position, not used in playback
  int32_t y = 0;
  int32_t id = 0;     // resource, effect or dynamic index, by kind
  int32_t line = 0;   // of its <node> in vant.xml, for the errors about it (0: unknown)
};

struct VANT_NODECONNECTION {
  int32_t index = 0;   // key in the connection store
  int32_t source = 0;  // node index
  int32_t target = 0;  // node index
  kelString targetinput;  // input name in the target effect's container
  int32_t line = 0;       // of its <nodeconnection> in vant.xml (0: unknown)
};
