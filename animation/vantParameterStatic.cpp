/*
 * Reads and writes one constant as the `value` attribute of a `static` child element, the same
 * place in both directions, so written values can be read back.
 */
#include "animation/vantParameterStatic.h"

#include "foundation/kelText.h"

void vantParameterStatic::ReadXML(kelXMLNode element) {
  kelXMLNode node = element.GetChild(u"static");
  if (!node.IsEmpty()) node.GetAttributeFloat(u"value", value);
}

bool vantParameterStatic::WriteXML(kelXMLNode element) {
  element.AppendAttribute(u"type", u"static");
  kelXMLNode node = element.AppendChild(u"static");
  char16_t text[64];
  if (FormatText(text, 64, u"%g", static_cast<double>(value)) < 0) text[0] = 0;
  node.AppendAttribute(u"value", text);
  return true;
}
