#include "animation/vantSplineLane.h"

VANT_SPLINELANE::~VANT_SPLINELANE() { vantFreeSplineLanes(children); }

void vantFreeSplineLanes(kelArray<VANT_SPLINELANE*>& lanes) {
  for (int i = 0; i < lanes.GetCount(); ++i) delete lanes[i];
  lanes = kelArray<VANT_SPLINELANE*>();
}

bool vantReadSplineLanes(kelXMLNode demo, kelArray<VANT_SPLINELANE*>& lanes) {
  kelXMLNode order = demo.GetChild(u"splineOrder");
  if (order.IsEmpty()) return true;
  vantFreeSplineLanes(lanes);
  return vantReadLanes(order, lanes, 0);
}

bool vantReadLanes(kelXMLNode element, kelArray<VANT_SPLINELANE*>& lanes, int nesting) {
  const kelString effectName(u"effect");
  const kelString groupName(u"group");
  // A text or CDATA child ends the list where it stands. Its position among
  // the child nodes is found first, in one pass by index (consecutive indices
  // continue from the last lookup); the reading then steps from element to
  // element, since its recursion into groups would make every lookup by index
  // start again from the first child.
  int elementsBeforeText = -1;
  for (int i = 0;; ++i) {
    const kelXMLNode child = element.GetChildAt(i);
    if (child.IsEmpty()) break;
    if (child.GetNodeName().GetLength() == 0) {
      elementsBeforeText = i;
      break;
    }
  }
  int read = 0;
  for (kelXMLNode child = element.GetFirstChildElement(); !child.IsEmpty(); child = child.GetNextSiblingElement(), ++read) {
    if (read == elementsBeforeText) return false;
    const kelString name = child.GetNodeName();
    if (name == effectName) {
      VANT_SPLINELANE* lane = new VANT_SPLINELANE;
      lane->kind = VANT_SPLINELANE_EFFECT;
      child.GetAttributeInt(u"index", lane->index);
      lane->parameter = child.GetAttribute(u"parameter");
      child.GetAttributeInt(u"height", lane->height);
      lanes.Add(lane);
    } else if (name == groupName) {
      if (nesting >= VANT_MAX_LANE_NESTING) return false;
      VANT_SPLINELANE* lane = new VANT_SPLINELANE;
      lane->kind = VANT_SPLINELANE_GROUP;
      lane->collapsed = child.GetAttribute(u"collapsed") == kelString(u"true");
      lane->name = child.GetAttribute(u"name");
      child.GetAttributeInt(u"height", lane->height);
      if (!vantReadLanes(child, lane->children, nesting + 1)) {
        delete lane;
        return false;
      }
      lanes.Add(lane);
    } else {
      // An element of any other name.
      return false;
    }
  }
  return elementsBeforeText < 0;
}
