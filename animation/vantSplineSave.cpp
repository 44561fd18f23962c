/*
 * Compares the editor's current tracks with the elements they were read from and turns the
 * differences into edits on the description's text. vantPatchSplineEdits loads the text into one
 * kelXMLPatch, finds a track's element through ParameterElement and passes its known clips to
 * PatchClip, which handles their points. Elements pair with the saved clips and keys by position,
 * and those pair with the current ones by id, so element counts are checked before an index is
 * used. The result is taken from the patch once the tracks are done.
 */
#include "animation/vantSplineSave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "animation/vantSplinePack.h"
#include "foundation/kelXMLPatch.h"

namespace {

const char* const kInterpolationNames[] = {"hold", "linear", "fast", "slow", "smooth"};

// The reader scans the first 19 characters of a number's text.
std::string Cut(const char* value) { return std::string(value).substr(0, 19); }

// Leaves *value as it was when the attribute is missing or does not begin with a number. Callers
// count on that: they pass in the default, or the previous point's value, and keep it.
bool ScanInt(pugi::xml_node element, const char* name, int* value) {
  const pugi::xml_attribute a = element.attribute(name);
  if (!a) return false;
  return std::sscanf(Cut(a.value()).c_str(), "%d", value) == 1;
}

bool ScanFloat(pugi::xml_node element, const char* name, float* value) {
  const pugi::xml_attribute a = element.attribute(name);
  if (!a) return false;
  return std::sscanf(Cut(a.value()).c_str(), "%g", value) == 1;
}

// The search starts at 1 because "hold" and an unknown name both give 0.
int CodeOf(const std::string& name) {
  for (int code = 1; code <= 4; ++code)
    if (name == kInterpolationNames[code]) return code;
  return 0;
}

// The interpolation name for a code; codes outside 0 to 4 hold and are written so.
const char* NameOf(int code) { return code >= 0 && code <= 4 ? kInterpolationNames[code] : "hold"; }

std::vector<pugi::xml_node> Children(pugi::xml_node parent, const char* name) {
  std::vector<pugi::xml_node> list;
  for (pugi::xml_node c = parent.child(name); c; c = c.next_sibling(name)) list.push_back(c);
  return list;
}

// The `parameter` element the player read the track from: the last one of the
// effect with the track's name and a type the player knows (a later one
// replaces what an earlier one set).
pugi::xml_node ParameterElement(const pugi::xml_document& document, const vantEditTrack& track) {
  const pugi::xml_node demo = document.child("demo");
  pugi::xml_node effect;
  // The first effect with a matching index wins, and one without the attribute counts as index 0.
  for (pugi::xml_node e = demo.child("effect"); e && !effect; e = e.next_sibling("effect")) {
    int index = 0;
    ScanInt(e, "index", &index);
    if (index == track.effect) effect = e;
  }
  pugi::xml_node found;
  for (pugi::xml_node p = effect.child("parameter"); p; p = p.next_sibling("parameter")) {
    const std::string type = p.attribute("type").value();
    if (track.parameter == p.attribute("name").value() && (type == "static" || type == "simplespline")) found = p;
  }
  // When the last match is static the result is an empty node, even if a simplespline one stands
  // before it. A missing effect ends here too, since pugixml answers with empty nodes and strings
  // for what is absent.
  return std::string(found.attribute("type").value()) == "simplespline" ? found : pugi::xml_node();
}

// Writes all three attributes, so a new point takes nothing over from the one before it.
std::string PointText(const vantEditKey& key, char quote) {
  return kelXMLPatch::ElementText("point",
                                  {{"time", vantFormatInt(key.time)},
                                   {"value", vantFormatValue(key.value)},
                                   {"interpolation", NameOf(key.interpolation)}},
                                  quote);
}

bool PatchClip(kelXMLPatch& patch, pugi::xml_node element, const vantEditClip& clip, const vantEditClip* saved,
               char quote, std::string* error) {
  // Defaults for absent attributes: a clip without `length` whose length is still 1000 gets no
  // edit.
  int start = 0, length = 1000;
  ScanInt(element, "start", &start);
  ScanInt(element, "length", &length);
  if (start != clip.start) patch.SetAttribute(element, "start", vantFormatInt(clip.start));
  if (length != clip.length) patch.SetAttribute(element, "length", vantFormatInt(clip.length));

  const std::vector<pugi::xml_node> points = Children(element, "point");
  const size_t savedCount = saved ? saved->keys.size() : 0;
  if (points.size() != savedCount) {
    *error = "a clip of the description has " + std::to_string(points.size()) + " points where " +
             std::to_string(savedCount) + " were read";
    return false;
  }
  // Which element each key was read from; elements of keys that are gone go.
  std::vector<int> elementOf(clip.keys.size(), -1);
  // Keys are matched by id, not by position. Saved ids 7, 8, 9 against current 7, 9, 12 give
  // elementOf 0, 2, -1: the second element is removed and key 12 is new.
  for (size_t s = 0; s < savedCount; ++s) {
    bool kept = false;
    for (size_t k = 0; k < clip.keys.size(); ++k)
      if (clip.keys[k].id == saved->keys[s].id) {
        elementOf[k] = static_cast<int>(s);
        kept = true;
      }
    if (!kept) patch.Remove(points[s]);
  }
  const char pointQuote = points.empty() ? quote : patch.QuoteOf(points.front());
  // What the reader carries from one point to the next.
  int time = 0;
  float value = 0.0f;
  std::string interpolation = "hold";
  for (size_t k = 0; k < clip.keys.size(); ++k) {
    const vantEditKey& key = clip.keys[k];
    if (elementOf[k] < 0) {
      // New: before the next key the file has, else after the last one it
      // has before this key, else at the clip's end.
      const std::string text = PointText(key, pointQuote);
      int next = -1, previous = -1;
      for (size_t j = k + 1; j < clip.keys.size() && next < 0; ++j) next = elementOf[j];
      for (size_t j = k; j-- > 0 && previous < 0;) previous = elementOf[j];
      if (next >= 0)
        patch.InsertBefore(points[static_cast<size_t>(next)], text);
      else if (previous >= 0)
        patch.InsertAfter(points[static_cast<size_t>(previous)], text);
      else if (!points.empty())
        patch.InsertBefore(points.front(), text);  // every old point is gone: where the first one stood
      else
        patch.AppendChild(element, text);
      // The next point inherits from the new element, so the carried values become this key's.
      time = key.time;
      value = key.value;
      interpolation = NameOf(key.interpolation);
      continue;
    }
    const pugi::xml_node point = points[static_cast<size_t>(elementOf[k])];
    // Absent attributes leave the carried values standing. Say two points both read value 1, the
    // second without the attribute, and the first key changes to 2: at the second point the
    // carried 2 differs from its key's 1, so that point gets a `value` of 1.
    ScanInt(point, "time", &time);
    ScanFloat(point, "value", &value);
    if (point.attribute("interpolation")) interpolation = point.attribute("interpolation").value();
    if (time != key.time) {
      patch.SetAttribute(point, "time", vantFormatInt(key.time));
      time = key.time;
    }
    if (!(value == key.value)) {
      patch.SetAttribute(point, "value", vantFormatValue(key.value));
      value = key.value;
    }
    // Compared as codes, so an unknown name in the file is left alone while the key holds.
    if (CodeOf(interpolation) != (key.interpolation >= 0 && key.interpolation <= 4 ? key.interpolation : 0)) {
      interpolation = NameOf(key.interpolation);
      patch.SetAttribute(point, "interpolation", interpolation);
    }
  }
  return true;
}

}  // namespace

