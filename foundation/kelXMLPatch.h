// kelXMLPatch: changes to an XML text that leave every byte it was not asked
// to change as it was: comments, blank lines, attribute order and quoting, the
// declaration, line ends. pugixml reads the text and says where each element
// starts (offset_debug); the patch scans the original bytes from there for the
// spans of the tag and its attributes, and records replacements of those spans
// only. Result() applies them all to the original text.
//
// New elements are written indented like their neighbours, with the text's
// own line end; a "\n" inside an element's text starts a new line at the new
// element's indentation (for elements with children).
//
// The text must be UTF-8 (a byte order mark is kept); names and values are
// UTF-8 too.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

class kelXMLPatch {
public:
  // Parses `text`; false with the reason (and where) in `error`.
  bool Load(const std::string& text, std::string* error);
  const pugi::xml_document& Document() const { return document; }
  const std::string& Original() const { return text; }

  // Sets the first attribute called `name` to `value` (escaped for the quote
  // the attribute has), or appends it after the element's last attribute,
  // quoted as that one is. False when `element` is not an element of the text.
  bool SetAttribute(pugi::xml_node element, const char* name, const std::string& value);
  // Removes the element, with its line when it stands on a line of its own.
  bool Remove(pugi::xml_node element);
  // A new element (`elementText`, as ElementText makes it) before or after
  // `sibling`, or as the last child element of `parent`.
  bool InsertBefore(pugi::xml_node sibling, const std::string& elementText);
  bool InsertAfter(pugi::xml_node sibling, const std::string& elementText);
  bool AppendChild(pugi::xml_node parent, const std::string& elementText);

  // `<name a="v" .../>` with the values escaped; `children` (already made
  // element texts) go inside, one a line.
  static std::string ElementText(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& attributes, char quote = '"',
                                 const std::vector<std::string>& children = {});
  // The quote character of an element's first attribute ('"' when it has none).
  char QuoteOf(pugi::xml_node element) const;

  bool Empty() const { return edits.empty(); }
  // The original text with every change made.
  std::string Result() const;

private:
  struct Tag {
    size_t open = 0;  // the '<'
    size_t end = 0;   // one past the tag's '>'
    bool selfClosing = false;
    size_t closeAt = 0;  // self-closing: the '/' of "/>"
    struct Attribute {
      std::string name;
      size_t nameAt, valueAt, valueEnd;  // valueAt..valueEnd: between the quotes
      char quote;
    };
    std::vector<Attribute> attributes;
  };
  struct Edit {
    size_t at, length;
    std::string text;
    size_t order;
  };
  bool ReadTag(pugi::xml_node element, Tag* tag) const;
  // One past the element's end (its "/>" or its end tag); npos when not found.
  size_t ElementEnd(const Tag& tag) const;
  // Where the line holding `at` starts when only blanks precede `at` on it.
  bool LineStart(size_t at, size_t* start) const;
  std::string Indent(pugi::xml_node element) const;
  std::string IndentStep(pugi::xml_node element) const;
  std::string Lines(const std::string& elementText, const std::string& indent) const;
  void Add(size_t at, size_t length, std::string replacement);

  std::string text;
  std::string eol = "\n";
  pugi::xml_document document;
  std::vector<Edit> edits;
};
