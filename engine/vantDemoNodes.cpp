// The node graph: loading nodes and connections, the checks that make a graph
// safe to walk, the numbering of effect outputs, and the initialisation of every
// effect that feeds something.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "foundation/kelText.h"
#include "plugin/vantEffect.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantResource.h"

namespace {

// Numbering revisits a node once for every path from it to the output node, so
// a graph of stacked diamonds takes exponential time. Real graphs stay far
// below this many steps; a graph that needs more is refused.
constexpr long long kNumberingSteps = 1LL << 26;

int NodeKind(const kelString& type) {
  if (type == kelString(u"resource")) return VANT_NODE_RESOURCE;
  if (type == kelString(u"effect")) return VANT_NODE_EFFECT;
  if (type == kelString(u"dynamic")) return VANT_NODE_DYNAMIC;
  if (type == kelString(u"output")) return VANT_NODE_OUTPUT;
  return VANT_NODE_OTHER;
}

}  // namespace

// Lookup tables over the node and connection stores, so that walking the graph
// costs no linear searches: where each node index lies in the node store, and
// the connections into and out of each node as positions in connection order.
struct vantNodeIndex {
  vantNodeIndex() : nodeAt(vantDemo::kGraphSlots, -1), into(vantDemo::kGraphSlots), from(vantDemo::kGraphSlots) {}

  // Fills the tables; nodes must have indices in 0 to 4095. Connections with an
  // end outside the node store are left out.
  void Build(const kelDictionary<int, VANT_NODE>& nodes, const kelDictionary<int, VANT_NODECONNECTION>& connections) {
    for (int i = 0; i < nodes.GetCount(); ++i) nodeAt[nodes.ValueAt(i).index] = i;
    for (int p = 0; p < connections.GetCount(); ++p) {
      const VANT_NODECONNECTION& connection = connections.ValueAt(p);
      if (!Has(connection.source) || !Has(connection.target)) continue;
      into[connection.target].push_back(p);
      from[connection.source].push_back(p);
    }
  }
  bool Has(int node) const { return vantDemo::InGraphSlots(node) && nodeAt[node] >= 0; }

  std::vector<int> nodeAt;
  std::vector<std::vector<int>> into;
  std::vector<std::vector<int>> from;
};

bool vantDemo::LoadNodes(kelXMLNode demo) {
  for (kelXMLNode element = demo.GetFirstChild(u"node"); !element.IsEmpty();
       element = element.GetNextSibling(u"node")) {
    VANT_NODE node;
    node.line = element.GetLine();
    element.GetAttributeInt(u"index", node.index);
    element.GetAttributeInt(u"x", node.x);
    element.GetAttributeInt(u"y", node.y);
    node.type = NodeKind(element.GetAttribute(u"type"));
    if (node.type == VANT_NODE_RESOURCE) element.GetAttributeInt(u"resourceid", node.id);
    if (node.type == VANT_NODE_EFFECT) element.GetAttributeInt(u"effectid", node.id);
    if (node.type == VANT_NODE_DYNAMIC) element.GetAttributeInt(u"dynamicid", node.id);
    nodes.Set(node.index, node);
  }
  for (kelXMLNode element = demo.GetFirstChild(u"nodeconnection"); !element.IsEmpty();
       element = element.GetNextSibling(u"nodeconnection")) {
    VANT_NODECONNECTION connection;
    connection.line = element.GetLine();
    element.GetAttributeInt(u"index", connection.index);
    element.GetAttributeInt(u"source", connection.source);
    element.GetAttributeInt(u"target", connection.target);
    connection.targetinput = element.GetAttribute(u"targetinput");
    connections.Set(connection.index, connection);
  }
  return true;
}

