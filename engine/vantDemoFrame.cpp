// Drawing: the loading screen, and the demo's frames, drawn by walking the node
// graph's connections and rendering only the effects whose picture changed.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "app/vantMusicPlayer.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantPluginCall.h"
#include "platform/gfx/vantGfxDevice.h"
#include "plugin/vantEffect.h"
#include "resources/RenderTarget.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantRenderTarget.h"
#include "resources/vantRenderTargetBackBuffer.h"

namespace {

// How many connections ahead of the one drawn the frame walk prefetches.
constexpr size_t kPrefetchSteps = 4;

// Clears the bound target to opaque black, depth too when it has a depth surface.
void ClearToBlack(vantRenderer* renderer) {
  const uint32_t flags = VANT_CLEAR_TARGET | (renderer->HasDepth() ? VANT_CLEAR_ZBUFFER : 0u);
  renderer->GetDevice()->Clear(flags, 0xFF000000u, 1.0f, 0);
}

}  // namespace

std::vector<int32_t> vantPrecacheTimes(uint32_t length) {
  std::vector<int32_t> times;
  if (length > static_cast<uint32_t>(INT32_MAX)) return times;
  for (int32_t t = static_cast<int32_t>(length); t >= 0; t -= 1000) times.push_back(t);
  return times;
}

void vantDemo::SetLoadingProgress(vantRenderer* renderer, float p) {
  ShowLoadingScreen(renderer, bandStart + bandWidth * p);
}

void vantDemo::ShowLoadingScreen(vantRenderer* renderer, float progress) {
  renderer->PumpMessages();
  if (!loadingScreenShown) return;
  ClearToBlack(renderer);
  renderer->GetDevice()->BeginScene();
  renderer->DrawRect(0.09f, 0.45f, 0.91f, 0.55f, 0xFF404040u);
  renderer->DrawRect(0.10f, 0.46f, 0.10f + 0.8f * progress, 0.54f, 0xFF000000u);
  renderer->EndFrame();
}

void vantDemo::ShowSweepScreen(vantRenderer* renderer, float progress) {
  // Precache leaves whatever target the last effect drew into bound; the
  // screen goes to the back buffer and leaves every other target's picture.
  if (renderer->GetBackBufferTarget()) renderer->GetBackBufferTarget()->Bind();
  renderer->PumpMessages();
  ClearToBlack(renderer);
  renderer->GetDevice()->BeginScene();
  renderer->DrawRect(0.09f, 0.45f, 0.91f, 0.55f, 0xFF404040u);
  renderer->DrawRect(0.10f, 0.46f, 0.10f + 0.8f * progress, 0.54f, 0xFF000000u);
  renderer->EndFrame();
}

void vantDemo::PrecacheSweep(vantRenderer* renderer, uint32_t (*clock)(), int32_t firstFrameFrom,
                             int32_t firstFrameTo) {
  if (!clock) clock = [] { return static_cast<uint32_t>(vantMusicPlayer::GetTickCount()); };
  const std::vector<int32_t> times = vantPrecacheTimes(GetLength());
  IvantResourceManager* self = this;
  ShowSweepScreen(renderer, 0.0f);
  uint32_t shown = clock();
  sweepTimes = times;
  sweepPlanned = false;
  sweepFirstFrom = firstFrameFrom;
  sweepFirstTo = firstFrameTo;
  for (size_t i = 0; i < times.size(); ++i) {
    if (sweepClipping && (i == 0 || sweepCall >= 0)) sweepCall = static_cast<int32_t>(i);
    self->Precache(static_cast<float>(times[i]), renderer);
    const uint32_t now = clock();
    if (now - shown < kSweepScreenInterval) continue;
    ShowSweepScreen(renderer, static_cast<float>(i + 1) / static_cast<float>(times.size()));
    shown = now;
  }
  sweepCall = -1;
  std::vector<VANT_SWEEPDRAW>().swap(sweepDraws);
  std::vector<int32_t>().swap(sweepTimes);
  std::vector<uint8_t>().swap(sweepCallSeen);
}

