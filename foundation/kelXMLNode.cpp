/*
 * Wraps pugixml trees in small copyable handles and converts text between the caller's UTF-16 and
 * the tree's UTF-8. LoadText fills a document and, on success, records where its lines start;
 * handles then derive from GetRoot downwards, carrying depth and document along. Two pieces of
 * state live outside the handles: a per-thread cursor that speeds up indexed child lookups, and a
 * mutex-guarded map from document address to line table that GetLine reads. Both hold raw
 * pointers, so reloading or deleting a document clears them before its nodes go away.
 */
#include "foundation/kelXMLNode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kelText.h"
#include "foundation/kelUTF8.h"

namespace {

// Attribute text is cut to this many units before a number is scanned from it.
constexpr int kNumberTextUnits = 19;

std::string Narrow(const char16_t* text) { return kelUTF16ToUTF8(text); }

// Null and empty text both give a default kelString, so callers can pass on what pugixml returns
// for an absent name or value without testing it first.
kelString Wide(const char* text) {
  kelString s;
  if (text && *text) s.FromUTF8(text, -1);
  return s;
}

bool IsTextNode(const pugi::xml_node& n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// Where the last indexed child lookup ended. Callers walk children by index
// (child 0, 1, 2, ...), so the next lookup under the same parent starts from
// here instead of from the first child, which keeps such loops linear. Nodes
// are never removed from a document, so a remembered node stays valid until
// its document is reloaded or deleted, which forgets it.
struct ChildCursor {
  pugi::xml_node_struct* parent = nullptr;
  bool named = false;  // counting elements called `name`, or every child node
  std::string name;
  int index = 0;
  pugi::xml_node child;
};

// One cursor serves all documents and parents on a thread, so a successful lookup under another
// parent or name overwrites it. Nested loops by index therefore restart the outer walk from the
// first child; the GetFirstChild / GetNextSibling walks do not use it.
thread_local ChildCursor t_cursor;

void ForgetCursor() { t_cursor = ChildCursor(); }

bool Counts(const pugi::xml_node& c, bool named, const std::string& name) {
  return !named || (c.type() == pugi::node_element && name == c.name());
}

// The index-th child of `parent` that counts (every child node, or the
// elements called `name`), or a null node.
pugi::xml_node NthChild(const pugi::xml_node& parent, bool named, const std::string& name, int index) {
  if (index < 0) return pugi::xml_node();
  pugi::xml_node c;
  int at;
  ChildCursor& cursor = t_cursor;
  // Parent, mode and name must all match, or the remembered index would count something else. The
  // walk only goes forward: with index 4 remembered, asking for 6 takes two steps, while asking
  // for 3 starts over at the first child.
  if (cursor.parent == parent.internal_object() && cursor.named == named && cursor.name == name &&
      cursor.index <= index && cursor.child) {
    c = cursor.child;
    at = cursor.index;
  } else {
    c = parent.first_child();
    while (c && !Counts(c, named, name)) c = c.next_sibling();
    at = 0;
  }
  // Each round moves to the next sibling that counts, so `at` stays the index of `c`; running out
  // of siblings leaves `c` null and ends the loop.
  while (c && at < index) {
    c = c.next_sibling();
    while (c && !Counts(c, named, name)) c = c.next_sibling();
    ++at;
  }
  // A miss leaves the cursor as it was: a probe past the last child does not throw away a position
  // that can still be used.
  if (c) {
    cursor.parent = parent.internal_object();
    cursor.named = named;
    cursor.name = name;
    cursor.index = index;
    cursor.child = c;
  }
  return c;
}

// Up to 19 units of the attribute's value, terminated, in a zeroed buffer.
bool NumberText(const pugi::xml_node& node, const char16_t* name, char16_t (&buffer)[kNumberTextUnits + 1]) {
  const pugi::xml_attribute a = node.attribute(Narrow(name).c_str());
  if (!a) return false;
  const std::u16string value = kelUTF8ToUTF16(a.value());
  for (char16_t& u : buffer) u = 0;
  for (size_t i = 0; i < value.size() && i < static_cast<size_t>(kNumberTextUnits); ++i) buffer[i] = value[i];
  return true;
}

// Byte offsets where each line of a parsed text starts (line 1 at offset 0),
// kept per document so that GetLine is a binary search instead of a rescan of
// the text. pugixml's offsets count bytes of the UTF-8 buffer LoadText passed.
struct LineTable {
  std::vector<size_t> starts;
};

std::mutex g_linesMutex;
std::unordered_map<const pugi::xml_document*, std::shared_ptr<const LineTable>> g_lines;

// The starts are pushed in rising order, which the binary search in LineOf relies on. For "a\r\nb"
// the table is 0 and 3: the CR steps onto its LF, and only the place after the pair is recorded.
std::shared_ptr<const LineTable> MakeLineTable(const std::string& bytes) {
  auto table = std::make_shared<LineTable>();
  table->starts.push_back(0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // CR LF, lone CR and lone LF each end a line, as editors count them.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    if (bytes[i] == '\n' || bytes[i] == '\r') table->starts.push_back(i + 1);
  }
  return table;
}

// A null table removes the document's entry.
void SetLineTable(const pugi::xml_document* document, std::shared_ptr<const LineTable> table) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  if (table)
    g_lines[document] = std::move(table);
  else
    g_lines.erase(document);
}

// Hands out a counted reference, so the table stays alive for the reader after the lock is
// released, even if the entry is replaced or erased meanwhile.
std::shared_ptr<const LineTable> FindLineTable(const pugi::xml_document* document) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  const auto it = g_lines.find(document);
  return it == g_lines.end() ? nullptr : it->second;
}

