// vantRhythm: the music's tempo entries and hand-placed beats, as the demo
// description gives them. Kept for the demo's lifetime; nothing is sorted,
// merged or validated.
#pragma once

#include <cstdint>

#include "foundation/kelArray.h"
#include "foundation/kelXMLNode.h"

// One tempo entry: from `timestamp` on, `bpm` beats per minute in the given
// time signature (0/0 for "none").
struct VANT_RHYTHMENTRY {
  int32_t timestamp;
  int32_t signatureNumerator;
  int32_t signatureDenominator;
  int32_t bpm;
};

class vantRhythm {
public:
  // One default entry: timestamp 0, 4/4, 120 bpm; no manual beats.
  vantRhythm();

  // Replaces entries and beats by the `rhythm` and `manualBeat` children of the
  // `demo` element, in document order. A `rhythm` element repeats what the one
  // before it had for a missing or unreadable attribute; the first one starts
  // from timestamp 0, bpm 0 and signature "none". Always true.
  bool ReadXML(kelXMLNode demo);

  const kelArray<VANT_RHYTHMENTRY>& GetEntries() const { return entries; }
  const kelArray<int32_t>& GetManualBeats() const { return manualBeats; }

private:
  kelArray<VANT_RHYTHMENTRY> entries;
  kelArray<int32_t> manualBeats;
};
