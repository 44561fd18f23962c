#include "animation/vantRhythm.h"

#include "foundation/kelText.h"

vantRhythm::vantRhythm() { entries.Add(VANT_RHYTHMENTRY{0, 4, 4, 120}); }

bool vantRhythm::ReadXML(kelXMLNode demo) {
  entries = kelArray<VANT_RHYTHMENTRY>();
  VANT_RHYTHMENTRY entry = {0, 0, 0, 0};
  char16_t signature[20] = u"none";
  const int rhythmCount = demo.CountChildren(u"rhythm");
  for (int i = 0; i < rhythmCount; ++i) {
    kelXMLNode element = demo.GetChild(u"rhythm", i);
    element.GetAttributeInt(u"timestamp", entry.timestamp);
    element.GetAttributeInt(u"bpm", entry.bpm);
    element.CopyAttribute(u"signature", signature, 20);
    if (kelString(signature) == kelString(u"none")) {
      entry.signatureNumerator = 0;
      entry.signatureDenominator = 0;
    } else {
      ScanTextNumbers(signature, u"%d/%d", &entry.signatureNumerator, &entry.signatureDenominator);
    }
    entries.Add(entry);
  }

  manualBeats = kelArray<int32_t>();
  const int beatCount = demo.CountChildren(u"manualBeat");
  for (int i = 0; i < beatCount; ++i) {
    int beat = 0;
    demo.GetChild(u"manualBeat", i).GetAttributeInt(u"timestamp", beat);
    manualBeats.Add(beat);
  }
  return true;
}