// 1-based line of byte `offset`.
int LineOf(const LineTable& table, size_t offset) {
  return static_cast<int>(std::upper_bound(table.starts.begin(), table.starts.end(), offset) - table.starts.begin());
}

// 1-based column of byte `offset` of `bytes` on `line`, counting characters (UTF-8 lead bytes).
int ColumnOf(const LineTable& table, const std::string& bytes, int line, size_t offset) {
  // `line` has to come from LineOf with the same table. For a line of bytes C3 A9 3C and offset 2,
  // C3 adds one and the continuation byte A9 does not, so the column is 2.
  const size_t start = table.starts[static_cast<size_t>(line - 1)];
  int column = 1;
  for (size_t i = start; i < offset && i < bytes.size(); ++i)
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++column;
  return column;
}

bool NameIs(const pugi::xml_node& n, const std::string& name) {
  return n.type() == pugi::node_element && name == n.name();
}

}  // namespace

kelXMLNode::kelXMLNode() : depth(0), node(nullptr), document(nullptr) {}

kelXMLNode::kelXMLNode(int depth, pugi::xml_node_struct* node, pugi::xml_document* document)
    : depth(depth), node(node), document(document) {}

pugi::xml_document* kelXMLNode::CreateDocument() { return new pugi::xml_document(); }

// The line table is keyed by address, so its entry goes before the memory is freed; a later
// document allocated at the same address would otherwise inherit these lines.
void kelXMLNode::DeleteDocument(pugi::xml_document* document) {
  ForgetCursor();
  SetLineTable(document, nullptr);
  delete document;
}

kelXMLNode kelXMLNode::GetRoot(pugi::xml_document* document) {
  if (!document) return kelXMLNode();
  return kelXMLNode(0, document->internal_object(), document);
}

bool kelXMLNode::LoadText(pugi::xml_document* document, const char16_t* text) {
  return LoadText(document, text, nullptr);
}