void vantDemo::PlanSweepDraws(vantRenderer* renderer) {
  sweepDraws.clear();
  sweepCursor = 0;
  sweepCallSeen.assign(sweepTimes.size(), 1);
  // A sweep of more draws than this (hours of a large demo) is drawn whole
  // rather than planned.
  constexpr size_t kMostDraws = size_t(1) << 22;

  // What each effect draws into and reads, by render target: resources over
  // the same target (pooled by name) are one. A destination that is no
  // render-target resource is of unknown kind, and so always drawn whole.
  auto targetOf = [](vantResource* resource) -> const void* {
    RenderTarget* target = dynamic_cast<RenderTarget*>(resource);
    return target && target->renderTarget ? static_cast<const void*>(target->renderTarget) : nullptr;
  };
  // An effect draws at the first step from it, into that step's destination.
  const void* into[vantDemo::kGraphSlots] = {};
  bool met[vantDemo::kGraphSlots] = {};
  std::vector<std::vector<const void*>> reads(vantDemo::kGraphSlots);
  for (const VANT_WALKSTEP& step : walkSteps) {
    if (!step.effectSource || step.sourceId < 0 || met[step.sourceId] || !effectById[step.sourceId]) continue;
    met[step.sourceId] = true;
    into[step.sourceId] = step.destination ? targetOf(step.destination) : nullptr;
    vantEffectContainer* container = effectById[step.sourceId];
    const auto& inputs = container->GetInputSlots();
    for (int i = 0; i < inputs.GetCount(); ++i) {
      const void* input = targetOf(container->GetInputResource(inputs.KeyAt(i).GetText()));
      if (input) reads[step.sourceId].push_back(input);
    }
  }
  // Targets cleared at every frame's start: what the sweep leaves in them is
  // never seen.
  std::vector<const void*> cleared;
  if (renderer->GetBackBufferTarget()) cleared.push_back(renderer->GetBackBufferTarget());
  for (RenderTarget* target : frameClears) cleared.push_back(target->renderTarget);
  auto isCleared = [&](const void* target) {
    return std::find(cleared.begin(), cleared.end(), target) != cleared.end();
  };

  // The first frame after the sweep, when its time is known to lie in
  // [sweepFirstFrom, sweepFirstTo] and no clip begins or ends in that range
  // (so it draws the same effects at any of those times), is walked as one
  // call more: what it draws again need not be left by the sweep.
  std::vector<int32_t> times = sweepTimes;
  bool firstFrameKnown = sweepFirstFrom >= 0 && sweepFirstTo >= sweepFirstFrom;
  for (const VANT_WALKSTEP& step : walkSteps) {
    if (!firstFrameKnown || !step.effectSource || step.sourceId < 0 || !effectById[step.sourceId]) continue;
    const auto& slots = effectById[step.sourceId]->GetParameterSlots();
    for (int p = 0; p < slots.GetCount() && firstFrameKnown; ++p) {
      const vantParameterSimpleSpline* spline =
          slots.ValueAt(p).binding ? slots.ValueAt(p).binding->GetSpline() : nullptr;
      for (int c = 0; spline && c < spline->GetClipCount() && firstFrameKnown; ++c) {
        const int64_t start = spline->GetClip(c)->start;
        const int64_t end = start + spline->GetClip(c)->length;
        for (int64_t edge : {start, end})
          firstFrameKnown = firstFrameKnown && !(sweepFirstFrom < edge && edge <= sweepFirstTo);
      }
    }
  }
  if (firstFrameKnown) times.push_back(sweepFirstFrom);

  // The walk of every sweep call, with the effects' parameters asked whether
  // they are animated (as the frame's evaluation answers) and nothing drawn.
  std::vector<VANT_SWEEPDRAW> draws;
  uint8_t handled[vantDemo::kGraphSlots], redrawn[vantDemo::kGraphSlots], marked[vantDemo::kGraphSlots];
  size_t sweepDrawCount = 0;
  for (size_t call = 0; call < times.size(); ++call) {
    if (call == sweepTimes.size()) sweepDrawCount = draws.size();
    const float time = static_cast<float>(times[call]);
    std::memset(handled, 0, sizeof(handled));
    std::memset(redrawn, 0, sizeof(redrawn));
    std::memset(marked, 0, sizeof(marked));
    for (const VANT_WALKSTEP& step : walkSteps) {
      if (step.effectSource) {
        if (step.sourceId < 0 || handled[step.sourceId]) continue;
        handled[step.sourceId] = 1;
        if (!step.effect) continue;
        bool animated = false;
        const auto& slots = effectById[step.sourceId]->GetParameterSlots();
        for (int p = 0; p < slots.GetCount() && !animated; ++p)
          animated = slots.ValueAt(p).binding && slots.ValueAt(p).binding->IsActive(time);
        if (!animated && !step.alwaysRender && !redrawn[step.sourceIndex]) continue;
        if (draws.size() == kMostDraws) return;
        draws.push_back(VANT_SWEEPDRAW{static_cast<int32_t>(call), step.sourceId, 0});
      } else if (!redrawn[step.sourceIndex]) {
        continue;
      }
      redrawn[step.sourceIndex] = 1;
      if (marked[step.sourceIndex]) continue;
      marked[step.sourceIndex] = 1;
      for (int k = 0; k < step.outCount; ++k) redrawn[walkTargets[step.firstOut + k]] = 1;
    }
  }

  // The first frame is seen, all of it.
  if (firstFrameKnown)
    for (size_t i = sweepDrawCount; i < draws.size(); ++i) draws[i].seen = 1;

  // The draws into each target, in order, and a way to mark those of one call.
  std::unordered_map<const void*, std::vector<uint32_t>> writes;
  for (size_t i = 0; i < draws.size(); ++i) {
    const void* target = into[draws[i].effect];
    if (target) {
      writes[target].push_back(static_cast<uint32_t>(i));
    } else {
      draws[i].seen = 1;
    }
  }
  auto markCall = [&draws](const std::vector<uint32_t>& list, int32_t call, size_t before) {
    auto at =
        std::lower_bound(list.begin(), list.end(), call, [&draws](uint32_t i, int32_t c) { return draws[i].call < c; });
    for (; at != list.end() && draws[*at].call == call && *at < before; ++at) draws[*at].seen = 1;
  };
  // A kept target shows the draws of its last call (all of them: several
  // effects may draw over each other into one target)...
  for (const auto& entry : writes)
    if (!isCleared(entry.first)) markCall(entry.second, draws[entry.second.back()].call, draws.size());
  // ... and every draw seen shows what its inputs held: the draws into each
  // before it in its own call, or else those of the last call before that
  // drew into it, unless the frame's start cleared that away. Readers come
  // after what they read, so one pass from the end marks them all.
  for (size_t i = draws.size(); i-- > 0;) {
    if (!draws[i].seen) continue;
    for (const void* input : reads[draws[i].effect]) {
      auto found = writes.find(input);
      if (found == writes.end()) continue;
      const std::vector<uint32_t>& list = found->second;
      auto after = std::lower_bound(list.begin(), list.end(), static_cast<uint32_t>(i));
      if (after == list.begin()) continue;
      const VANT_SWEEPDRAW& last = draws[*(after - 1)];
      if (last.call == draws[i].call) {
        markCall(list, last.call, i);
      } else if (!isCleared(input)) {
        markCall(list, last.call, draws.size());
      }
    }
  }
  // The first frame's own draws are not the sweep's.
  if (firstFrameKnown) draws.resize(sweepDrawCount);
  sweepCallSeen.assign(sweepTimes.size(), 0);
  for (const VANT_SWEEPDRAW& draw : draws)
    if (draw.seen) sweepCallSeen[static_cast<size_t>(draw.call)] = 1;
  sweepDraws = std::move(draws);
}

