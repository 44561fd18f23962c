// vantEffectContainer: the host-side shell around one plugin effect. It owns the
// effect, its animated parameters and its output resource, and it is the
// IvantEffectInputManager through which the effect declares its parameters and
// inputs and finds the resources bound to them.
#pragma once

#include <cstdint>
#include <vector>

#include "animation/vantSplinePack.h"
#include "foundation/kelDictionary.h"
#include "foundation/kelString.h"
#include "foundation/kelXMLNode.h"
#include "plugin/IvantEffectInputManager.h"
#include "plugin/vantFUID.h"

class vantEffect;
class vantParameterBinding;
class vantParameterSimpleSpline;
class vantRenderer;
class vantResource;
class vantResourceLoader;

// One declared float parameter: its binding (owned) and the float inside the
// effect that receives the current value.
struct VANT_EFFECTSLOT {
  vantParameterBinding* binding;
  float* target;
};

// One declared resource input: the type the effect expects between two fields
// the host always sets to 0 and -1.
struct VANT_INPUTSLOT {
  int32_t reserved0;
  vantFUID type;
  int32_t reserved1;
};

// One parameter in the frame's evaluation order: its packed spline, or the
// binding it is evaluated through when it is no spline.
struct VANT_PLANNEDPARAMETER {
  vantParameterBinding* binding;  // null for a packed spline
  VANT_PACKEDSPLINE spline;
};

// What a frame reads of a planned parameter while it stays in its segment:
// the segment, and where the value goes. 48 bytes.
struct VANT_PLANNEDVALUE {
  VANT_SEGMENTCACHE segment;
  float* target;
};

// The parameters of many effects, one effect after another in the order the
// frame walk reaches them, with every spline's clips and points in one pack: a
// frame then reads them front to back however many effects the demo has. The
// values a frame reads lie apart from the rest, which it reads only when a time
// leaves the segment it was in.
struct VANT_PARAMETERPLAN {
  vantSplinePack pack;
  std::vector<VANT_PLANNEDVALUE> values;
  std::vector<VANT_PLANNEDPARAMETER> parameters;
  // Set when a container's parameters changed after it joined the plan: the
  // plan no longer describes it and must be made again.
  bool stale = false;

  // Appends one parameter.
  void Append(float* target, vantParameterBinding* binding, const vantParameterSimpleSpline* spline);
  // Writes the values at `time` of the `count` parameters from `first` into
  // their targets; true when any of them is animated at that time.
  inline bool Update(int first, int count, float time);
  // Has the processor fetch what Update(first, count, time) will read of the
  // parameters whose time has left their segment.
  inline void Prefetch(int first, int count, float time) const {
    const VANT_PLANNEDVALUE* v = values.data() + first;
    for (int i = 0; i < count; ++i, ++v)
      if (!v->segment.Holds(time)) pack.PrefetchStep(v->segment);
  }

private:
  // The value of parameter `i` through its spline or binding, refilling its
  // segment.
  float Evaluate(int i, float time, bool* active);
};

inline bool VANT_PARAMETERPLAN::Update(int first, int count, float time) {
  bool changed = false;
  VANT_PLANNEDVALUE* v = values.data() + first;
  for (int i = 0; i < count; ++i, ++v) {
    bool active = true;
    const float value = v->segment.Holds(time) || pack.StepOn(v->segment, time) ? v->segment.ValueAt(time)
                                                                                 : Evaluate(first + i, time, &active);
    if (v->target) *v->target = value;
    changed |= active;
  }
  return changed;
}

class vantEffectContainer : public IvantEffectInputManager {
public:
  vantEffectContainer();
  // Deletes every binding, then the effect, then the output resource. Bound
  // input resources are borrowed and stay.
  ~vantEffectContainer() override;
  vantEffectContainer(const vantEffectContainer&) = delete;
  vantEffectContainer& operator=(const vantEffectContainer&) = delete;

  // ---- IvantEffectInputManager, in slot order ----
  void AddResourceInput(const char16_t* name, vantFUID type) override;
  void AddParameterInput(const char16_t* name, float defaultValue, float* target) override;
  vantResource* GetInputResource(const char16_t* name) override;
  void SetOutputType(vantFUID type) override;

  // ---- Host side ----

  // Takes ownership of `effect` and records where it came from.
  void SetEffect(vantEffect* effect, const vantFUID& effectId, const kelString& name, bool alwaysRender);
  // Deletes every binding and empties the parameter slots.
  void ClearParameterSlots();
  // Empties the input slots.
  void ClearInputSlots();
  // Binds `resource` to the input `name` (untrimmed); a later binding replaces it.
  void BindInput(const kelString& name, vantResource* resource);
  // Fills the declared parameters from the `parameter` children of the effect's
  // element, then evaluates them at time 0. A parameter whose type is neither
  // "static" nor "simplespline" is skipped and keeps its default. Always true.
  bool LoadParameters(kelXMLNode effectElement);
  // Writes every parameter's value at `time` into its target; true when any of
  // them is animated at that time.
  bool UpdateParameters(float time);
  // (Re)makes the output resource through the loader registered under the output
  // type: from the element's first `output` child, or the loader's default when
  // `effectElement` is empty. False only when no such loader is registered.
  bool CreateOutput(kelDictionary<vantFUID, vantResourceLoader*>& loaders, vantRenderer* renderer,
                    kelXMLNode effectElement);
  // Appends the parameters to `plan` in slot order and evaluates them from it
  // from then on. A later change of the parameter slots (declaring, clearing or
  // loading them) goes back to the bindings. The plan must outlive its use.
  void AppendToPlan(VANT_PARAMETERPLAN* plan);
  // The latest end time of the bound parameters, compared unsigned (0 when none).
  uint32_t GetParameterEndTime() const;

  int GetParameterSlotCount() const { return parameterSlots.GetCount(); }
  int GetInputSlotCount() const { return inputSlots.GetCount(); }
  const kelDictionary<kelString, VANT_EFFECTSLOT>& GetParameterSlots() const { return parameterSlots; }
  const kelDictionary<kelString, VANT_INPUTSLOT>& GetInputSlots() const { return inputSlots; }
  vantEffect* GetEffect() const { return effect; }
  const vantFUID& GetOutputType() const { return outputType; }
  const vantFUID& GetEffectId() const { return effectId; }
  const kelString& GetName() const { return name; }
  bool GetAlwaysRender() const { return alwaysRender; }
  vantResource* GetOutput() const { return output; }

private:
  kelDictionary<kelString, VANT_EFFECTSLOT> parameterSlots;
  kelDictionary<kelString, VANT_INPUTSLOT> inputSlots;
  kelDictionary<kelString, vantResource*> inputResources;
  vantFUID outputType;
  vantEffect* effect;
  vantFUID effectId;
  kelString name;
  bool alwaysRender;
  vantResource* output;
  // Marks the plan stale and evaluates through the bindings from then on.
  void LeavePlan();
  VANT_PARAMETERPLAN* plan = nullptr;  // where the parameters are evaluated from, when set
  int planFirst = 0;
};
