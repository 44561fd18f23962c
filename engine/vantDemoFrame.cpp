// Drawing: the loading screen, and the demo's frames, drawn by walking the node
// graph's connections and rendering only the effects whose picture changed.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "plugin/vantEffect.h"
#include "resources/RenderTarget.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantRenderTarget.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

constexpr int kSlots = vantDemo::kGraphSlots;

// Clears the bound target to opaque black, depth too when it has a depth surface.
void ClearToBlack(vantRenderer* renderer) {
  const uint32_t flags = VANT_CLEAR_TARGET | (renderer->HasDepth() ? VANT_CLEAR_ZBUFFER : 0u);
  renderer->GetDevice()->Clear(flags, 0xFF000000u, 1.0f, 0);
}

bool InSlots(int index) { return index >= 0 && index < kSlots; }

// The resource as a render-target resource marked for clearing at frame start,
// or null. Only the built-in render-target resources carry the mark; a plugin
// resource that calls itself "texture" is left alone.
RenderTarget* ClearedAtFrameStart(vantResource* resource) {
  RenderTarget* target = dynamic_cast<RenderTarget*>(resource);
  return target && target->clearOnFrameStart && target->renderTarget ? target : nullptr;
}

}  // namespace

void vantDemo::SetLoadingProgress(vantRenderer* renderer, float p) {
  ShowLoadingScreen(renderer, bandStart + bandWidth * p);
}

void vantDemo::ShowLoadingScreen(vantRenderer* renderer, float progress) {
  renderer->PumpMessages();
  ClearToBlack(renderer);
  renderer->GetDevice()->BeginScene();
  renderer->DrawRect(0.09f, 0.45f, 0.91f, 0.55f, 0xFF404040u);
  renderer->DrawRect(0.10f, 0.46f, 0.10f + 0.8f * progress, 0.54f, 0xFF000000u);
  renderer->EndFrame();
}

void vantDemo::RenderFrame(float time, vantRenderer* renderer) {
  IvantResourceManager* self = this;
  self->Precache(time, renderer);
  renderer->EndFrame();
}

void vantDemo::Precache(float time, vantRenderer* renderer) {
  uint8_t effectHandled[kSlots];
  std::memset(effectHandled, 0, sizeof(effectHandled));
  uint8_t targetsMarked[kSlots];
  std::memset(targetsMarked, 0, sizeof(targetsMarked));

  if (renderer->GetBackBufferTarget()) renderer->GetBackBufferTarget()->Bind();
  ClearToBlack(renderer);
  renderer->GetDevice()->BeginScene();

  // Targets marked for clearing; the last one cleared stays bound.
  char16_t typeName[vantResource::kTypeNameUnits + 1];
  for (int i = 0; i < dynamics.GetCount(); ++i) {
    vantResource* dynamic = dynamics.ValueAt(i);
    if (!dynamic) continue;
    typeName[0] = 0;
    typeName[vantResource::kTypeNameUnits] = 0;
    // A type name that cannot be had is no texture's.
    if (!vantCallPluginVoid([&] { dynamic->GetTypeName(typeName); }, &typeNameThrew)) typeName[0] = 0;
    if (kelString(typeName) != kelString(u"texture")) continue;
    if (RenderTarget* target = ClearedAtFrameStart(dynamic)) {
      target->renderTarget->Bind();
      ClearToBlack(renderer);
    }
  }
  const vantFUID texture(u"texture");
  for (int i = 0; i < effects.GetCount(); ++i) {
    vantEffectContainer* container = effects.ValueAt(i);
    if (!container || container->GetOutputType() != texture) continue;
    if (RenderTarget* target = ClearedAtFrameStart(container->GetOutput())) {
      target->renderTarget->Bind();
      ClearToBlack(renderer);
    }
  }

  renderer->SetAspectViewport();
  std::memset(nodeRedrawn, 0, sizeof(nodeRedrawn));

  IvantResourceManager* self = this;  // effects render through the virtual slot
  if (!walkPlanned) PlanFrameWalk();
  for (const VANT_WALKSTEP& step : walkSteps) {
    const VANT_NODE& source = nodes.ValueAt(step.source);
    const VANT_NODE& target = nodes.ValueAt(step.target);
    if (source.type == VANT_NODE_EFFECT) {
      if (!InSlots(source.id) || effectHandled[source.id]) continue;
      effectHandled[source.id] = 1;
      vantEffectContainer* container = step.container;
      if (!container || !container->GetEffect()) continue;

      vantResource* destination = nullptr;
      if (target.type == VANT_NODE_EFFECT) {
        destination = container->GetOutput();
      } else if (target.type == VANT_NODE_OUTPUT) {
        destination = outputResource;
      } else if (target.type == VANT_NODE_DYNAMIC) {
        destination = dynamics.ValueOr(target.id, nullptr);
      }
      vantEffect* effect = container->GetEffect();
      if (!vantCallPluginVoid([&] { effect->SetDestination(destination); }, &frameThrew[source.id])) continue;
      const bool changed = container->UpdateParameters(time);
      if (!changed && !container->GetAlwaysRender() && !nodeRedrawn[source.index]) continue;
      self->RenderEffect(source.id, renderer);
    } else if (!nodeRedrawn[source.index]) {
      continue;
    }

    // Redrawn: so is everything this node feeds, for the connections still to
    // come. Once per node and frame: a second time would mark the same nodes.
    nodeRedrawn[source.index] = 1;
    if (targetsMarked[source.index]) continue;
    targetsMarked[source.index] = 1;
    for (int k = 0; k < step.outCount; ++k) nodeRedrawn[walkTargets[step.firstOut + k]] = 1;
  }

  renderer->SetFullViewport();
}