void vantDemo::ClipSweepDraw(int effect, vantRenderer* renderer) {
  bool clip = false;
  if (sweepCursor < sweepDraws.size() && sweepDraws[sweepCursor].call == sweepCall &&
      sweepDraws[sweepCursor].effect == effect) {
    clip = !sweepDraws[sweepCursor++].seen;
  } else {
    // Not the draw foreseen (a plugin that threw, say): the plan no longer
    // says what is seen, and the rest of the sweep draws whole.
    sweepCall = -1;
  }
  renderer->GetDevice()->SetSweepClip(clip);
}

void vantDemo::RenderFrame(float time, vantRenderer* renderer) {
  IvantResourceManager* self = this;
  self->Precache(time, renderer);
  renderer->EndFrame();
}

void vantDemo::Precache(float time, vantRenderer* renderer) {
  uint8_t effectHandled[vantDemo::kGraphSlots];
  std::memset(effectHandled, 0, sizeof(effectHandled));
  uint8_t targetsMarked[vantDemo::kGraphSlots];
  std::memset(targetsMarked, 0, sizeof(targetsMarked));

  // A sweep call none of whose pictures is seen clears under the clip too:
  // what it leaves outside the clip no later draw of the sweep reads.
  if (sweepCall >= 0 && sweepPlanned && !sweepCallSeen[static_cast<size_t>(sweepCall)])
    renderer->GetDevice()->SetSweepClip(true);
  if (renderer->GetBackBufferTarget()) renderer->GetBackBufferTarget()->Bind();
  ClearToBlack(renderer);
  renderer->GetDevice()->BeginScene();

  // Targets marked for clearing; the last one cleared stays bound. A plan a
  // container has left since (its parameters changed) is made again.
  if (walkPlanned && parameterPlan && parameterPlan->stale) walkPlanned = false;
  if (!walkPlanned) PlanFrameWalk();
  if (sweepCall >= 0 && !sweepPlanned) {
    PlanSweepDraws(renderer);
    sweepPlanned = true;
  }
  for (RenderTarget* target : frameClears) {
    if (!target->renderTarget) continue;
    target->renderTarget->Bind();
    ClearToBlack(renderer);
  }

  renderer->SetAspectViewport();
  std::memset(nodeRedrawn, 0, sizeof(nodeRedrawn));

  IvantResourceManager* self = this;  // effects render through the virtual slot
  VANT_PARAMETERPLAN* plan = parameterPlan.get();
  const size_t stepCount = walkSteps.size();
  const VANT_WALKSTEP* steps = walkSteps.data();
  for (size_t i = 0; i < stepCount; ++i) {
    // The effects lie far apart in memory (each made by its plugin): the one a
    // few connections on is fetched now. The steps and the parameter plan are
    // read front to back and arrive by themselves.
    if (i + kPrefetchSteps < stepCount && steps[i + kPrefetchSteps].effect) {
      const VANT_WALKSTEP& ahead = steps[i + kPrefetchSteps];
      __builtin_prefetch(ahead.effect);
      if (ahead.evaluates) plan->Prefetch(ahead.firstParameter, ahead.parameterCount, time);
    }
    const VANT_WALKSTEP& step = steps[i];
    if (step.effectSource) {
      if (step.sourceId < 0 || effectHandled[step.sourceId]) continue;
      effectHandled[step.sourceId] = 1;
      vantEffect* effect = step.effect;
      if (!effect) continue;
      vantResource* destination = step.destination;
      const vantPluginSite site{"SetDestination", effectCulprits[step.sourceId].get()};
      if (!vantCallPluginVoid(
              site, [&] { effect->SetDestination(destination); }, &frameThrew[step.sourceId]))
        continue;
      // A plan left during the frame (plugin code declaring parameters anew)
      // may hold bindings that are gone: the container then evaluates them.
      const bool planned = step.parameterCount >= 0 && !plan->stale;
      const bool changed = planned ? plan->Update(step.firstParameter, step.parameterCount, time)
                                   : effectById[step.sourceId]->UpdateParameters(time);
      if (!changed && !step.alwaysRender && !nodeRedrawn[step.sourceIndex]) continue;
      if (sweepCall >= 0) ClipSweepDraw(step.sourceId, renderer);
      self->RenderEffect(step.sourceId, renderer);
    } else if (!nodeRedrawn[step.sourceIndex]) {
      continue;
    }

    // Redrawn: so is everything this node feeds, for the connections still to
    // come. Once per node and frame: a second time would mark the same nodes.
    nodeRedrawn[step.sourceIndex] = 1;
    if (targetsMarked[step.sourceIndex]) continue;
    targetsMarked[step.sourceIndex] = 1;
    for (int k = 0; k < step.outCount; ++k) nodeRedrawn[walkTargets[step.firstOut + k]] = 1;
  }

  if (sweepCall >= 0) {
    renderer->GetDevice()->SetSweepClip(false);
    // A foreseen draw that did not happen: the plan no longer holds.
    if (sweepCursor < sweepDraws.size() && sweepDraws[sweepCursor].call == sweepCall) sweepCall = -1;
  }
  renderer->SetFullViewport();
}

