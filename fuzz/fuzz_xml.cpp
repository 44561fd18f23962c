// The XML layer on arbitrary descriptions: parse, walk every node, read every
// attribute name the player knows in each typed way, append to the tree, and
// run the readers that work on the description alone (properties, rhythm,
// spline lanes, parameters).
#include <cstdint>
#include <string>
#include <vector>

#include "animation/vantParameterBinding.h"
#include "animation/vantRhythm.h"
#include "animation/vantSplineLane.h"
#include "engine/vantDemo.h"
#include "engine/vantDescriptionCheck.h"
#include "engine/vantWarnings.h"
#include "foundation/kelString.h"
#include "foundation/kelXMLNode.h"

namespace {

const char16_t* const kAttributes[] = {
    u"demoname", u"loadingpic", u"music", u"musicoffset", u"resolution", u"timestamp", u"bpm", u"signature",
    u"file", u"debug", u"loaderfuid", u"index", u"name", u"effectfuid", u"parameter", u"height", u"collapsed",
    u"type", u"id", u"x", u"y", u"resourceid", u"effectid", u"dynamicid", u"source", u"target", u"targetinput",
    u"color", u"depth", u"size", u"clearOnFrameStart", u"value", u"time", u"",
};

// Visits at most this many nodes: GetChildAt walks from the first child each
// time, so a wide document would otherwise cost quadratic time per input.
constexpr int kMaxVisits = 4000;

void Visit(kelXMLNode root) {
  std::vector<kelXMLNode> pending{root};
  int visits = 0;
  while (!pending.empty() && visits++ < kMaxVisits) {
    const kelXMLNode node = pending.back();
    pending.pop_back();
    (void)node.GetNodeName();
    (void)node.GetText();
    for (const char16_t* name : kAttributes) {
      (void)node.GetAttribute(name);
      int i = 7;
      node.GetAttributeInt(name, i);
      float f = 7.0f;
      node.GetAttributeFloat(name, f);
      char16_t buffer[64] = {};
      node.CopyAttribute(name, buffer, 64);
      if (buffer[63] != 0) __builtin_trap();  // always terminated within the buffer
      char16_t one[1] = {u'q'};
      node.CopyAttribute(name, one, 1);
    }
    (void)node.CountChildren(u"effect");
    (void)node.GetChild(u"parameter", 1);
    // Element children come in document order: their lines never go back.
    int line = 0;
    for (kelXMLNode c = node.GetFirstChildElement(); !c.IsEmpty(); c = c.GetNextSiblingElement()) {
      if (c.GetLine() < line || c.GetDepth() != node.GetDepth() + 1) __builtin_trap();
      line = c.GetLine();
    }
    for (int i = 0; i < 64; ++i) {
      const kelXMLNode child = node.GetChildAt(i);
      if (child.IsEmpty()) break;
      if (child.GetDepth() != node.GetDepth() + 1) __builtin_trap();
      pending.push_back(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  kelString text;
  text.FromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));

  pugi::xml_document* document = kelXMLNode::CreateDocument();
  KEL_XML_PARSE_RESULT parsed;
  if (!kelXMLNode::LoadText(document, text.GetText(), &parsed)) {
    // A failure's place lies inside the text: at most one line per unit, plus one.
    if (parsed.ok || parsed.line < 0 || parsed.column < 0 || parsed.line > text.GetLength() + 1) __builtin_trap();
  } else {
    const kelXMLNode root = kelXMLNode::GetRoot(document);
    Visit(root);
    const kelXMLNode demo = root.GetChild(u"demo");

    vantDemo owner;
    vantSetWarningsWritten(false);
    vantResetWarnings();
    vantCheckDescription(owner, root);  // against an archive without entries
    owner.ParseProperties(demo);
    vantRhythm rhythm;
    rhythm.ReadXML(demo);
    kelArray<VANT_SPLINELANE*> lanes;
    vantReadSplineLanes(demo, lanes);
    vantFreeSplineLanes(lanes);

    // Every parameter of the first effects, read as both kinds.
    for (int e = 0; e < 4; ++e) {
      const kelXMLNode effect = demo.GetChild(u"effect", e);
      if (effect.IsEmpty()) break;
      for (int p = 0; p < 8; ++p) {
        const kelXMLNode parameter = effect.GetChild(u"parameter", p);
        if (parameter.IsEmpty()) break;
        for (const char16_t* type : {u"static", u"simplespline"}) {
          vantParameterBinding binding(0.5f);
          binding.SetType(kelString(type));
          binding.ReadXML(parameter);
          (void)binding.GetValue(0.0f);
          (void)binding.GetValue(1234.5f);
          (void)binding.IsActive(100.0f);
          (void)binding.GetEndTime();
        }
      }
    }

    // Building on the parsed tree, as the save operations and load stages do.
    const kelXMLNode added = demo.AppendChild(u"rendertarget");
    added.AppendAttribute(u"size", u"demo");
    root.AppendChild(u"extra").AppendAttribute(u"id", text.GetText());
  }
  kelXMLNode::DeleteDocument(document);
  return 0;
}
