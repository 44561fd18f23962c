// The checks after the node graph is initialised (engine/vantDescriptionCheck.h):
// what never reaches the output node, and names the effects did not declare.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/vantDemo.h"
#include "engine/vantDescriptionCheck.h"
#include "engine/vantWarnings.h"
#include "resources/vantEffectContainer.h"

namespace {

// Positions in the stores by index, so the checks below cost no linear
// searches however many nodes, connections and resources there are.
struct StorePositions {
  explicit StorePositions(vantDemo& demo) : nodeAt(vantDemo::kGraphSlots, -1), effectAt(vantDemo::kGraphSlots, -1) {
    // The graph and effect checks have passed: every index is in 0 to 4095.
    for (int i = 0; i < demo.GetNodes().GetCount(); ++i) nodeAt[demo.GetNodes().ValueAt(i).index] = i;
    for (int i = 0; i < demo.GetEffects().GetCount(); ++i)
      if (demo.GetEffects().ValueAt(i)) effectAt[demo.GetEffects().KeyAt(i)] = i;
    for (int i = 0; i < demo.GetResourceData().GetCount(); ++i) resourceAt[demo.GetResourceData().KeyAt(i)] = i;
  }
  static bool InSlots(int index) { return index >= 0 && index < vantDemo::kGraphSlots; }
  int Node(int index) const { return InSlots(index) ? nodeAt[index] : -1; }
  int Effect(int index) const { return InSlots(index) ? effectAt[index] : -1; }

  std::vector<int> nodeAt;
  std::vector<int> effectAt;
  std::unordered_map<int, int> resourceAt;
};

kelString Describe(vantDemo& demo, const StorePositions& at, const VANT_NODE& node) {
  char16_t text[160];
  switch (node.type) {
    case VANT_NODE_EFFECT: {
      const int e = at.Effect(node.id);
      FormatText(text, 160, u"effect '%s'", e >= 0 ? demo.GetEffects().ValueAt(e)->GetName() : kelString());
      break;
    }
    case VANT_NODE_RESOURCE: {
      const auto r = at.resourceAt.find(node.id);
      FormatText(text, 160, u"resource '%s'",
                 r != at.resourceAt.end() ? demo.GetResourceData().ValueAt(r->second).file : kelString());
      break;
    }
    case VANT_NODE_DYNAMIC:
      FormatText(text, 160, u"dynamic %d", node.id);
      break;
    default:
      FormatText(text, 160, u"output");
      break;
  }
  return kelString(text);
}

}  // namespace

