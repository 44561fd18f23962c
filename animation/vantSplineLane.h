// Spline lanes: the editor's layout of its spline view (which effect
// parameters are shown, in which order and height, grouped into named,
// collapsible groups). Read with the demo and kept, never used by playback.
#pragma once

#include <cstdint>

#include "foundation/kelArray.h"
#include "foundation/kelString.h"
#include "foundation/kelXMLNode.h"

// Kinds of lane records.
enum {
  VANT_SPLINELANE_EFFECT = 1,
  VANT_SPLINELANE_GROUP = 2,
};

// Deepest nesting of groups that is read; deeper descriptions are refused
// rather than risking the stack. An editor's layout never comes close.
constexpr int VANT_MAX_LANE_NESTING = 256;

// One lane or group; owns its children.
struct VANT_SPLINELANE {
  VANT_SPLINELANE() = default;
  ~VANT_SPLINELANE();
  VANT_SPLINELANE(const VANT_SPLINELANE&) = delete;
  VANT_SPLINELANE& operator=(const VANT_SPLINELANE&) = delete;

  int32_t kind = 0;      // VANT_SPLINELANE_EFFECT or VANT_SPLINELANE_GROUP
  int32_t height = 0;    // 0 when the description leaves it out
  int32_t index = 0;     // effect lanes: key of the effect; 0 when left out
  kelString parameter;   // effect lanes: the parameter shown
  kelString name;        // groups: the title
  bool collapsed = false;
  kelArray<VANT_SPLINELANE*> children;  // groups: lanes and groups inside, owned
};

// Reads the first `splineOrder` child of the `demo` element into `lanes`
// (whose records are deleted first). True, with `lanes` untouched, when there
// is none. False when a child of `splineOrder` or of a group is neither an
// `effect` nor a `group` element, or groups nest deeper than
// VANT_MAX_LANE_NESTING; records read before the fault stay in `lanes`.
// Reports nothing: the caller reports the failed stage.
bool vantReadSplineLanes(kelXMLNode demo, kelArray<VANT_SPLINELANE*>& lanes);

// Appends a record for every child of `element` to `lanes`, recursing into
// groups; `nesting` is the number of groups `element` lies in (0 for
// `splineOrder`). False on the faults vantReadSplineLanes names.
bool vantReadLanes(kelXMLNode element, kelArray<VANT_SPLINELANE*>& lanes, int nesting = 0);

// Deletes every record of `lanes` (with its children) and empties the array.
void vantFreeSplineLanes(kelArray<VANT_SPLINELANE*>& lanes);