bool vantDemo::CheckNodeGraph(vantNodeIndex& graph) {
  for (int i = 0; i < nodes.GetCount(); ++i) {
    const VANT_NODE& node = nodes.ValueAt(i);
    if (!vantDemo::InGraphSlots(node.index)) {
      const vantErrorLogElement about(node.line);
      ReportError(g_ErrorLog, u"[demo] Node %d has an index outside 0 to 4095", node.index);
      return false;
    }
  }
  graph.Build(nodes, connections);
  for (int i = 0; i < connections.GetCount(); ++i) {
    const VANT_NODECONNECTION& connection = connections.ValueAt(i);
    for (const int end : {connection.source, connection.target}) {
      if (!graph.Has(end)) {
        const vantErrorLogElement about(connection.line);
        ReportError(g_ErrorLog, u"[demo] Connection %d names node %d, which does not exist", connection.index, end);
        return false;
      }
    }
  }
  // Every effect, resource and dynamic node names something that was loaded.
  for (int i = 0; i < nodes.GetCount(); ++i) {
    const VANT_NODE& node = nodes.ValueAt(i);
    const vantErrorLogElement about(node.line);
    if (node.type == VANT_NODE_EFFECT) {
      if (!effects.ValueOr(node.id, nullptr)) {
        ReportError(g_ErrorLog, u"[demo] Node %d names effect %d, which was never loaded", node.index, node.id);
        return false;
      }
    } else if (node.type == VANT_NODE_RESOURCE) {
      const int at = resourceData.Find(node.id);
      if (at < 0 || !resourceData.ValueAt(at).resource) {
        ReportError(g_ErrorLog, u"[demo] Node %d names resource %d, which was never loaded", node.index, node.id);
        return false;
      }
    } else if (node.type == VANT_NODE_DYNAMIC) {
      if (!dynamics.ValueOr(node.id, nullptr)) {
        ReportError(g_ErrorLog, u"[demo] Node %d names dynamic %d, which was never loaded", node.index, node.id);
        return false;
      }
    }
  }

  // Cycles: a depth-first walk with an explicit stack. A connection that leads
  // back to a node still on the stack closes a cycle.
  enum : uint8_t { kUnseen, kOnStack, kDone };
  std::vector<uint8_t> state(vantDemo::kGraphSlots, kUnseen);
  struct Frame {
    int node;
    size_t next;  // position in the node's outgoing connections
  };
  std::vector<Frame> stack;
  for (int i = 0; i < nodes.GetCount(); ++i) {
    const int start = nodes.ValueAt(i).index;
    if (state[start] != kUnseen) continue;
    state[start] = kOnStack;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      const int node = stack.back().node;
      const std::vector<int>& out = graph.from[node];
      if (stack.back().next == out.size()) {
        state[node] = kDone;
        stack.pop_back();
        continue;
      }
      const VANT_NODECONNECTION& connection = connections.ValueAt(out[stack.back().next++]);
      if (state[connection.target] == kOnStack) {
        const vantErrorLogElement about(connection.line);
        ReportError(g_ErrorLog, u"[demo] Connection %d closes a cycle in the node graph", connection.index);
        return false;
      }
      if (state[connection.target] == kUnseen) {
        state[connection.target] = kOnStack;
        stack.push_back({connection.target, 0});
      }
    }
  }
  return true;
}