void vantDemo::PlanFrameWalk() {
  walkSteps.clear();
  walkTargets.clear();
  for (int e = 0; e < vantDemo::kGraphSlots; ++e) {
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
    if (vantDemo::InGraphSlots(out.source) && vantDemo::InGraphSlots(out.target))
      edges.emplace_back(out.source, out.target);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<int> firstOut(vantDemo::kGraphSlots, 0);
  std::vector<int> outCount(vantDemo::kGraphSlots, 0);
  for (const auto& edge : edges) {
    if (outCount[edge.first]++ == 0) firstOut[edge.first] = static_cast<int>(walkTargets.size());
    walkTargets.push_back(edge.second);
  }

  // Positions in the node store by node index (the first node of an index, as
  // the store's lookup finds it); the loading checks put every node in 0 to 4095.
  std::vector<int> nodeAt(vantDemo::kGraphSlots, -1);
  for (int n = nodes.GetCount() - 1; n >= 0; --n)
    if (vantDemo::InGraphSlots(nodes.ValueAt(n).index)) nodeAt[nodes.ValueAt(n).index] = n;
  auto position = [&](int node) { return vantDemo::InGraphSlots(node) ? nodeAt[node] : nodes.Find(node); };

  walkSteps.reserve(static_cast<size_t>(connectionCount));
  for (int i = 0; i < connectionCount; ++i) {
    const VANT_NODECONNECTION& connection = connections.ValueAt(i);
    const int sourceAt = position(connection.source);
    const int targetAt = position(connection.target);
    if (sourceAt < 0 || targetAt < 0) continue;  // refused while loading; never met after a good load
    const VANT_NODE& source = nodes.ValueAt(sourceAt);
    const VANT_NODE& target = nodes.ValueAt(targetAt);
    if (!vantDemo::InGraphSlots(source.index)) continue;
    const bool effectSource = source.type == VANT_NODE_EFFECT;
    VANT_WALKSTEP step{static_cast<int16_t>(source.index),
                       static_cast<int16_t>(vantDemo::InGraphSlots(source.id) ? source.id : -1),
                       static_cast<uint8_t>(effectSource),
                       0,
                       static_cast<uint16_t>(outCount[source.index]),
                       firstOut[source.index],
                       0,
                       -1,
                       0,
                       nullptr,
                       nullptr};
    if (effectSource && step.sourceId >= 0 && effectById[step.sourceId]) {
      vantEffectContainer* container = effectById[step.sourceId];
      step.effect = container->GetEffect();
      step.alwaysRender = container->GetAlwaysRender();
      if (target.type == VANT_NODE_EFFECT) {
        step.destination = container->GetOutput();
      } else if (target.type == VANT_NODE_OUTPUT) {
        step.destination = outputResource;
      } else if (target.type == VANT_NODE_DYNAMIC) {
        step.destination = dynamics.ValueOr(target.id, nullptr);
      }
    }
    walkSteps.push_back(step);
  }
  PlanParameters();
  PlanFrameClears();
  walkPlanned = true;
}

void vantDemo::PlanFrameClears() {
  // The render-target resources marked for clearing at frame start: dynamics
  // whose type is "texture", in dynamic-store order, then the outputs of
  // effects whose output type is "texture", in effect-store order. Only the
  // built-in render-target resources carry the mark (read from the description
  // while loading); a plugin resource that calls itself "texture" is left
  // alone. Whether each has a target is read every frame. Looking at every
  // resource in every frame cost a third of the frame at 4080 effects, most of
  // it waiting for resources scattered in memory.
  frameClears.clear();
  char16_t typeName[vantResource::kTypeNameUnits + 1];
  for (int i = 0; i < dynamics.GetCount(); ++i) {
    vantResource* dynamic = dynamics.ValueAt(i);
    if (!dynamic) continue;
    typeName[0] = 0;
    typeName[vantResource::kTypeNameUnits] = 0;
    // A type name that cannot be had is no texture's.
    const vantPluginSite site{"GetTypeName"};
    if (!vantCallPluginVoid(
            site, [&] { dynamic->GetTypeName(typeName); }, &typeNameThrew))
      typeName[0] = 0;
    if (kelString(typeName) != kelString(u"texture")) continue;
    RenderTarget* target = dynamic_cast<RenderTarget*>(dynamic);
    if (target && target->clearOnFrameStart) frameClears.push_back(target);
  }
  const vantFUID texture(u"texture");
  for (int i = 0; i < effects.GetCount(); ++i) {
    vantEffectContainer* container = effects.ValueAt(i);
    if (!container || container->GetOutputType() != texture) continue;
    RenderTarget* target = dynamic_cast<RenderTarget*>(container->GetOutput());
    if (target && target->clearOnFrameStart) frameClears.push_back(target);
  }
}

void vantDemo::PlanParameters() {
  // Each effect's parameters once, where the walk first reaches the effect;
  // every step from that effect finds them there. The old plan goes only once
  // every container has joined the new one.
  std::unique_ptr<VANT_PARAMETERPLAN> plan(new VANT_PARAMETERPLAN);
  for (int e = 0; e < vantDemo::kGraphSlots; ++e)
    effectObjectById[e] = effectById[e] ? effectById[e]->GetEffect() : nullptr;
  std::vector<int> first(vantDemo::kGraphSlots, -1);
  for (VANT_WALKSTEP& step : walkSteps) {
    if (!step.effectSource || step.sourceId < 0 || !effectById[step.sourceId]) continue;
    vantEffectContainer* container = effectById[step.sourceId];
    if (first[step.sourceId] < 0) {
      first[step.sourceId] = static_cast<int>(plan->parameters.size());
      container->AppendToPlan(plan.get());
      step.evaluates = 1;
    }
    step.firstParameter = first[step.sourceId];
    step.parameterCount = container->GetParameterSlotCount();
  }
  parameterPlan = std::move(plan);
}

int vantDemo::RenderEffect(int effect, vantRenderer* /*renderer*/) {
  vantEffect* rendered = nullptr;
  if (walkPlanned && vantDemo::InGraphSlots(effect)) {
    rendered = effectObjectById[effect];
  } else if (vantEffectContainer* container = effects.ValueOr(effect, nullptr)) {
    rendered = container->GetEffect();
  }
  if (!rendered) return 0;
  // Render's result is not looked at; one that throws draws nothing this frame
  // and is reported the first time only, since it is called every frame.
  bool* once = vantDemo::InGraphSlots(effect) ? &frameThrew[effect] : &typeNameThrew;
  return vantCallPlugin(
      {"Render", GetEffectCulprit(effect)}, 0, [&] { return rendered->Render(); }, once);
}
