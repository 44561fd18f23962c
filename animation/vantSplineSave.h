// vantSplineSave: the spline editor's changes written into the text of a demo
// description, touching only what was edited: the attributes of the points
// and clips whose numbers changed, new `point` (and `clip`) elements for new
// keys, and the removal of deleted keys' elements. Every other byte stays.
//
// What a point element means depends on the one before it (a point without
// `time`, `value` or `interpolation` repeats the previous point's), so the
// points of a touched clip are read as the player reads them, and an
// attribute is written wherever what the element would read differs from the
// key, also where that is only because a neighbour changed.
#pragma once

#include <string>
#include <vector>

#include "animation/vantSplineEdit.h"

// Numbers as the description holds them: "%d", and for values "%g" when that
// reads back as the same float, else the nine digits that always do.
std::string vantFormatInt(int value);
std::string vantFormatValue(float value);

// `original` with the changes of `tracks` (all the editor's changed tracks
// when empty) made; false with the reason in `error` (the text does not parse,
// or no longer has the elements the tracks were read from).
bool vantPatchSplineEdits(const std::string& original, const vantSplineEditor& editor, const std::vector<int>& tracks,
                          std::string* patched, std::string* error);