bool kelXMLNode::LoadText(pugi::xml_document* document, const char16_t* text, KEL_XML_PARSE_RESULT* result) {
  // Cleared first, so that every early return below leaves line and column at 0.
  if (result) *result = KEL_XML_PARSE_RESULT();
  if (!document) {
    if (result) result->description = kelString(u"no document");
    return false;
  }
  // reset() frees the old nodes, so the cursor and the line table are dropped before it. After a
  // failed parse no table is stored, and GetLine answers 0.
  ForgetCursor();
  SetLineTable(document, nullptr);
  document->reset();
  if (!text) {
    if (result) result->description = kelString(u"no text");
    return false;
  }
  // Skipped before the conversion, so byte offsets and columns count from the first character
  // after the mark.
  if (*text == 0xFEFF) ++text;
  // load_buffer parses its own copy, so these bytes need to live only for this call. The line
  // table is built from the same bytes, which is why the parser's offsets can be looked up in it.
  const std::string bytes = kelUTF16ToUTF8(text);
  const pugi::xml_parse_result parsed =
      document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  // Built even when the parse failed, because the position of the error is worked out from it.
  const std::shared_ptr<const LineTable> lines = MakeLineTable(bytes);
  const bool ok = parsed.status == pugi::status_ok;
  if (ok) SetLineTable(document, lines);
  if (result) {
    result->ok = ok;
    result->description = Wide(parsed.description());
    // Running out of memory says nothing about a place in the text, so line and column stay 0.
    if (!ok && parsed.offset >= 0 && parsed.status != pugi::status_out_of_memory) {
      const size_t offset = static_cast<size_t>(parsed.offset);
      result->line = LineOf(*lines, offset);
      result->column = ColumnOf(*lines, bytes, result->line, offset);
    }
  }
  return ok;
}

kelXMLNode kelXMLNode::GetChild(const char16_t* name) const { return GetChild(name, 0); }

kelXMLNode kelXMLNode::GetChild(const char16_t* name, int index) const {
  if (!node) return kelXMLNode();
  const pugi::xml_node c = NthChild(pugi::xml_node(node), true, Narrow(name), index);
  return c ? kelXMLNode(depth + 1, c.internal_object(), document) : kelXMLNode();
}

// Text nodes take up an index here, but the default parse options drop comments, processing
// instructions and whitespace-only text, so those do not.
kelXMLNode kelXMLNode::GetChildAt(int index) const {
  if (!node || index < 0) return kelXMLNode();
  const pugi::xml_node c = NthChild(pugi::xml_node(node), false, std::string(), index);
  return c ? kelXMLNode(depth + 1, c.internal_object(), document) : kelXMLNode();
}

// Walks all the children on each call without using the cursor; take the count once before a loop,
// not in its condition.
int kelXMLNode::CountChildren(const char16_t* name) const {
  if (!node) return 0;
  const std::string wanted = Narrow(name);
  int n = 0;
  for (pugi::xml_node c = pugi::xml_node(node).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && wanted == c.name()) ++n;
  return n;
}

kelXMLNode kelXMLNode::GetFirstChild(const char16_t* name) const {
  if (!node) return kelXMLNode();
  const std::string wanted = Narrow(name);
  for (pugi::xml_node c = pugi::xml_node(node).first_child(); c; c = c.next_sibling())
    if (NameIs(c, wanted)) return kelXMLNode(depth + 1, c.internal_object(), document);
  return kelXMLNode();
}

kelXMLNode kelXMLNode::GetNextSibling(const char16_t* name) const {
  if (!node) return kelXMLNode();
  const std::string wanted = Narrow(name);
  for (pugi::xml_node c = pugi::xml_node(node).next_sibling(); c; c = c.next_sibling())
    if (NameIs(c, wanted)) return kelXMLNode(depth, c.internal_object(), document);
  return kelXMLNode();
}

