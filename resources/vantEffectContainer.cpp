/*
 * Connects a plugin effect to its animated parameters, its bound inputs and its output resource.
 * Parameters are declared first, each with a float to write to; LoadParameters then fills the
 * bindings whose names match, and UpdateParameters writes the values at a given time. Evaluation
 * runs through the bindings until AppendToPlan moves it to a shared plan. Declaring, clearing or
 * loading parameters marks that plan stale and returns to the bindings.
 */
#include "resources/vantEffectContainer.h"

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "app/vantErrorLog.h"
#include "engine/vantWarnings.h"
#include "plugin/vantEffect.h"
#include "plugin/vantResourceLoader.h"
#include "resources/vantResource.h"

namespace {

// Parameter names are cut to 259 characters, like file names.
constexpr int kNameUnits = 260;

bool IsKnownParameterType(const kelString& type) {
  return type == kelString(u"static") || type == kelString(u"simplespline");
}

}  // namespace

vantEffectContainer::vantEffectContainer() : effect(nullptr), alwaysRender(false), output(nullptr) {}

vantEffectContainer::~vantEffectContainer() {
  // The plan may be gone already: a demo frees its plan and its containers in
  // either order, and a plan without the container is never used again.
  plan = nullptr;
  // With plan already null, the LeavePlan inside this call cannot write its stale flag into a
  // freed plan.
  ClearParameterSlots();
  delete effect;
  effect = nullptr;
  delete output;
  output = nullptr;
}

void vantEffectContainer::AddResourceInput(const char16_t* inputName, vantFUID type) {
  kelString key(inputName);
  key.Trim();
  inputSlots.Set(key, VANT_INPUTSLOT{0, type, -1});
}

void vantEffectContainer::AddParameterInput(const char16_t* parameterName, float defaultValue, float* target) {
  // The target holds the default from the moment of declaration, before anything is evaluated.
  if (target) *target = defaultValue;
  // The plan keeps raw pointers to bindings and targets, so the container leaves it before a
  // binding is deleted or a slot changes.
  LeavePlan();
  const kelString key(parameterName);
  // A second declaration under the same name replaces the first; its binding
  // is no longer reachable, so it goes now.
  const int existing = parameterSlots.Find(key);
  if (existing >= 0) delete parameterSlots.ValueAt(existing).binding;
  parameterSlots.Set(key, VANT_EFFECTSLOT{new vantParameterBinding(defaultValue), target});
}

vantResource* vantEffectContainer::GetInputResource(const char16_t* inputName) {
  return inputResources.ValueOr(kelString(inputName), nullptr);
}

void vantEffectContainer::SetOutputType(vantFUID type) { outputType = type; }

void vantEffectContainer::SetEffect(vantEffect* e, const vantFUID& id, const kelString& effectName, bool always) {
  effect = e;
  effectId = id;
  name = effectName;
  alwaysRender = always;
}

void vantEffectContainer::ClearParameterSlots() {
  LeavePlan();
  for (int i = 0; i < parameterSlots.GetCount(); ++i) delete parameterSlots.ValueAt(i).binding;
  parameterSlots.Clear();
}

void vantEffectContainer::ClearInputSlots() { inputSlots.Clear(); }

void vantEffectContainer::BindInput(const kelString& inputName, vantResource* resource) {
  inputResources.Set(inputName, resource);
}

bool vantEffectContainer::LoadParameters(kelXMLNode effectElement) {
  LeavePlan();
  const int count = effectElement.CountChildren(u"parameter");
  for (int i = 0; i < count; ++i) {
    const kelXMLNode element = effectElement.GetChild(u"parameter", i);
    char16_t parameterName[kNameUnits] = {};
    element.CopyAttribute(u"name", parameterName, kNameUnits);
    const int slot = parameterSlots.Find(kelString(parameterName));
    // Only declared names are filled, so parameters must be declared before loading; an unknown
    // name in the element is ignored.
    if (slot < 0) continue;
    const kelString type = element.GetAttribute(u"type");
    if (!IsKnownParameterType(type)) continue;
    vantParameterBinding* binding = parameterSlots.ValueAt(slot).binding;
    binding->SetType(type);
    binding->ReadXML(element);
  }
  // LeavePlan above cleared the plan, so this evaluates the freshly read bindings and the targets
  // hold their time 0 values on return.
  UpdateParameters(0.0f);
  return true;
}

