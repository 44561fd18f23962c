// Looks through a demo description for what is almost certainly a mistake and
// warns about it (engine/vantWarnings.h); changes nothing the demo loads.
#pragma once

#include "foundation/kelXMLNode.h"

class vantDemo;

// Before loading: elements and attributes the player does not know, numbers that
// do not scan completely, unknown node types, interpolations and parameter types,
// and archive entries the description names that the archive lacks. `root` is
// the document node (its top element should be `demo`).
void vantCheckDescription(vantDemo& demo, kelXMLNode root);

// After the node graph is initialised: nodes and effects that never reach the
// output node, and parameter and input names the effects did not declare.
void vantCheckLoadedGraph(vantDemo& demo, kelXMLNode demoElement);
