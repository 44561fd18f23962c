// Warnings: what a demo description says that is almost certainly a mistake (a
// misspelt element, a number with a unit after it, a parameter the effect never
// declared) but that the player still loads exactly as written. They go to
// standard error only, as "vant.xml:LINE: warning: ...", never into the error log
// or its box, and never change what plays. The count lets --check tell a clean
// demo from one that needs a look.
#pragma once

#include <string>
#include <vector>

#include "foundation/kelString.h"
#include "foundation/kelText.h"

// Formats one warning about line `line` of vant.xml (0: no particular line) and
// writes it to standard error. Only the first kVantWarningsShown of a run are
// written (a hostile description could hold millions); all are counted.
void vantWarnList(int line, const char16_t* format, const kelFormatArg* args, int count);

// vantWarn(element.GetLine(), u"unknown element <%s>", name);
template <class... A>
void vantWarn(int line, const char16_t* format, const A&... args) {
  const kelFormatArg list[] = {kelFormatArg{args}..., kelFormatArg{0}};
  vantWarnList(line, format, list, static_cast<int>(sizeof...(A)));
}

// The units of `s` as a std::u16string, for comparing and searching names.
inline std::u16string vantUnits(const kelString& s) {
  return std::u16string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

constexpr int kVantWarningsShown = 200;
// A longer warning is cut to this many units and "...".
constexpr size_t kVantWarningUnits = 400;

// Whether warnings are written to standard error (they are by default); counted
// and kept either way. Fuzzing turns the writing off.
void vantSetWarningsWritten(bool written);

// Warnings since the start or the last reset; async-signal-safe.
int vantWarningCount();
// The lines written since the start or the last reset (UTF-8, without line end).
std::vector<std::string> vantWarningLines();
// Forgets the count and the lines (a reload, or the next test).
void vantResetWarnings();

// The candidate nearest to `word` by edit distance (a swap of two neighbours
// counts as one edit), when it is near enough to be a likely misspelling: at most
// a third of the word's length, and at least one edit. Empty when none is, or when
// `word` is itself a candidate.
kelString vantNearestName(const kelString& word, const std::vector<kelString>& candidates);

// " (did you mean 'x'?)" for the nearest candidate, or the empty text.
kelString vantDidYouMean(const kelString& word, const std::vector<kelString>& candidates);

// The ids of a registry keyed by vantFUID (or anything with GetText()), in order.
template <class Registry>
std::vector<kelString> vantRegisteredIds(const Registry& registry) {
  std::vector<kelString> ids;
  for (int i = 0; i < registry.GetCount(); ++i) ids.emplace_back(registry.KeyAt(i).GetText());
  return ids;
}

// What to tell an author whose id is not registered: "did you mean 'x'?" for a
// near one, else the registered ids (the first eight), or "none is registered".
kelString vantRegisteredHint(const kelString& id, const std::vector<kelString>& registered);
