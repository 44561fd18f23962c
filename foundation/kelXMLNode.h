// kelXMLNode: a copyable handle of one node of a pugixml document. It owns
// nothing; it is valid while its document exists and has not been reloaded.
// An empty handle (no node) behaves as a node without children or attributes.
//
// The document is pugixml's xml_document (UTF-8 build); text crosses into and
// out of it as UTF-16. Callers that only pass documents around need not include
// pugixml: CreateDocument / DeleteDocument make and free one.
#pragma once

#include <vector>

#include "foundation/kelLayout.h"
#include "foundation/kelString.h"

// What the parser said about the last LoadText: ok, or why and where it stopped.
// `line` and `column` are 1-based (column counts characters); both are 0 when
// the failure has no place in the text (no text at all, out of memory).
struct KEL_XML_PARSE_RESULT {
  bool ok = false;
  kelString description;
  int line = 0;
  int column = 0;
};

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

class kelXMLNode {
public:
  // An empty handle.
  kelXMLNode();

  // A new, empty document on the heap (owned by the caller), and its release.
  static pugi::xml_document* CreateDocument();
  static void DeleteDocument(pugi::xml_document* document);
  // Handle of the document node itself (the parent of the top-level element), depth 0.
  static kelXMLNode GetRoot(pugi::xml_document* document);
  // Empties the document and parses the NUL-terminated `text` into it with the
  // default options (a leading U+FEFF is skipped). False on any parse error;
  // handles taken before the call are invalid afterwards.
  static bool LoadText(pugi::xml_document* document, const char16_t* text);
  // The same, and the parser's verdict in `result` (when it is not null).
  static bool LoadText(pugi::xml_document* document, const char16_t* text, KEL_XML_PARSE_RESULT* result);

  // True when the handle refers to no node.
  bool IsEmpty() const { return node == nullptr; }
  // 0 for the document node, parent's depth + 1 for every derived handle.
  int GetDepth() const { return depth; }
  pugi::xml_document* GetDocument() const { return document; }

  // First child element called `name`, or an empty handle.
  kelXMLNode GetChild(const char16_t* name) const;
  // The index-th (from 0) child element called `name`, or an empty handle.
  kelXMLNode GetChild(const char16_t* name, int index) const;
  // The index-th (from 0) child node of any kind (text nodes count), or an empty handle.
  kelXMLNode GetChildAt(int index) const;
  // Number of child elements called `name`.
  int CountChildren(const char16_t* name) const;

  // Sibling walks, each step constant time whatever the nesting:
  //   for (kelXMLNode c = e.GetFirstChild(u"x"); !c.IsEmpty(); c = c.GetNextSibling(u"x"))
  // First child element called `name` (same as GetChild(name)), or an empty handle.
  kelXMLNode GetFirstChild(const char16_t* name) const;
  // The next element after this one, among its parent's children, called `name`;
  // an empty handle when there is none. The result has this handle's depth.
  kelXMLNode GetNextSibling(const char16_t* name) const;
  // The same over elements of any name (text and comments are skipped).
  kelXMLNode GetFirstChildElement() const;
  kelXMLNode GetNextSiblingElement() const;

  // 1-based line of the node's start in the text LoadText parsed; 0 for an
  // empty handle, the document node, or a node that was appended, not parsed.
  int GetLine() const;
  // Appends the names of the node's attributes to `names`, in document order
  // (duplicates included).
  void GetAttributeNames(std::vector<kelString>& names) const;
  // True when the node's name is `name` (exact), without making a string.
  bool IsNamed(const char16_t* name) const;

  // The node's name; empty for an empty handle or an unnamed node.
  kelString GetNodeName() const;
  // The node's own value when it is a text or CDATA node, else the value of its
  // first text or CDATA child; empty when there is none.
  kelString GetText() const;
  // Value of the first attribute called `name`; empty when there is none.
  kelString GetAttribute(const char16_t* name) const;
  // True when the attribute exists. Its first 19 characters are scanned with "%d"
  // (GetAttributeInt) or "%g" (GetAttributeFloat); `value` is written only when a
  // number was read, so the caller's default stays otherwise.
  bool GetAttributeInt(const char16_t* name, int& value) const;
  bool GetAttributeFloat(const char16_t* name, float& value) const;
  // Copies the attribute's value into `buffer` of `capacity` units, cut to
  // capacity - 1 units and terminated. Leaves the buffer untouched when the
  // attribute is absent (or capacity < 1).
  void CopyAttribute(const char16_t* name, char16_t* buffer, int capacity) const;

  // Appends a child element called `name` to a document or element node; returns
  // its handle, or an empty handle when nothing could be appended.
  kelXMLNode AppendChild(const char16_t* name) const;
  // Appends the attribute name="value" as the node's last attribute (element
  // nodes only); an existing attribute of that name is left as it is.
  void AppendAttribute(const char16_t* name, const char16_t* value) const;

private:
  friend struct kelLayout<kelXMLNode>;
  kelXMLNode(int depth, pugi::xml_node_struct* node, pugi::xml_document* document);

  int depth;
  pugi::xml_node_struct* node;
  pugi::xml_document* document;
};

// Elements go to loaders by value; plugins may check a parse themselves.
template <>
struct kelLayout<kelXMLNode> {
  KEL_LAYOUT_SIZE(kelXMLNode, 24, 8);
  KEL_LAYOUT_FIELD(kelXMLNode, depth, 0, 4);
  KEL_LAYOUT_FIELD(kelXMLNode, node, 8, 8);
  KEL_LAYOUT_FIELD(kelXMLNode, document, 16, 8);
};
KEL_LAYOUT_BEGIN
KEL_LAYOUT_SIZE(KEL_XML_PARSE_RESULT, 40, 8);
KEL_LAYOUT_FIELD(KEL_XML_PARSE_RESULT, ok, 0, 1);
KEL_LAYOUT_FIELD(KEL_XML_PARSE_RESULT, description, 8, 24);
KEL_LAYOUT_FIELD(KEL_XML_PARSE_RESULT, line, 32, 4);
KEL_LAYOUT_FIELD(KEL_XML_PARSE_RESULT, column, 36, 4);
KEL_LAYOUT_END
