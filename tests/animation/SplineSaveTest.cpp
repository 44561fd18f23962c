// Writing spline edits back into a description: the bytes that change are the
// edited attributes and elements and nothing else, whatever the file's
// comments, indentation, quotes, line ends and entities; and the written file
// reads back as the curves that were shown.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "animation/vantParameterSimpleSpline.h"
#include "animation/vantSplineEdit.h"
#include "animation/vantSplineSave.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"

namespace {

// A description's spline parameter `p` of effect 0, read as the player reads it.
class Loaded {
public:
  // Sets up the whole chain in the order it depends on: parse the text, find the parameter
  // element, read the spline from it, then hand the spline to the editor. The document is parsed
  // from UTF-16, while vantPatchSplineEdits later takes the file's UTF-8 bytes.
  explicit Loaded(const std::string& text) : document(kelXMLNode::CreateDocument()) {
    const std::u16string wide = kelUTF8ToUTF16(text.c_str());
    EXPECT_TRUE(kelXMLNode::LoadText(document, wide.c_str()));
    const kelXMLNode effect = kelXMLNode::GetRoot(document).GetChild(u"demo").GetChild(u"effect");
    // Looks at every parameter by name because p need not come first: in the text with every
    // element kind, q stands before it. Should two share the name, the last one wins.
    for (int i = 0; i < effect.CountChildren(u"parameter"); ++i) {
      const kelXMLNode p = effect.GetChild(u"parameter", i);
      if (p.GetAttribute(u"name") == kelString(u"p")) element = p;
    }
    spline.ReadXML(element);
    // The editor gets the address of the member, so its edits show in `spline` at once, and a
    // Loaded has to stay where it was built. This is the only track, which the cases address as 0.
    editor.AddTrack(0, "e", "p", &spline, true);
  }
  ~Loaded() { kelXMLNode::DeleteDocument(document); }