// From the output node upstream, depth first, the sources of each node taken
// from the last connection to the first. Each effect node gives every effect
// feeding it the smallest number that none of that source's targets holds at
// that moment and that no earlier source of this node got. A node is numbered
// again on every visit; the last assignment stands.
bool vantDemo::AssignOutputNumbers(const vantNodeIndex& graph) {
  outputNumbers.Clear();
  int output = -1;
  for (int i = 0; i < nodes.GetCount() && output < 0; ++i)
    if (nodes.ValueAt(i).type == VANT_NODE_OUTPUT) output = nodes.ValueAt(i).index;
  if (output < 0) return true;  // without an output node nothing is upstream of it

  auto kind = [&](int node) { return nodes.ValueAt(graph.nodeAt[node]).type; };
  std::vector<int> number(vantDemo::kGraphSlots, 0);
  std::vector<uint8_t> numbered(vantDemo::kGraphSlots, 0);
  std::vector<int> firstNumbered;  // the store's order: first assignment first
  std::vector<int> used;
  long long steps = 0;

  struct Frame {
    int node;
    size_t left;  // incoming connections not walked yet, taken from the back
  };
  std::vector<Frame> stack;
  // Numbers the effects feeding node k and puts k on the stack; false once the
  // walk has run out of steps.
  auto visit = [&](int k) {
    const std::vector<int>& into = graph.into[k];
    steps += 1 + static_cast<long long>(into.size());
    if (kind(k) == VANT_NODE_EFFECT) {
      int n = 0;
      for (size_t j = into.size(); j-- > 0;) {
        const int source = connections.ValueAt(into[j]).source;
        if (kind(source) != VANT_NODE_EFFECT) continue;
        const std::vector<int>& out = graph.from[source];
        steps += static_cast<long long>(out.size());
        used.clear();
        for (const int d : out) used.push_back(number[connections.ValueAt(d).target]);
        std::sort(used.begin(), used.end());
        for (const int u : used) {
          if (u == n) ++n;
          else if (u > n) break;
        }
        number[source] = n++;
        if (!numbered[source]) {
          numbered[source] = 1;
          firstNumbered.push_back(source);
        }
      }
    }
    stack.push_back({k, into.size()});
    return steps <= kNumberingSteps;
  };

  bool withinSteps = visit(output);
  while (withinSteps && !stack.empty()) {
    Frame& top = stack.back();
    if (top.left == 0) {
      stack.pop_back();
      continue;
    }
    const int source = connections.ValueAt(graph.into[top.node][--top.left]).source;
    withinSteps = visit(source);  // may move the stack; `top` is not used after it
  }
  if (!withinSteps) {
    ReportError(g_ErrorLog, u"[demo] The node graph has too many paths to the output node to number its effects");
    return false;
  }
  for (const int k : firstNumbered) outputNumbers.Set(k, number[k]);
  return true;
}

bool vantDemo::InitializeNodeGraph(kelXMLNode demo, vantRenderer* renderer) {
  SetBand(0.8f, 0.2f);
  ShowLoadingScreen(renderer, 0.8f);
  vantNodeIndex graph;
  if (!CheckNodeGraph(graph) || !AssignOutputNumbers(graph)) return false;
  graphChecked = true;

  effectElements.Clear();
  for (kelXMLNode element = demo.GetFirstChild(u"effect"); !element.IsEmpty();
       element = element.GetNextSibling(u"effect")) {
    int index = 0;
    element.GetAttributeInt(u"index", index);
    effectElements.Set(index, element);
  }

  std::vector<uint8_t> initialised(vantDemo::kGraphSlots, 0);  // by effect index; every one is below 4096 by now
  const int connectionCount = connections.GetCount();
  for (int i = 0; i < connectionCount; ++i) {
    const VANT_NODE& source = nodes.ValueAt(graph.nodeAt[connections.ValueAt(i).source]);
    if (source.type != VANT_NODE_EFFECT || initialised[source.id]) continue;
    const int effectIndex = source.id;
    initialised[effectIndex] = 1;
    vantEffectContainer* container = effects.ValueAt(effects.Find(effectIndex));
    vantEffect* effect = container->GetEffect();
    int line = 0;
    if (effectElements.Contains(effectIndex)) line = effectElements.ValueOr(effectIndex, kelXMLNode()).GetLine();
    const vantErrorLogElement about(line);

    if (!PopulateEffectInputs(effectIndex, container, renderer, graph)) {
      ReportError(g_ErrorLog, u"[demo] Unable to populate effect inputs: '%s'", container->GetName());
      return false;
    }
    // An Initialize that throws fails as one that returns 1.
    const vantPluginCulprit* who = GetEffectCulprit(effectIndex);
    if (vantCallPlugin({"Initialize", who}, 1, [&] { return effect->Initialize(); }) == 1) {
      ReportError(g_ErrorLog, u"[demo] Effect initialization for effect failed: '%s'", container->GetName());
      return false;
    }
    if (!vantCallPlugin({"FinalizeResources", who}, false, [&] { return effect->FinalizeResources(container); })) {
      ReportError(g_ErrorLog, u"[demo] Resource finalization for effect failed: '%s'", container->GetName());
      return false;
    }
    const int element = effectElements.Find(effectIndex);
    if (element >= 0) container->LoadParameters(effectElements.ValueAt(element));
    ShowLoadingScreen(renderer, 0.8f + 0.2f * static_cast<float>(i) / static_cast<float>(connectionCount));
    if (renderer->GetQuit()) return false;  // Escape or the window closed
  }
  ShowLoadingScreen(renderer, 1.0f);
  return true;
}

