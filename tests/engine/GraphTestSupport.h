// Shared pieces of the effect, node-graph and frame tests: description builders,
// and a fixture that loads descriptions against the recorder test plugin and
// reads back its log of host calls with names for effects and resources.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "resources/RenderTarget.h"
#include "resources/vantEffectContainer.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/plugins/RecordingEffects.h"

inline std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "='" + value + "'";
}
inline std::string Attr(const char* name, int value) { return Attr(name, std::to_string(value)); }

// <effect index name effectfuid>children</effect>
inline std::string EffectXML(int index, const std::string& name, const std::string& fuid,
                             const std::string& children = "") {
  return "<effect" + Attr("index", index) + Attr("name", name) + Attr("effectfuid", fuid) + ">" + children +
         "</effect>";
}

// An `output` child asking the texture loader for a 64 x 64 target.
inline std::string TextureOutput(bool clearOnFrameStart, const std::string& extra = "") {
  return "<output" + extra + "><rendertarget color='a8r8g8b8' depth='d24x8' size='64x64' clearOnFrameStart='" +
         (clearOnFrameStart ? "true" : "false") + "'/></output>";
}

// A texture-loader `dynamic` element.
inline std::string TextureDynamic(int index, bool clearOnFrameStart) {
  return "<dynamic" + Attr("index", index) +
         " type='texture'><rendertarget color='a8r8g8b8' size='32x32' clearOnFrameStart='" +
         (clearOnFrameStart ? "true" : "false") + "'/></dynamic>";
}

// Parameter "p" as a linear spline from 1 to 2 over one clip [start, start + length).
inline std::string SplineP(int start, int length) {
  return "<parameter name='p' type='simplespline'><clip" + Attr("start", start) + Attr("length", length) +
         "><point time='0' value='1' interpolation='linear'/><point" + Attr("time", length) +
         " value='2'/></clip></parameter>";
}

// <node index type idAttribute=id/>; the id attribute follows the kind.
inline std::string NodeXML(int index, const std::string& type, int id = 0) {
  std::string idName = type == "resource" ? "resourceid" : type == "dynamic" ? "dynamicid" : "effectid";
  return "<node" + Attr("index", index) + Attr("type", type) + Attr(idName.c_str(), id) + " x='1' y='2'/>";
}

inline std::string LinkXML(int index, int source, int target, const std::string& input = "in") {
  return "<nodeconnection" + Attr("index", index) + Attr("source", source) + Attr("target", target) +
         Attr("targetinput", input) + "/>";
}

class GraphTest : public EngineTest {
protected:
  // Loads a description of the recorder plugin plus `body`.
  bool LoadGraph(const std::string& body) {
    const std::string xml = Demo(PluginElements({"recorder.so"}) + body);
    return LoadDemo(WriteArchive(xml, {{"recorder.so", "@plugin:recorder"}}));
  }

  // Starts over with a fresh demo and an empty error log.
  void Reset() {
    demo.reset(new vantDemo);
    g_ErrorLog = kelString();
    device->ClearCalls();
  }

  std::vector<RecordedCall>& Calls() {
    auto calls = reinterpret_cast<RecordedCallsFunc>(dlsym(demo->GetPlugins()[0].module, "RecordedCalls"));
    EXPECT_NE(calls, nullptr);
    return *calls();
  }

  vantEffectContainer* Container(int index) {
    const int at = demo->GetEffects().Find(index);
    return at < 0 ? nullptr : demo->GetEffects().ValueAt(at);
  }

  // "E<index>" of an effect object, "?" when it is none of the demo's.
  std::string EffectName(const void* effect) {
    auto& effects = demo->GetEffects();
    for (int i = 0; i < effects.GetCount(); ++i)
      if (effects.ValueAt(i)->GetEffect() == effect) return "E" + std::to_string(effects.KeyAt(i));
    return "?";
  }

  // "screen", "out<effect>", "dyn<index>", "res<index>", "none" or "?".
  std::string ResourceName(const void* resource) {
    if (!resource) return "none";
    if (resource == demo->GetOutputResource()) return "screen";
    auto& effects = demo->GetEffects();
    for (int i = 0; i < effects.GetCount(); ++i)
      if (effects.ValueAt(i)->GetOutput() == resource) return "out" + std::to_string(effects.KeyAt(i));
    auto& dynamics = demo->GetDynamics();
    for (int i = 0; i < dynamics.GetCount(); ++i)
      if (dynamics.ValueAt(i) == resource) return "dyn" + std::to_string(dynamics.KeyAt(i));
    auto& records = demo->GetResourceData();
    for (int i = 0; i < records.GetCount(); ++i)
      if (records.ValueAt(i).resource == resource) return "res" + std::to_string(records.KeyAt(i));
    return "?";
  }

  // The recorded effect calls whose op is in `ops`, as "E1.render" or, for calls
  // that carry a resource, "E1.destination:out1". Space-separated.
  std::string Trace(std::initializer_list<const char*> ops) {
    std::string trace;
    for (const RecordedCall& call : Calls()) {
      bool wanted = false;
      for (const char* op : ops) wanted = wanted || call.op == op;
      if (!wanted) continue;
      if (!trace.empty()) trace += ' ';
      trace += EffectName(call.effect) + "." + call.op;
      if (call.op == "destination" || call.op == "finalize") trace += ":" + ResourceName(call.object);
    }
    return trace;
  }

  // The surfaces cleared since the last ClearCalls, by name: "back", "dyn<index>",
  // "out<effect>" or "?".
  std::string Clears() {
    std::string names;
    for (const vantNullCall& call : device->GetCalls(VANT_CALL_CLEAR)) {
      if (!names.empty()) names += ' ';
      names += SurfaceName(call.object);
    }
    return names;
  }

  std::string SurfaceName(const void* surface) {
    if (surface == renderer->GetBackBufferTarget()->colorSurface) return "back";
    auto colorOf = [](vantResource* resource) -> const void* {
      RenderTarget* target = dynamic_cast<RenderTarget*>(resource);
      if (!target || !target->renderTarget) return nullptr;
      return static_cast<vantRenderTarget2D*>(target->renderTarget)->colorSurface;
    };
    auto& dynamics = demo->GetDynamics();
    for (int i = 0; i < dynamics.GetCount(); ++i)
      if (colorOf(dynamics.ValueAt(i)) == surface) return "dyn" + std::to_string(dynamics.KeyAt(i));
    auto& effects = demo->GetEffects();
    for (int i = 0; i < effects.GetCount(); ++i)
      if (colorOf(effects.ValueAt(i)->GetOutput()) == surface) return "out" + std::to_string(effects.KeyAt(i));
    return "?";
  }
};