  pugi::xml_document* document;
  kelXMLNode element;
  vantParameterSimpleSpline spline;
  vantSplineEditor editor;
};

std::string Wrap(const std::string& parameter) {
  // The closing effect tag follows directly, so `parameter` has to end with its own line feed. Its
  // lines bring their own indentation too.
  return "<demo>\n  <effect index=\"0\" name=\"e\" effectfuid=\"x\">\n" + parameter + "  </effect>\n</demo>\n";
}

struct SaveCase {
  const char* name;
  std::string text;
  // Makes the edits on a freshly loaded editor; `expected` is then the complete text of the file,
  // not just the changed part.
  std::function<void(vantSplineEditor&)> edit;
  std::string expected;
};

void ExpectSameCurves(vantParameterSimpleSpline& a, vantParameterSimpleSpline& b) {
  // The range starts before the earliest clip and runs past the latest end in the cases (100 +
  // 2000 = 2100), so the inactive stretches on both sides are compared as well.
  for (int t = -100; t <= 3000; t += 5) {
    bool activeA, activeB;
    const float va = a.Evaluate(static_cast<float>(t), &activeA);
    const float vb = b.Evaluate(static_cast<float>(t), &activeB);
    // Exact equality, not a tolerance: a written number has to read back as the very same float.
    ASSERT_EQ(va, vb) << "at " << t;
    ASSERT_EQ(activeA, activeB) << "at " << t;
  }
}

TEST(SplineSave, OnlyTheEditedBytesChange) {
  const std::string everyKind =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- a demo with one of each element -->\n"
      "<demo>\n"
      "  <properties demoname=\"A &amp; B\" music=\"m.ogg\" resolution=\"640x360\"/>\n"
      "  <rhythm timestamp=\"0\" bpm=\"120\" signature=\"4/4\"/>\n"
      "  <manualBeat timestamp=\"500\"/>\n"
      "  <plugin file=\"plugins/x.so\" debug=\"\"/>\n"
      "  <resource loaderfuid=\"texture\" index=\"0\" file=\"a.png\"><metadata>logo &lt;3</metadata></resource>\n"
      "\n"
      "  <effect index=\"0\" name=\"e\" effectfuid=\"x\">\n"
      "    <parameter name=\"q\" type=\"static\"><static value=\"1\"/></parameter>\n"
      "    <parameter name=\"p\" type=\"simplespline\" rangemin=\"0\" rangemax=\"10\">\n"
      "      <clip start=\"0\" length=\"2000\">\n"
      "        <point time=\"0\" value=\"1\" interpolation=\"linear\"/>\n"
      "        <point time=\"1000\" value=\"3\" interpolation=\"smooth\"/>\n"
      "      </clip>\n"
      "    </parameter>\n"
      "    <input name=\"tex\" resourceid=\"0\"/>\n"
      "    <output><rendertarget color=\"a8r8g8b8\" size=\"demo\"/></output>\n"
      "  </effect>\n"
      "  <splineOrder><group name=\"G\" collapsed=\"true\" height=\"20\"><effect index=\"0\" parameter=\"p\" "
      "height=\"40\"/></group></splineOrder>\n"
      "  <dynamic index=\"0\" type=\"texture\"><rendertarget color=\"a8r8g8b8\" size=\"demo\"/></dynamic>\n"
      "  <node index=\"1\" type=\"effect\" x=\"0\" y=\"0\" effectid=\"0\"/>\n"
      "  <node index=\"2\" type=\"output\" x=\"0\" y=\"0\"/>\n"
      "  <connection source=\"1\" target=\"2\"/>\n"
      "</demo>\n";
  std::string everyKindEdited = everyKind;
  // The 9 characters are value="3" with its quotes. That text occurs once, in the key at time
  // 1000, which the half-unit nudge takes from 3 to 3.5.
  everyKindEdited.replace(everyKindEdited.find("value=\"3\""), 9, "value=\"3.5\"");

  const std::string crlf =
      "<demo>\r\n\t<effect index=\"0\">\r\n\t\t<parameter name=\"p\" type=\"simplespline\">\r\n"
      "\t\t\t<clip start=\"0\" length=\"2000\">\r\n"
      "\t\t\t\t<point time=\"0\" value=\"0\" interpolation=\"linear\"/>\r\n"
      "\t\t\t\t<point time=\"1000\" value=\"10\" interpolation=\"linear\"/>\r\n"
      "\t\t\t</clip>\r\n\t\t</parameter>\r\n\t</effect>\r\n</demo>\r\n";
  std::string crlfInserted = crlf;
  // The search text includes the four tabs, so the new line goes in front of the next point's
  // indentation and brings its own CR LF. Its value is 5 because time 500 lies halfway along the
  // linear segment from 0 to 10.
  crlfInserted.insert(crlf.find("\t\t\t\t<point time=\"1000\""),
                      "\t\t\t\t<point time=\"500\" value=\"5\" interpolation=\"linear\"/>\r\n");

  // Point times in the file are relative to their clip. In the clip that grows to the front, a key
  // at 900 pulls the start from 1000 to 900 and the length from 1000 to 1100, so the end stays at
  // 2000. The old points move from 0 and 500 to 100 and 600 to keep their place in the demo. A
  // spline without clips gets one starting at the key, here 250 with length 1000, and the point's
  // time is 0.
  const SaveCase cases[] = {
      {"one value, among every element kind", everyKind,
       [](vantSplineEditor& e) {
         // The last number of a selection counts keys from 0, so this is the point at time 1000.
         e.Select({{0, 0, 1}});
         e.NudgeSelected(0.5f);
       },
       everyKindEdited},
      {"a key inserted in CR LF text with tabs", crlf, [](vantSplineEditor& e) { e.Insert(0, 500); }, crlfInserted},
      {"odd indentation, single quotes, comments and entities stay",
       Wrap("   <parameter name='p'   type='simplespline'>\n"
            "<!-- keys -->\n"
            " <clip start='1&#48;0' length='2000'>\n"
            "          <point time='0'  value='2' interpolation='hold' />   <!-- first -->\n"
            "   <point\n      time='500' value='4'/>\n"
            " </clip></parameter>\n"),
       [](vantSplineEditor& e) {
         // This point has no interpolation attribute, so one has to be added after its last
         // attribute; the line break inside the tag stays.
         e.Select({{0, 0, 1}});
         e.SetSelectedInterpolation(VANT_INTERPOLATION_FAST);
         // Selecting replaces the earlier selection. If key 1 were still selected, the nudge would
         // also raise its value of 4, which the expected text leaves alone. The clip's start reads
         // as 100 through its character entity and is not rewritten.
         e.Select({{0, 0, 0}});
         e.NudgeSelected(1.0f);
       },
       Wrap("   <parameter name='p'   type='simplespline'>\n"
            "<!-- keys -->\n"
            " <clip start='1&#48;0' length='2000'>\n"
            "          <point time='0'  value='3' interpolation='hold' />   <!-- first -->\n"
            "   <point\n      time='500' value='4' interpolation='fast'/>\n"
            " </clip></parameter>\n")},
      {"a deleted key's line goes, and the next point keeps what it read from it",
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"0\" length=\"2000\">\n"
            "        <point time=\"0\" value=\"1\" interpolation=\"linear\"/>\n"
            "        <point time=\"500\" value=\"7\" interpolation=\"smooth\"/>\n"
            "        <point time=\"900\"/>\n"
            "      </clip>\n"
            "    </parameter>\n"),
       [](vantSplineEditor& e) {
         // The point at 900 has no value or interpolation of its own and takes 7 and smooth from
         // the point before it. With that one gone it would take 1 and linear, so both attributes
         // must be written out.
         e.Select({{0, 0, 1}});
         e.DeleteSelected();
       },
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"0\" length=\"2000\">\n"
            "        <point time=\"0\" value=\"1\" interpolation=\"linear\"/>\n"
            "        <point time=\"900\" value=\"7\" interpolation=\"smooth\"/>\n"
            "      </clip>\n"
            "    </parameter>\n")},
      {"a clip grown to the front moves its start and its points' times",
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"1000\" length=\"1000\">\n"
            "        <point time=\"0\" value=\"1\" interpolation=\"linear\"/>\n"
            "        <point time=\"500\" value=\"2\" interpolation=\"hold\"/>\n"
            "      </clip>\n"
            "    </parameter>\n"),
       [](vantSplineEditor& e) { e.Insert(0, 900); },
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"900\" length=\"1100\">\n"
            "        <point time=\"0\" value=\"1\" interpolation=\"linear\"/>\n"
            "        <point time=\"100\" value=\"1\" interpolation=\"linear\"/>\n"
            "        <point time=\"600\" value=\"2\" interpolation=\"hold\"/>\n"
            "      </clip>\n"
            "    </parameter>\n")},
      {"a key in a clip without points, and a clip for a spline without any",
       Wrap("    <parameter name=\"p\" type=\"simplespline\"/>\n"), [](vantSplineEditor& e) { e.Insert(0, 250); },
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"250\" length=\"1000\">\n"
            "        <point time=\"0\" value=\"0\" interpolation=\"linear\"/>\n"
            "      </clip>\n"
            "    </parameter>\n")},
      {"a self-closing clip opens for its first key",
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"0\" length=\"100\" />\n"
            "    </parameter>\n"),
       [](vantSplineEditor& e) { e.Insert(0, 40); },
       Wrap("    <parameter name=\"p\" type=\"simplespline\">\n"
            "      <clip start=\"0\" length=\"100\" >\n"
            "        <point time=\"40\" value=\"0\" interpolation=\"linear\"/>\n"
            "      </clip>\n"
            "    </parameter>\n")},
      {"values that %g cannot hold are written in full",
       Wrap("    <parameter name=\"p\" type=\"simplespline\"><clip><point time=\"0\" "
            "value=\"1\"/></clip></parameter>\n"),
       [](vantSplineEditor& e) {
         e.Select({{0, 0, 0}});
         // The nearest float is about 1.00000012. Six significant digits would print it as 1, the
         // old value, and the edit would be lost; nine digits are enough for any float.
         e.SetSelectedValue(1.0000001f);
       },
       Wrap("    <parameter name=\"p\" type=\"simplespline\"><clip><point time=\"0\" value=\"1.00000012\"/></clip>"
            "</parameter>\n")},
      {"an edit taken back writes nothing", everyKind,
       [](vantSplineEditor& e) {
         // Undo leaves no difference to write, so the patch has to return its input byte for byte,
         // including the byte order mark and the comments.
         e.Insert(0, 700);
         e.Undo();
       },
       everyKind},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document, spline and editor for each case, so no edits or undo steps carry over.
    Loaded loaded(c.text);
    c.edit(loaded.editor);
    std::string patched, error;
    ASSERT_TRUE(vantPatchSplineEdits(c.text, loaded.editor, {}, &patched, &error)) << error;
    EXPECT_EQ(patched, c.expected);
    // The file written reads back as what the player shows.
    Loaded again(patched);
    // Compares the spline edited in memory with the one parsed from the patched text. This catches
    // a wrong `expected` text as well: bytes can match it and still describe another curve.
    ExpectSameCurves(loaded.spline, again.spline);
  }
}