bool vantEffectContainer::UpdateParameters(float time) {
  // This container's parameters lie in the plan as one run from planFirst. The slot count still
  // fits that run because declaring or clearing slots leaves the plan first.
  if (plan) return plan->Update(planFirst, parameterSlots.GetCount(), time);
  bool changed = false;
  for (int i = 0; i < parameterSlots.GetCount(); ++i) {
    const VANT_EFFECTSLOT& slot = parameterSlots.ValueAt(i);
    bool active = false;
    // Evaluated even without a target, since the parameter still counts towards the returned
    // animated flag.
    const float value = slot.binding->Evaluate(time, &active);
    if (slot.target) *slot.target = value;
    changed |= active;
  }
  return changed;
}

bool vantEffectContainer::CreateOutput(kelDictionary<vantFUID, vantResourceLoader*>& loaders, vantRenderer* renderer,
                                       kelXMLNode effectElement) {
  vantResourceLoader* loader = loaders.ValueOr(outputType, nullptr);
  if (output) {
    // The loader releases what it holds for the old output while the object still exists; the
    // delete then frees the object itself.
    if (loader) loader->DestroyResource(output, renderer);
    delete output;
    output = nullptr;
  }
  kelXMLNode outputElement;
  if (!effectElement.IsEmpty()) {
    outputElement = effectElement.GetChild(u"output");
    // An element without an `output` child succeeds and leaves the output null; only an empty
    // element asks for the loader's default.
    if (outputElement.IsEmpty()) return true;
  }
  if (!loader) {
    ReportError(g_ErrorLog, u"[demo] No resource loader is registered as '%s'; %s", outputType.GetText(),
                vantRegisteredHint(kelString(outputType.GetText()), vantRegisteredIds(loaders)));
    ReportError(g_ErrorLog, u"[demo] Resource loader not found: '%s'", outputType.GetText());
    return false;
  }
  output = outputElement.IsEmpty() ? loader->CreateDefault(renderer)
                                   : loader->CreateFromDescription(outputElement, renderer);
  // True means a loader was found, not that an output exists: TexLoader, for one, returns null for
  // unusable settings. Callers must check GetOutput.
  return true;
}

void vantEffectContainer::AppendToPlan(VANT_PARAMETERPLAN* into) {
  // The index this container's run starts at: if earlier effects appended 3 and 4 parameters,
  // planFirst is 7 and slot 0 becomes entry 7.
  planFirst = static_cast<int>(into->parameters.size());
  for (int i = 0; i < parameterSlots.GetCount(); ++i) {
    const VANT_EFFECTSLOT& slot = parameterSlots.ValueAt(i);
    into->Append(slot.target, slot.binding, slot.binding->GetSpline());
  }
  plan = into;
}

void vantEffectContainer::LeavePlan() {
  // The entries stay in the plan and still point at this container's bindings and targets, so the
  // flag tells the plan's owner to rebuild it.
  if (plan) plan->stale = true;
  plan = nullptr;
}

void VANT_PARAMETERPLAN::Append(float* target, vantParameterBinding* binding, const vantParameterSimpleSpline* spline) {
  VANT_PLANNEDPARAMETER planned{binding, VANT_PACKEDSPLINE()};
  if (spline) {
    // A null binding is what marks the entry as a packed spline for Evaluate.
    planned.binding = nullptr;
    planned.spline = pack.Append(spline->GetClips());
  }
  // Both vectors grow together, so one index names the same parameter in each.
  parameters.push_back(planned);
  values.push_back({VANT_SEGMENTCACHE(), target});
}

float VANT_PARAMETERPLAN::Evaluate(int i, float time, bool* active) {
  VANT_PLANNEDPARAMETER& p = parameters[static_cast<size_t>(i)];
  if (p.binding) return p.binding->Evaluate(time, active);
  const float value = pack.Evaluate(p.spline, time, active);
  // Storing the segment just used lets later Updates inside it take the value from the cache
  // without coming back here.
  values[static_cast<size_t>(i)].segment.Fill(p.spline);
  return value;
}

uint32_t vantEffectContainer::GetParameterEndTime() const {
  uint32_t last = 0;
  for (int i = 0; i < parameterSlots.GetCount(); ++i) {
    // A clip ending before 0 ends at 0 (as unsigned it would be about 49 days).
    const int end = parameterSlots.ValueAt(i).binding->GetEndTime();
    // The sign is tested before the cast: ends of -200, 900 and 1500 give 1500, and -200 alone
    // gives 0.
    if (end > 0 && static_cast<uint32_t>(end) > last) last = static_cast<uint32_t>(end);
  }
  return last;
}