void vantDemo::PlanFrameWalk() {
  walkSteps.clear();
  walkTargets.clear();
  for (int e = 0; e < kSlots; ++e) {
    effectById[e] = effects.ValueOr(e, nullptr);
  }
  const int connectionCount = connections.GetCount();

  // The distinct targets of every source node, listed once per source and
  // shared by all its connections: the plan stays linear in the connections
  // however often one is repeated (20,000 copies of one connection once made a
  // plan of 400 million targets). Marking a target twice changes nothing.
  std::vector<std::pair<int, int>> edges;  // (source, target) node indices
  edges.reserve(static_cast<size_t>(connectionCount));
  for (int j = 0; j < connectionCount; ++j) {
    const VANT_NODECONNECTION& out = connections.ValueAt(j);
    if (InSlots(out.source) && InSlots(out.target)) edges.emplace_back(out.source, out.target);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<int> firstOut(kSlots, 0);
  std::vector<int> outCount(kSlots, 0);
  for (const auto& edge : edges) {
    if (outCount[edge.first]++ == 0) firstOut[edge.first] = static_cast<int>(walkTargets.size());
    walkTargets.push_back(edge.second);
  }

  // Positions in the node store by node index (the first node of an index, as
  // the store's lookup finds it); the loading checks put every node in 0 to 4095.
  std::vector<int> nodeAt(kSlots, -1);
  for (int n = nodes.GetCount() - 1; n >= 0; --n)
    if (InSlots(nodes.ValueAt(n).index)) nodeAt[nodes.ValueAt(n).index] = n;
  auto position = [&](int node) { return InSlots(node) ? nodeAt[node] : nodes.Find(node); };

  walkSteps.reserve(static_cast<size_t>(connectionCount));
  for (int i = 0; i < connectionCount; ++i) {
    const VANT_NODECONNECTION& connection = connections.ValueAt(i);
    const int sourceAt = position(connection.source);
    const int targetAt = position(connection.target);
    if (sourceAt < 0 || targetAt < 0) continue;  // refused while loading; never met after a good load
    const VANT_NODE& source = nodes.ValueAt(sourceAt);
    if (!InSlots(source.index)) continue;
    VANT_WALKSTEP step{sourceAt, targetAt, nullptr, firstOut[source.index], outCount[source.index]};
    if (source.type == VANT_NODE_EFFECT && InSlots(source.id)) step.container = effectById[source.id];
    walkSteps.push_back(step);
  }
  walkPlanned = true;
}

int vantDemo::RenderEffect(int effect, vantRenderer* /*renderer*/) {
  vantEffectContainer* container = nullptr;
  if (walkPlanned && InSlots(effect)) {
    container = effectById[effect];
  } else {
    container = effects.ValueOr(effect, nullptr);
  }
  if (!container || !container->GetEffect()) return 0;
  vantEffect* rendered = container->GetEffect();
  // Render's result is not looked at; one that throws draws nothing this frame
  // and is reported the first time only, since it is called every frame.
  bool* once = InSlots(effect) ? &frameThrew[effect] : &typeNameThrew;
  return vantCallPlugin(0, [&] { return rendered->Render(); }, once);
}