TEST(SplineSave, SecondSaveAfterUndoPatchesTheElementsTheFirstWrote) {
  const std::string text = Wrap(
      "    <parameter name=\"p\" type=\"simplespline\">\n"
      "      <clip start=\"0\" length=\"2000\">\n"
      "        <point time=\"0\" value=\"0\" interpolation=\"linear\"/>\n"
      "        <point time=\"1000\" value=\"10\" interpolation=\"linear\"/>\n"
      "      </clip>\n"
      "    </parameter>\n");
  Loaded loaded(text);
  loaded.editor.Insert(0, 500);
  // The insertion at 500 has moved the key at 1000 from place 1 to place 2. Deleting it leaves the
  // points at 0 and 500 in the first file.
  loaded.editor.Select({{0, 0, 2}});
  loaded.editor.DeleteSelected();
  std::string first, second, error;
  ASSERT_TRUE(vantPatchSplineEdits(text, loaded.editor, {}, &first, &error)) << error;
  // From here on the editor's baseline is the text in `first`, so the next patch must be made
  // against that and no longer against `text`.
  loaded.editor.MarkSaved({0});
  // Both steps taken back: the file goes back to the bytes it had.
  loaded.editor.Undo();
  // Steps come back in reverse order: the first undo restores the key at 1000, this one removes
  // the key at 500.
  loaded.editor.Undo();
  // The patch has to take out a point that only the first save wrote and put back one that it
  // removed, with the same indentation and attribute order, to arrive at the original bytes.
  ASSERT_TRUE(vantPatchSplineEdits(first, loaded.editor, {}, &second, &error)) << error;
  EXPECT_EQ(second, text);
}