bool vantDemo::PopulateEffectInputs(int effectIndex, vantEffectContainer* container, vantRenderer* renderer,
                                    const vantNodeIndex& graph) {
  // The connections ending at this effect, in connection order.
  std::vector<int> inbound;
  for (int i = 0; i < nodes.GetCount(); ++i) {
    const VANT_NODE& node = nodes.ValueAt(i);
    if (node.type != VANT_NODE_EFFECT || node.id != effectIndex) continue;
    inbound.insert(inbound.end(), graph.into[node.index].begin(), graph.into[node.index].end());
  }
  std::sort(inbound.begin(), inbound.end());

  vantEffect* effect = container->GetEffect();
  container->ClearParameterSlots();
  container->ClearInputSlots();
  for (int pass = 1; pass <= 100; ++pass) {
    const int parameterCount = container->GetParameterSlotCount();
    const int inputCount = container->GetInputSlotCount();
    container->ClearParameterSlots();
    container->ClearInputSlots();
    // A declaration that throws leaves the inputs unusable: the effect's inputs cannot be populated.
    if (!vantCallPluginVoid({"DeclareInputs", GetEffectCulprit(effectIndex)},
                            [&] { effect->DeclareInputs(container); }))
      return false;
    inputsDeclared[effectIndex] = 1;
    if (container->GetParameterSlotCount() == parameterCount && container->GetInputSlotCount() == inputCount)
      return true;

    for (const int p : inbound) {
      const VANT_NODECONNECTION& connection = connections.ValueAt(p);
      const VANT_NODE& source = nodes.ValueAt(graph.nodeAt[connection.source]);
      vantResource* resource = nullptr;
      if (source.type == VANT_NODE_RESOURCE) {
        const int at = resourceData.Find(source.id);
        if (at >= 0) resource = resourceData.ValueAt(at).resource;
      } else if (source.type == VANT_NODE_EFFECT) {
        vantEffectContainer* producer = effects.ValueAt(effects.Find(source.id));
        if (!producer->GetOutput()) {
          kelXMLNode element;
          const int at = effectElements.Find(source.id);
          if (at >= 0) {
            element = effectElements.ValueAt(at);
            const int numberAt = outputNumbers.Find(source.index);
            char16_t number[24];
            FormatText(number, 24, u"%d", numberAt >= 0 ? outputNumbers.ValueAt(numberAt) : 0);
            element.GetChild(u"output").AppendAttribute(u"id", number);
          }
          // The output is made by the output type's resource loader: plugin code.
          const vantPluginSite site{"CreateOutput", GetEffectCulprit(source.id)};
          if (!vantCallPlugin(site, false,
                              [&] { return producer->CreateOutput(resourceLoaders, renderer, element); })) {
            ReportError(g_ErrorLog, u"[demo] Effect XML loading for plugin failed: '%s'",
                        container->GetEffectId().GetText());
            return false;
          }
        }
        resource = producer->GetOutput();
      } else if (source.type == VANT_NODE_DYNAMIC) {
        resource = dynamics.ValueOr(source.id, nullptr);
      }
      container->BindInput(connection.targetinput, resource);
    }
  }
  ReportError(g_ErrorLog, u"[demo] Initialization stuck in an infinite loop at effect: '%s'",
              container->GetEffectId().GetText());
  return false;
}
