// A parsed XML document for the animation tests, released with the object.
#pragma once

#include <gtest/gtest.h>

#include "foundation/kelXMLNode.h"

class vantXMLTestDocument {
public:
  // Parses `text`; the test fails when it does not parse.
  explicit vantXMLTestDocument(const char16_t* text = u"<demo/>") : document(kelXMLNode::CreateDocument()) {
    EXPECT_TRUE(kelXMLNode::LoadText(document, text));
  }
  ~vantXMLTestDocument() { kelXMLNode::DeleteDocument(document); }
  vantXMLTestDocument(const vantXMLTestDocument&) = delete;
  vantXMLTestDocument& operator=(const vantXMLTestDocument&) = delete;

  // The first top-level element called `name`.
  kelXMLNode Element(const char16_t* name) const { return kelXMLNode::GetRoot(document).GetChild(name); }

private:
  pugi::xml_document* document;
};
