/*
 * Loads tempo entries and manual beats from a demo description into two arrays, dropping what they
 * held before. One entry and one signature text live across the loop, which is how an element
 * inherits what it lacks.
 */
#include "animation/vantRhythm.h"

#include "foundation/kelText.h"

vantRhythm::vantRhythm() { entries.Add(VANT_RHYTHMENTRY{0, 4, 4, 120}); }

bool vantRhythm::ReadXML(kelXMLNode demo) {
  // The constructor's default goes too: without `rhythm` elements the list stays empty.
  entries = kelArray<VANT_RHYTHMENTRY>();
  VANT_RHYTHMENTRY entry = {0, 0, 0, 0};
  char16_t signature[20] = u"none";
  for (kelXMLNode element = demo.GetFirstChild(u"rhythm"); !element.IsEmpty();
       element = element.GetNextSibling(u"rhythm")) {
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
  for (kelXMLNode element = demo.GetFirstChild(u"manualBeat"); !element.IsEmpty();
       element = element.GetNextSibling(u"manualBeat")) {
    // Beats inherit nothing; each starts from 0.
    int beat = 0;
    element.GetAttributeInt(u"timestamp", beat);
    manualBeats.Add(beat);
  }
  return true;
}