void vantCheckLoadedGraph(vantDemo& demo, kelXMLNode demoElement) {
  constexpr int kSlots = vantDemo::kGraphSlots;
  auto& nodes = demo.GetNodes();
  auto& connections = demo.GetConnections();
  auto& effects = demo.GetEffects();
  const StorePositions at(demo);

  // Lines of the elements the stores were filled from; a later element with
  // the same index replaced an earlier one, and so does its line.
  std::vector<int> nodeLine(kSlots, 0);
  for (kelXMLNode e = demoElement.GetFirstChild(u"node"); !e.IsEmpty(); e = e.GetNextSibling(u"node")) {
    int index = -1;
    e.GetAttributeInt(u"index", index);
    if (index >= 0 && index < kSlots) nodeLine[index] = e.GetLine();
  }
  std::vector<kelXMLNode> effectElement(kSlots);
  for (kelXMLNode e = demoElement.GetFirstChild(u"effect"); !e.IsEmpty(); e = e.GetNextSibling(u"effect")) {
    int index = 0;
    e.GetAttributeInt(u"index", index);
    if (index >= 0 && index < kSlots) effectElement[index] = e;
  }

  // Upstream from every output node; the graph has passed its checks, so every
  // node index is below kSlots and every connection names existing nodes.
  std::vector<std::vector<int>> sources(kSlots);
  for (int i = 0; i < connections.GetCount(); ++i) {
    const VANT_NODECONNECTION& c = connections.ValueAt(i);
    if (c.target >= 0 && c.target < kSlots) sources[c.target].push_back(c.source);
  }
  std::vector<uint8_t> reaches(kSlots, 0);
  std::vector<int> todo;
  for (int i = 0; i < nodes.GetCount(); ++i) {
    if (nodes.ValueAt(i).type != VANT_NODE_OUTPUT) continue;
    reaches[nodes.ValueAt(i).index] = 1;
    todo.push_back(nodes.ValueAt(i).index);
  }
  // Without an output node, that one warning says it for every node and effect.
  const bool hasOutput = !todo.empty();
  if (!hasOutput && (nodes.GetCount() > 0 || effects.GetCount() > 0))
    vantWarn(demoElement.GetLine(), u"there is no node of type \"output\"; nothing is drawn");
  while (!todo.empty()) {
    const int node = todo.back();
    todo.pop_back();
    for (const int s : sources[node]) {
      if (s < 0 || s >= kSlots || reaches[s]) continue;
      reaches[s] = 1;
      todo.push_back(s);
    }
  }
  std::vector<uint8_t> effectHasNode(kSlots, 0);
  for (int i = 0; i < nodes.GetCount(); ++i) {
    const VANT_NODE& node = nodes.ValueAt(i);
    if (node.type == VANT_NODE_OTHER) continue;  // warned about with its type
    if (node.type == VANT_NODE_EFFECT && node.id >= 0 && node.id < kSlots) effectHasNode[node.id] = 1;
    if (hasOutput && !reaches[node.index] && node.type != VANT_NODE_OUTPUT)
      vantWarn(nodeLine[node.index], u"node %d (%s) does not reach the output node; it is never drawn", node.index,
               Describe(demo, at, node));
  }
  for (int i = 0; i < effects.GetCount(); ++i) {
    const int index = effects.KeyAt(i);
    if (!hasOutput || index < 0 || index >= kSlots || effectHasNode[index] || !effects.ValueAt(i)) continue;
    vantWarn(effectElement[index].GetLine(), u"effect '%s' (index %d) has no node; it is never drawn",
             effects.ValueAt(i)->GetName(), index);
  }

  // Only effects that feed something were asked for their parameters and inputs.
  std::vector<uint8_t> declared(kSlots, 0);
  for (int i = 0; i < connections.GetCount(); ++i) {
    const int source = at.Node(connections.ValueAt(i).source);
    if (source >= 0 && nodes.ValueAt(source).type == VANT_NODE_EFFECT) {
      const int id = nodes.ValueAt(source).id;
      if (id >= 0 && id < kSlots) declared[id] = demo.InputsDeclared(id) ? 1 : 0;
    }
  }
  for (int i = 0; i < effects.GetCount(); ++i) {
    const int index = effects.KeyAt(i);
    const vantEffectContainer* container = effects.ValueAt(i);
    if (index < 0 || index >= kSlots || !declared[index] || !container) continue;
    std::vector<kelString> names;
    for (int s = 0; s < container->GetParameterSlots().GetCount(); ++s)
      names.push_back(container->GetParameterSlots().KeyAt(s));
    for (kelXMLNode p = effectElement[index].GetFirstChild(u"parameter"); !p.IsEmpty();
         p = p.GetNextSibling(u"parameter")) {
      char16_t name[260] = {};  // the container matches the name's first 259 units
      p.CopyAttribute(u"name", name, 260);
      if (container->GetParameterSlots().Find(kelString(name)) >= 0) continue;
      vantWarn(p.GetLine(), u"effect '%s' declares no parameter '%s'%s; the element is ignored", container->GetName(),
               name, vantDidYouMean(kelString(name), names));
    }
  }
  for (kelXMLNode e = demoElement.GetFirstChild(u"nodeconnection"); !e.IsEmpty();
       e = e.GetNextSibling(u"nodeconnection")) {
    int target = -1;
    e.GetAttributeInt(u"target", target);
    const int node = at.Node(target);
    if (node < 0 || nodes.ValueAt(node).type != VANT_NODE_EFFECT) continue;
    const int id = nodes.ValueAt(node).id;
    const int slot = at.Effect(id);
    if (slot < 0 || !declared[id]) continue;
    const vantEffectContainer* container = effects.ValueAt(slot);
    const kelString input = e.GetAttribute(u"targetinput");
    if (container->GetInputSlots().Find(input) >= 0) continue;
    std::vector<kelString> names;
    for (int s = 0; s < container->GetInputSlots().GetCount(); ++s)
      names.push_back(container->GetInputSlots().KeyAt(s));
    vantWarn(e.GetLine(), u"effect '%s' declares no input '%s'%s", container->GetName(), input,
             vantDidYouMean(input, names));
  }
}