TEST(SplineSave, RefusesADescriptionThatNoLongerMatches) {
  const std::string text = Wrap(
      "    <parameter name=\"p\" type=\"simplespline\"><clip><point time=\"0\" value=\"1\"/></clip></parameter>\n");
  Loaded loaded(text);
  loaded.editor.Select({{0, 0, 0}});
  // Gives the editor a pending change, the value going from 1 to 2; without one there would be
  // nothing to place in the other texts.
  loaded.editor.NudgeSelected(1.0f);
  // Each text lacks something the edit needs: the clip, the point, a parameter called p, and in
  // the last one the closing tags, so that it is not well-formed XML.
  const std::string others[] = {
      Wrap("    <parameter name=\"p\" type=\"simplespline\"></parameter>\n"),
      Wrap("    <parameter name=\"p\" type=\"simplespline\"><clip/></parameter>\n"),
      Wrap("    <parameter name=\"r\" type=\"simplespline\"><clip/></parameter>\n"),
      "<demo><effect index='0'><parameter name='p' type='simplespline'><clip></demo>",
  };
  for (const std::string& other : others) {
    std::string patched, error;
    EXPECT_FALSE(vantPatchSplineEdits(other, loaded.editor, {}, &patched, &error)) << other;
    // A refusal must come with a reason for the caller to show.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