kelXMLNode kelXMLNode::GetFirstChildElement() const {
  if (!node) return kelXMLNode();
  for (pugi::xml_node c = pugi::xml_node(node).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return kelXMLNode(depth + 1, c.internal_object(), document);
  return kelXMLNode();
}

kelXMLNode kelXMLNode::GetNextSiblingElement() const {
  if (!node) return kelXMLNode();
  for (pugi::xml_node c = pugi::xml_node(node).next_sibling(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return kelXMLNode(depth, c.internal_object(), document);
  return kelXMLNode();
}

int kelXMLNode::GetLine() const {
  if (!node || !document || pugi::xml_node(node).type() == pugi::node_document) return 0;
  const ptrdiff_t offset = pugi::xml_node(node).offset_debug();
  // The offset is negative for a node whose name does not lie in the parsed buffer, such as an
  // appended one.
  if (offset < 0) return 0;
  const std::shared_ptr<const LineTable> lines = FindLineTable(document);
  return lines ? LineOf(*lines, static_cast<size_t>(offset)) : 0;
}

void kelXMLNode::GetAttributeNames(kelArray<kelString>& names) const {
  if (!node) return;
  for (pugi::xml_attribute a = pugi::xml_node(node).first_attribute(); a; a = a.next_attribute())
    names.Add(Wide(a.name()));
}

kelString kelXMLNode::GetNodeName() const {
  if (!node) return kelString();
  return Wide(pugi::xml_node(node).name());
}

kelString kelXMLNode::GetText() const {
  if (!node) return kelString();
  const pugi::xml_node n(node);
  if (IsTextNode(n)) return Wide(n.value());
  // Only the first piece counts: with "a", a child element and then "c" as content, the result is
  // "a"; the pieces are not joined.
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (IsTextNode(c)) return Wide(c.value());
  return kelString();
}

kelString kelXMLNode::GetAttribute(const char16_t* name) const {
  if (!node) return kelString();
  // A missing attribute is a null object whose value is empty text, so absent and empty look the
  // same to the caller.
  return Wide(pugi::xml_node(node).attribute(Narrow(name).c_str()).value());
}

// The return value tells only that the attribute exists; the outcome of the scan is not passed on.
// Text such as "abc" also gives true, so set `value` to a default before the call.
bool kelXMLNode::GetAttributeInt(const char16_t* name, int& value) const {
  char16_t text[kNumberTextUnits + 1];
  if (!node || !NumberText(pugi::xml_node(node), name, text)) return false;
  ScanTextNumbers(text, u"%d", &value);
  return true;
}

bool kelXMLNode::GetAttributeFloat(const char16_t* name, float& value) const {
  char16_t text[kNumberTextUnits + 1];
  if (!node || !NumberText(pugi::xml_node(node), name, text)) return false;
  ScanTextNumbers(text, u"%g", &value);
  return true;
}

void kelXMLNode::CopyAttribute(const char16_t* name, char16_t* buffer, int capacity) const {
  if (!node || !buffer || capacity < 1) return;
  const pugi::xml_attribute a = pugi::xml_node(node).attribute(Narrow(name).c_str());
  if (!a) return;
  const std::u16string value = kelUTF8ToUTF16(a.value());
  // Leaves one unit for the terminator: with capacity 4, a value of 5 units is cut to 3 and
  // buffer[3] is the zero; a value of 2 units is copied whole.
  const size_t n = value.size() < static_cast<size_t>(capacity - 1) ? value.size() : static_cast<size_t>(capacity - 1);
  for (size_t i = 0; i < n; ++i) buffer[i] = value[i];
  buffer[n] = 0;
}

kelXMLNode kelXMLNode::AppendChild(const char16_t* name) const {
  if (!node || !name) return kelXMLNode();
  pugi::xml_node parent(node);
  // Only these two kinds of node take child elements. Appending at the end leaves the indexes of
  // existing children unchanged, so a remembered cursor stays right.
  if (parent.type() != pugi::node_document && parent.type() != pugi::node_element) return kelXMLNode();
  pugi::xml_node c = parent.append_child(Narrow(name).c_str());
  return c ? kelXMLNode(depth + 1, c.internal_object(), document) : kelXMLNode();
}

void kelXMLNode::AppendAttribute(const char16_t* name, const char16_t* value) const {
  if (!node || !name) return;
  pugi::xml_attribute a = pugi::xml_node(node).append_attribute(Narrow(name).c_str());
  // append_attribute gives a null attribute for a node that cannot carry any, and nothing is
  // written then.
  if (a) a.set_value(Narrow(value).c_str());
}