std::string vantFormatInt(int value) { return std::to_string(value); }

std::string vantFormatValue(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  // For 1/3, "%g" gives 0.333333, which reads back as another float, so 0.333333343 is written;
  // 0.1 stays 0.1.
  if (std::strtof(text, nullptr) != value) std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

bool vantPatchSplineEdits(const std::string& original, const vantSplineEditor& editor, const std::vector<int>& wanted,
                          std::string* patched, std::string* error) {
  kelXMLPatch patch;
  // *patched is assigned only at the end, so a failure here or in a later track leaves the
  // caller's string untouched.
  if (!patch.Load(original, error)) return false;
  const std::vector<int> tracks = wanted.empty() ? editor.DirtyTracks() : wanted;
  for (int t : tracks) {
    const vantEditTrack& track = editor.Track(t);
    const std::string where = "effect " + std::to_string(track.effect) + " parameter '" + track.parameter + "'";
    const pugi::xml_node parameter = ParameterElement(patch.Document(), track);
    if (!parameter) {
      *error = "the description has no spline parameter for " + where;
      return false;
    }
    const std::vector<pugi::xml_node> clips = Children(parameter, "clip");
    if (clips.size() != track.saved.size()) {
      *error = "the description has " + std::to_string(clips.size()) + " clips for " + where + " where " +
               std::to_string(track.saved.size()) + " were read";
      return false;
    }
    const char quote = patch.QuoteOf(parameter);
    for (const vantEditClip& clip : track.clips) {
      // Stays -1 for a clip the saved state does not have; that one is appended below as a whole
      // element with its points inside.
      int at = -1;
      for (size_t s = 0; s < track.saved.size(); ++s)
        if (track.saved[s].id == clip.id) at = static_cast<int>(s);
      if (at >= 0) {
        if (!PatchClip(patch, clips[static_cast<size_t>(at)], clip, &track.saved[static_cast<size_t>(at)], quote,
                       error)) {
          *error += " (" + where + ")";
          return false;
        }
        continue;
      }
      std::vector<std::string> points;
      for (const vantEditKey& key : clip.keys) points.push_back(PointText(key, quote));
      patch.AppendChild(
          parameter,
          kelXMLPatch::ElementText(
              "clip", {{"start", vantFormatInt(clip.start)}, {"length", vantFormatInt(clip.length)}}, quote, points));
    }
  }
  *patched = patch.Result();
  return true;
}
