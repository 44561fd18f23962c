// The recorder test plugin's log of host calls, and the resource its "box"
// loader makes. Shared by the plugin and the engine tests, which read the log
// through the plugin's export RecordedCalls.
#pragma once

#include <string>
#include <vector>

#include "tests/plugins/TestLoaders.h"

// One call of the host on a recorder effect or on the "box" loader.
struct RecordedCall {
  const void* effect;  // the effect object (null for loader calls)
  std::string op;      // declare, initialize, finalize, destination, render, release, delete; box.*
  const void* object;  // destination (destination), input "in" (finalize), the resource (box.*)
  float value;         // the effect's parameter "p" (render); the id read (box.create)
  bool clipped = false;  // the device's sweep clip was on (render)
};

typedef std::vector<RecordedCall>* (*RecordedCallsFunc)();

// Made by the "box" loader: remembers the `id` attribute it was made with
// (-1 from CreateDefault, or when the element had none).
class BoxResource : public TestResource {
public:
  BoxResource(int id) : TestResource("box", u"box"), id(id) {}
  int id;
};
