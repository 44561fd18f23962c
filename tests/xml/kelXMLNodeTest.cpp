/*
 * Tests reading, building and walking XML through kelXMLNode, a handle to a node of a pugixml
 * document that the test creates and deletes itself. The usual path is LoadText into the document,
 * GetRoot, then GetChild down to the element in question. Loading again replaces the content, so
 * handles have to be fetched anew afterwards. The fixture tests cover single calls and their edge
 * cases; the XMLNodeChildren tests manage their own document and cover lookup order, sibling
 * walks, line numbers and parse errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/kelXMLNode.h"

namespace {

// Copies by length into a standard string, which the test macros can compare with a u"" literal.
std::u16string Str(const kelString& s) { return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength())); }

// Gives each test a fresh document, which TearDown deletes together with its nodes.
class XMLNode : public ::testing::Test {
protected:
  void SetUp() override { document = kelXMLNode::CreateDocument(); }
  void TearDown() override { kelXMLNode::DeleteDocument(document); }

  // Parses `text` and returns its top-level element `demo`.
  kelXMLNode Load(const char16_t* text) {
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed parse the
    // test goes on and reports further failures.
    EXPECT_TRUE(kelXMLNode::LoadText(document, text));
    return kelXMLNode::GetRoot(document).GetChild(u"demo");
  }

  pugi::xml_document* document = nullptr;
};

TEST_F(XMLNode, IntegerAttributes) {
  // The result tells only whether the attribute exists, not whether it held a number: f is empty
  // and b is text, yet both are found and leave the value alone. Parsing stops at the first
  // character that does not fit, so 12abc gives 12 and 0x10 gives 0.
  const kelXMLNode demo = Load(
      u"<demo a=' 12abc' b='abc' c='-5' d='1234567890123456789012345' e='   -12345678901234567' f='' g='0x10'/>");
  struct Case {
    const char16_t* name;
    bool found;
    int value;
  } cases[] = {
      {u"a", true, 12},
      {u"b", true, 77},  // not a number: the default stays
      {u"c", true, -5},
      {u"d", true, 2147483647},   // too large for an int: saturates
      {u"e", true, -2147483647 - 1},
      {u"f", true, 77},
      {u"g", true, 0},
      {u"absent", false, 77},
      {u"A", false, 77},  // names are case-sensitive
  };
  for (const Case& c : cases) {
    // 77 occurs in none of the attributes, so seeing it afterwards proves that the call wrote
    // nothing.
    int value = 77;
    EXPECT_EQ(demo.GetAttributeInt(c.name, value), c.found) << std::string(c.name, c.name + 1);
    EXPECT_EQ(value, c.value) << std::string(c.name, c.name + 1);
  }
  // Only the first 19 characters count: "   -000000000000042" of "   -0000000000000427".
  const kelXMLNode cut = Load(u"<demo v='   -0000000000000427'/>");
  int value = 0;
  EXPECT_TRUE(cut.GetAttributeInt(u"v", value));
  EXPECT_EQ(value, -42);
}

TEST_F(XMLNode, FloatAttributes) {
  // The expected values have exact binary forms, so they can be compared with ==. The surplus in e
  // lies far below float precision and rounds to 1.
  const kelXMLNode demo = Load(u"<demo a='1.5' b='-2e3' c=' .25x' d='pi' e='1.00000000000000000009'/>");
  struct Case {
    const char16_t* name;
    bool found;
    float value;
  } cases[] = {{u"a", true, 1.5f}, {u"b", true, -2000.0f}, {u"c", true, 0.25f},
               {u"d", true, 9.0f},  {u"e", true, 1.0f},     {u"none", false, 9.0f}};
  for (const Case& c : cases) {
    float value = 9.0f;
    EXPECT_EQ(demo.GetAttributeFloat(c.name, value), c.found);
    EXPECT_EQ(value, c.value) << std::string(c.name, c.name + 1);
  }
}

TEST_F(XMLNode, ChildrenByNameAndIndex) {
  // An index counts only children of the given name: x number 1 is the third child here. Names are
  // case-sensitive, so X is counted apart.
  const kelXMLNode demo = Load(u"<demo><x n='0'/><y/><x n='1'/><X/><x n='2'/></demo>");
  EXPECT_EQ(demo.CountChildren(u"x"), 3);
  EXPECT_EQ(demo.CountChildren(u"X"), 1);
  EXPECT_EQ(demo.CountChildren(u"z"), 0);
  for (int i = 0; i < 3; ++i) {
    // Reset in each pass, so a missing child leaves -1 instead of the number of the pass before.
    int n = -1;
    demo.GetChild(u"x", i).GetAttributeInt(u"n", n);
    EXPECT_EQ(n, i);
  }
  // An index past the end or below zero gives an empty handle.
  EXPECT_TRUE(demo.GetChild(u"x", 3).IsEmpty());
  EXPECT_TRUE(demo.GetChild(u"x", -1).IsEmpty());
  EXPECT_EQ(Str(demo.GetChild(u"x").GetAttribute(u"n")), u"0");
  EXPECT_TRUE(demo.GetChild(u"z").IsEmpty());
  // The root is the document itself at depth 0, which puts the top-level element at 1.
  EXPECT_EQ(kelXMLNode::GetRoot(document).GetDepth(), 0);
  EXPECT_EQ(demo.GetDepth(), 1);
  EXPECT_EQ(demo.GetChild(u"x", 2).GetDepth(), 2);
  EXPECT_EQ(demo.GetChildAt(1).GetDepth(), 2);
  EXPECT_EQ(demo.GetDocument(), document);
}

TEST_F(XMLNode, TextNodesAndGetText) {
  // Text nodes take up positions of their own: first is 0, b is 1, second is 2, c is 3 and d is 4,
  // so position 5 is past the end.
  const kelXMLNode demo = Load(u"<demo>first<b>inner</b>second<c><![CDATA[<raw>]]></c><d/></demo>");
  const kelXMLNode text = demo.GetChildAt(0);
  ASSERT_FALSE(text.IsEmpty());
  EXPECT_EQ(Str(text.GetNodeName()), u"");
  EXPECT_EQ(Str(text.GetText()), u"first");
  EXPECT_EQ(Str(demo.GetChildAt(1).GetNodeName()), u"b");
  EXPECT_TRUE(demo.GetChildAt(5).IsEmpty());
  EXPECT_EQ(Str(demo.GetText()), u"first");  // only the first text part
  // A CDATA section counts as text, and its content is not parsed as markup.
  EXPECT_EQ(Str(demo.GetChild(u"c").GetText()), u"<raw>");
  EXPECT_EQ(Str(demo.GetChild(u"d").GetText()), u"");
  EXPECT_EQ(Str(demo.GetNodeName()), u"demo");
}

TEST_F(XMLNode, AttributeValues) {
  const kelXMLNode demo = Load(
      u"<demo empty='' name='caf\u00e9 &amp; \U0001F600' tabbed='a\tb' id='1' id='2'/>");
  // pugixml rejects duplicate attributes only with a special option; the first one wins.
  EXPECT_EQ(Str(demo.GetAttribute(u"absent")), u"");
  // An empty attribute reads the same as an absent one here; GetAttributeInt can tell them apart
  // by its result.
  EXPECT_EQ(Str(demo.GetAttribute(u"empty")), u"");
  EXPECT_EQ(Str(demo.GetAttribute(u"name")), u"caf\u00e9 & \U0001F600");
  // A literal tab in an attribute value is normalized to a space while parsing.
  EXPECT_EQ(Str(demo.GetAttribute(u"tabbed")), u"a b");
  EXPECT_EQ(Str(demo.GetAttribute(u"id")), u"1");
}

TEST_F(XMLNode, CopyAttributeCutsToTheBuffer) {
  const std::u16string longValue(100, u'v');
  const std::u16string text = u"<demo fuid='" + longValue + u"' short='abc'/>";
  const kelXMLNode demo = Load(text.c_str());
  // One unit longer than the size passed below, so the last one shows whether the copy runs past
  // its limit.
  char16_t buffer[65];
  for (char16_t& u : buffer) u = u'#';
  demo.CopyAttribute(u"fuid", buffer, 64);
  // A size of 64 includes the terminator: 63 units of the value fit and the rest is cut.
  EXPECT_EQ(std::u16string(buffer), std::u16string(63, u'v'));
  EXPECT_EQ(buffer[64], u'#');
  demo.CopyAttribute(u"short", buffer, 64);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  demo.CopyAttribute(u"absent", buffer, 64);
  // An absent attribute leaves the buffer as it was, with the value of the copy before.
  EXPECT_EQ(std::u16string(buffer), u"abc");
  demo.CopyAttribute(u"short", buffer, 0);  // no room at all: untouched
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST_F(XMLNode, EmptyHandleBehavesAsABareNode) {
  // A default-constructed handle refers to no node. Reads through it give empty results, outputs
  // keep their preset values, and appends do nothing, so chained lookups need no check at each
  // step.
  const kelXMLNode empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.GetChild(u"x").IsEmpty());
  EXPECT_TRUE(empty.GetChild(u"x", 0).IsEmpty());
  EXPECT_TRUE(empty.GetChildAt(0).IsEmpty());
  EXPECT_EQ(empty.CountChildren(u"x"), 0);
  EXPECT_EQ(empty.GetNodeName().GetLength(), 0);
  EXPECT_EQ(empty.GetText().GetLength(), 0);
  EXPECT_EQ(empty.GetAttribute(u"x").GetLength(), 0);
  int i = 5;
  float f = 5;
  EXPECT_FALSE(empty.GetAttributeInt(u"x", i));
  EXPECT_FALSE(empty.GetAttributeFloat(u"x", f));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(f, 5);
  char16_t buffer[4] = u"abc";
  empty.CopyAttribute(u"x", buffer, 4);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_TRUE(empty.AppendChild(u"x").IsEmpty());
  empty.AppendAttribute(u"x", u"y");
  EXPECT_TRUE(kelXMLNode::GetRoot(nullptr).IsEmpty());
}

TEST_F(XMLNode, BuildingNodes) {
  const kelXMLNode root = kelXMLNode::GetRoot(document);
  // The handles are const, yet appending through them changes the document, since they only refer
  // to its nodes.
  const kelXMLNode texture = root.AppendChild(u"texture");
  ASSERT_FALSE(texture.IsEmpty());
  EXPECT_EQ(texture.GetDepth(), 1);
  texture.AppendAttribute(u"size", u"256x256");
  texture.AppendAttribute(u"size", u"1x1");  // not replaced: readers see the first
  texture.AppendAttribute(u"name", u"\u00e9");
  EXPECT_EQ(Str(texture.GetAttribute(u"size")), u"256x256");
  EXPECT_EQ(Str(texture.GetAttribute(u"name")), u"\u00e9");
  const kelXMLNode param = texture.AppendChild(u"parameter");
  EXPECT_EQ(param.GetDepth(), 2);
  // Looked up again from the root to show that the new nodes are in the document and not just in
  // the returned handles.
  EXPECT_EQ(root.GetChild(u"texture").CountChildren(u"parameter"), 1);
  // Text nodes carry neither children nor attributes.
  const kelXMLNode demo = Load(u"<demo>t</demo>");
  const kelXMLNode text = demo.GetChildAt(0);
  // A refused append gives an empty handle, while AppendAttribute returns nothing, so its refusal
  // shows only when the attribute is read back.
  EXPECT_TRUE(text.AppendChild(u"x").IsEmpty());
  text.AppendAttribute(u"x", u"y");
  EXPECT_EQ(Str(text.GetAttribute(u"x")), u"");
}

TEST_F(XMLNode, ParsingRules) {
  // A leading byte-order mark parses as if it were absent.
  EXPECT_EQ(Str(Load(u"\uFEFF<demo a='1'/>").GetAttribute(u"a")), u"1");
  // Comments, processing instructions, declarations and white-space-only text make no nodes.
  const kelXMLNode demo = Load(
      u"<?xml version='1.0'?><!DOCTYPE demo><demo>\n  <!-- c --><?pi x?>\n  <e/>  </demo>");
  // With all the rest dropped, e is both the first and the only child.
  EXPECT_EQ(Str(demo.GetChildAt(0).GetNodeName()), u"e");
  EXPECT_TRUE(demo.GetChildAt(1).IsEmpty());
  // CR LF in the text becomes a single LF.
  EXPECT_EQ(Str(Load(u"<demo>a\r\nb</demo>").GetText()), u"a\nb");
  // No text at all, an element left open, a mismatched end tag, and text without any element.
  struct Bad {
    const char16_t* text;
  } bad[] = {{u""}, {u"<demo>"}, {u"<demo></demx>"}, {u"just text"}};
  for (const Bad& b : bad) EXPECT_FALSE(kelXMLNode::LoadText(document, b.text)) << std::string(b.text, b.text + 2);
  EXPECT_FALSE(kelXMLNode::LoadText(document, nullptr));
  // A reload replaces everything.
  ASSERT_TRUE(kelXMLNode::LoadText(document, u"<other/>"));
  EXPECT_TRUE(kelXMLNode::GetRoot(document).GetChild(u"demo").IsEmpty());
}

}  // namespace

// Children looked up by index in any order (forwards, backwards, skipping,
// under two parents in turn, and again after the document changed) come back
// the same as a fresh walk would give them.
TEST(XMLNodeChildren, IndexedInAnyOrder) {
  pugi::xml_document* document = kelXMLNode::CreateDocument();
  ASSERT_TRUE(kelXMLNode::LoadText(
      document, u"<demo><a i='0'/><b/><a i='1'/>text<a i='2'/><g><a i='g0'/><a i='g1'/></g><a i='3'/></demo>"));
  const kelXMLNode demo = kelXMLNode::GetRoot(document).GetChild(u"demo");
  // Its children are also named a, so a lookup in demo that descended into g would count them by
  // mistake.
  const kelXMLNode group = demo.GetChild(u"g");
  auto id = [](const kelXMLNode& n) { return n.GetAttribute(u"i"); };
  // Steps forwards, repeats 3, goes back, skips, asks for 4, which is past the end, and then for 3
  // again to show that a miss does no harm.
  const int order[] = {0, 1, 2, 3, 3, 1, 0, 2, 4, 3};
  for (int i : order) {
    if (i < 4)
      EXPECT_EQ(id(demo.GetChild(u"a", i)), kelString(std::u16string(1, u'0' + i).c_str())) << i;
    else
      EXPECT_TRUE(demo.GetChild(u"a", i).IsEmpty());
    // A lookup under the second parent follows each one under the first, so a position remembered
    // for the wrong parent would show up.
    EXPECT_EQ(id(group.GetChild(u"a", i % 2)), kelString(i % 2 ? u"g1" : u"g0"));
  }
  // GetChildAt counts nodes of every kind: a, b, a, text, a, g, a.
  EXPECT_EQ(demo.GetChildAt(3).GetText(), kelString(u"text"));
  EXPECT_EQ(demo.GetChildAt(1).GetNodeName(), kelString(u"b"));
  EXPECT_EQ(id(demo.GetChildAt(4)), kelString(u"2"));
  // A reload forgets every remembered position.
  ASSERT_TRUE(kelXMLNode::LoadText(document, u"<demo><a i='x'/><a i='y'/></demo>"));
  // Fetched anew, because demo and group refer to nodes that the reload removed.
  const kelXMLNode reloaded = kelXMLNode::GetRoot(document).GetChild(u"demo");
  // Asks for the later child first, so the lookup starts in the middle of a new document.
  EXPECT_EQ(id(reloaded.GetChild(u"a", 1)), kelString(u"y"));
  EXPECT_EQ(id(reloaded.GetChild(u"a", 0)), kelString(u"x"));
  kelXMLNode::DeleteDocument(document);
}

// Sibling walks visit the same elements, in the same order and at the same
// depth, as indexed lookups, at any nesting, and skip text and other names.
TEST(XMLNodeChildren, SiblingWalks) {
  pugi::xml_document* document = kelXMLNode::CreateDocument();
  ASSERT_TRUE(kelXMLNode::LoadText(
      document, u"<demo><a i='0'/>t<b i='b'/><!--c--><a i='1'><a i='n'/></a><g><a i='g'/></g><a i='2'/></demo>"));
  const kelXMLNode demo = kelXMLNode::GetRoot(document).GetChild(u"demo");
  std::u16string named, any;
  // An empty handle ends the walk, both after the last match and when there is no match at all.
  for (kelXMLNode a = demo.GetFirstChild(u"a"); !a.IsEmpty(); a = a.GetNextSibling(u"a")) {
    EXPECT_EQ(a.GetDepth(), 2);
    named += Str(a.GetAttribute(u"i"));
  }
  for (kelXMLNode e = demo.GetFirstChildElement(); !e.IsEmpty(); e = e.GetNextSiblingElement()) any += Str(e.GetNodeName());
  // The a elements inside the second a and inside g are missing here, since a walk stays among
  // siblings.
  EXPECT_EQ(named, u"012");
  // The names run together: a, b, a, g, a, without the text t and the comment.
  EXPECT_EQ(any, u"abaga");
  EXPECT_EQ(Str(demo.GetChild(u"g").GetFirstChild(u"a").GetAttribute(u"i")), u"g");
  EXPECT_TRUE(demo.GetFirstChild(u"missing").IsEmpty());
  // Walking on from an empty handle gives an empty one again.
  EXPECT_TRUE(kelXMLNode().GetNextSibling(u"a").IsEmpty());
  EXPECT_TRUE(kelXMLNode().GetFirstChildElement().IsEmpty());
  kelArray<kelString> names;
  demo.GetChild(u"b").GetAttributeNames(names);
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(Str(names[0]), u"i");
  kelXMLNode::DeleteDocument(document);
}

// Lines count LF, CR LF and lone CR as one line end each, after a byte-order
// mark and multi-byte text; appended nodes have no line.
TEST(XMLNodeChildren, LinesOfNodes) {
  pugi::xml_document* document = kelXMLNode::CreateDocument();
  ASSERT_TRUE(kelXMLNode::LoadText(document, u"\uFEFF<demo>\n<a/>\r\n<b t='\u00e9\u4e2d'/>\r<c/>\n\n  <d\n/></demo>"));
  const kelXMLNode demo = kelXMLNode::GetRoot(document).GetChild(u"demo");
  EXPECT_EQ(demo.GetLine(), 1);
  const struct {
    const char16_t* name;
    int line;
  } cases[] = {{u"a", 2}, {u"b", 3}, {u"c", 4}, {u"d", 6}};
  for (const auto& c : cases) EXPECT_EQ(demo.GetChild(c.name).GetLine(), c.line) << c.line;
  // 0 stands for no line, as real lines start at 1; the empty handle and the root give it too.
  EXPECT_EQ(demo.AppendChild(u"new").GetLine(), 0);
  EXPECT_EQ(kelXMLNode().GetLine(), 0);
  EXPECT_EQ(kelXMLNode::GetRoot(document).GetLine(), 0);
  kelXMLNode::DeleteDocument(document);
}

// A failed parse says why and where; a good one says ok. The old form still works.
TEST(XMLNodeChildren, ParseResult) {
  pugi::xml_document* document = kelXMLNode::CreateDocument();
  // Columns start at 1 and count characters. In the first text column 8 is the b of the wrong end
  // tag. In the second the two accented letters take one column each, which puts the unquoted 1 at
  // column 8.
  const struct {
    const char16_t* text;
    const char16_t* description;
    int line, column;
  } cases[] = {
      {u"<demo>\n  <a></b>\n</demo>", u"Start-end tags mismatch", 2, 8},
      {u"<demo>\r\n\u00e9\u00e9<x y=1/>", u"Error parsing element attribute", 2, 8},
      {u"", u"No document element found", 1, 1},
  };
  for (const auto& c : cases) {
    KEL_XML_PARSE_RESULT result;
    EXPECT_FALSE(kelXMLNode::LoadText(document, c.text, &result));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(Str(result.description), c.description);
    // The length of the description is printed to tell which case failed.
    EXPECT_EQ(result.line, c.line) << Str(result.description).size();
    EXPECT_EQ(result.column, c.column) << Str(result.description).size();
  }
  KEL_XML_PARSE_RESULT result;
  EXPECT_TRUE(kelXMLNode::LoadText(document, u"<demo/>", &result));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(Str(result.description), u"No error");
  EXPECT_FALSE(kelXMLNode::LoadText(document, nullptr, &result));
  EXPECT_EQ(result.line, 0);
  EXPECT_TRUE(kelXMLNode::LoadText(document, u"<demo/>"));
  kelXMLNode::DeleteDocument(document);
}
