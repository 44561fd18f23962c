/*
 * Walks the XML tree of a demo description against a constant table that says, for each element,
 * which attributes and children the player reads and how it reads each value, and warns about what
 * does not fit. The walk starts at the document's row and picks each child's row from those its
 * parent allows, so one name can mean different things under different parents. Attribute names
 * are matched first, then their values are tested; a number in a wrong form is read again with the
 * player's own readers, so that the warning can say what comes of it. Entry names are looked up in
 * the demo's archive. The only outcome is warnings.
 */
#include "engine/vantDescriptionCheck.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/vantDemo.h"
#include "engine/vantWarnings.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "platform/image/vantImageFormats.h"

namespace {

// How the player reads an attribute's text.
enum AttributeKind {
  TEXT,            // as it stands
  INTEGER,         // "%d"
  REAL,            // "%g"
  SIZE,            // "%dx%d"
  SIGNATURE,       // "%d/%d", or "none"
  BOOLEAN,         // "true" is true, anything else false
  NODE_TYPE,       // resource, effect, dynamic, output
  INTERPOLATION,   // hold, linear, fast, slow, smooth
  PARAMETER_TYPE,  // static, simplespline
  ARCHIVE_FILE,    // an archive entry
  RESOURCE_FILE,   // an archive entry, or one with the texture loader's other extensions
};

// CheckAttributes tells attributes apart by the address of their entry here, so it must be given
// rows of the one table, not copies.
struct AttributeRule {
  const char16_t* name = nullptr;
  AttributeKind kind = TEXT;
};

// A short list held in the table itself, so that the table is a constant.
template <typename T, int N>
struct RuleList {
  // N is not tested here. As kRules is evaluated at compile time, a row with more than N entries
  // would write past `items` and so fail to compile. <demo> already fills its ten children and
  // <node> its seven attributes: one more of either needs a larger N in ElementRule.
  constexpr RuleList(std::initializer_list<T> list) : items{}, count(0) {
    for (const T& item : list) items[count++] = item;
  }
  constexpr const T* begin() const { return items; }
  // Ends after the filled places, not after N: a row with two attributes leaves five entries whose
  // name is null, and Is() would read through that null.
  constexpr const T* end() const { return items + count; }
  T items[N];
  int count;
};

// The values serve as indexes into kRules and into the `seen` counts of Run, with R_COUNT last as
// their number. R_EFFECT and R_LANE_EFFECT are both written "effect": the first is a child of
// <demo>, the second of <splineOrder> or <group>.
enum Rule {
  R_DOCUMENT, R_DEMO, R_PROPERTIES, R_RHYTHM, R_MANUALBEAT, R_PLUGIN, R_RESOURCE, R_METADATA, R_EFFECT,
  R_PARAMETER, R_STATIC, R_CLIP, R_POINT, R_OUTPUT, R_SPLINEORDER, R_LANE_EFFECT, R_GROUP, R_DYNAMIC, R_NODE,
  R_NODECONNECTION, R_COUNT
};

// What the player reads of one element. An open element's other attributes and
// children belong to the loader it is handed to (a dynamic's or an effect
// output's resource description), so they are not checked.
struct ElementRule {
  Rule rule;  // the row's own place in the table
  // Empty in the document's row alone, by which UnknownElement recognises the top level. Children
  // listed in one row need different names, since Run keeps the last one that matches.
  const char16_t* name;
  RuleList<AttributeRule, 7> attributes;
  RuleList<Rule, 10> children;
  bool open;
  bool firstOnly;  // only the first such child of its parent is read
};

// clang-format off
constexpr ElementRule kRules[] = {
    {R_DOCUMENT, u"", {}, {R_DEMO}, false, false},
    {R_DEMO, u"demo", {}, {R_PROPERTIES, R_RHYTHM, R_MANUALBEAT, R_PLUGIN, R_RESOURCE, R_EFFECT, R_SPLINEORDER,
                           R_DYNAMIC, R_NODE, R_NODECONNECTION}, false, true},
    {R_PROPERTIES, u"properties", {{u"demoname", TEXT}, {u"loadingpic", TEXT}, {u"music", ARCHIVE_FILE},
                                   {u"musicoffset", INTEGER}, {u"resolution", SIZE}}, {}, false, true},
    {R_RHYTHM, u"rhythm", {{u"timestamp", INTEGER}, {u"bpm", INTEGER}, {u"signature", SIGNATURE}}, {}, false, false},
    {R_MANUALBEAT, u"manualBeat", {{u"timestamp", INTEGER}}, {}, false, false},
    {R_PLUGIN, u"plugin", {{u"file", ARCHIVE_FILE}, {u"debug", TEXT}}, {}, false, false},
    {R_RESOURCE, u"resource", {{u"loaderfuid", TEXT}, {u"index", INTEGER}, {u"file", RESOURCE_FILE}}, {R_METADATA},
     false, false},
    {R_METADATA, u"metadata", {}, {}, false, true},
    {R_EFFECT, u"effect", {{u"index", INTEGER}, {u"name", TEXT}, {u"effectfuid", TEXT}}, {R_PARAMETER, R_OUTPUT},
     false, false},
    {R_PARAMETER, u"parameter", {{u"name", TEXT}, {u"type", PARAMETER_TYPE}, {u"rangemin", REAL},
                                 {u"rangemax", REAL}}, {R_STATIC, R_CLIP}, false, false},
    {R_STATIC, u"static", {{u"value", REAL}}, {}, false, true},
    {R_CLIP, u"clip", {{u"start", INTEGER}, {u"length", INTEGER}}, {R_POINT}, false, false},
    {R_POINT, u"point", {{u"time", INTEGER}, {u"value", REAL}, {u"interpolation", INTERPOLATION}}, {}, false, false},
    {R_OUTPUT, u"output", {{u"id", INTEGER}}, {}, true, true},
    {R_SPLINEORDER, u"splineOrder", {}, {R_LANE_EFFECT, R_GROUP}, false, true},
    {R_LANE_EFFECT, u"effect", {{u"index", INTEGER}, {u"parameter", TEXT}, {u"height", INTEGER}}, {}, false, false},
    {R_GROUP, u"group", {{u"name", TEXT}, {u"collapsed", BOOLEAN}, {u"height", INTEGER}}, {R_LANE_EFFECT, R_GROUP},
     false, false},
    {R_DYNAMIC, u"dynamic", {{u"index", INTEGER}, {u"type", TEXT}, {u"id", INTEGER}}, {}, true, false},
    {R_NODE, u"node", {{u"index", INTEGER}, {u"type", NODE_TYPE}, {u"x", INTEGER}, {u"y", INTEGER},
                       {u"resourceid", INTEGER}, {u"effectid", INTEGER}, {u"dynamicid", INTEGER}}, {}, false, false},
    {R_NODECONNECTION, u"nodeconnection", {{u"index", INTEGER}, {u"source", INTEGER}, {u"target", INTEGER},
                                           {u"targetinput", TEXT}}, {}, false, false},
};
// clang-format on

// Each row stands at the place its Rule names, so a rule is found by its value.
constexpr bool EachRuleInItsPlace() {
  // Compared before the loop, which would otherwise read past the end of a table that is one row
  // short.
  if (sizeof(kRules) / sizeof(kRules[0]) != R_COUNT) return false;
  for (int i = 0; i < R_COUNT; ++i)
    if (kRules[i].rule != i) return false;
  return true;
}
static_assert(EachRuleInItsPlace(), "a row of kRules is not at the place of its Rule");

const ElementRule* Rules() { return kRules; }

// Turns a word list into the form vantDidYouMean takes; Choice calls it only once a value has
// matched none of the words.
std::vector<kelString> Words(std::initializer_list<const char16_t*> words) {
  std::vector<kelString> list;
  for (const char16_t* w : words) list.emplace_back(w);
  return list;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// True when `text` is exactly one decimal integer, white space around it allowed.
bool IsWholeInteger(const std::u16string& text, size_t& at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  // One sign at most: for "+-5" the position stops at the '-', no digit follows and the text
  // fails.
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
  // At least one digit is required, but what follows the digits is left to the caller. For "12x5"
  // `at` stops at 2 and the result is true: IsPair goes on to the separator, while IsInteger fails
  // in AtEnd.
  return at > digits;
}

// Skips trailing white space from a copy of the position: "12 " is at its end, "12 3" stops at the
// '3' and is not.
bool AtEnd(const std::u16string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at == text.size();
}

bool IsInteger(const std::u16string& text) {
  size_t at = 0;
  return IsWholeInteger(text, at) && AtEnd(text, at);
}

// Digits on both sides of the point are counted together, so "5.", ".5" and "-1.5e3" pass while
// "." fails. Words such as "inf" have no digits and fail too, whatever the reader makes of them.
bool IsReal(const std::u16string& text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
  size_t digits = 0;
  while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at, ++digits;
  if (at < text.size() && text[at] == u'.') {
    ++at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
    ++at;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
    const size_t exponent = at;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
    // An exponent mark needs digits of its own: "1e" and "2e+" are incomplete.
    if (at == exponent) return false;
  }
  return AtEnd(text, at);
}

// "%d<separator>%d" and nothing else.
bool IsPair(const std::u16string& text, char16_t separator) {
  size_t at = 0;
  // For "1280x720" the first number leaves `at` at 4, which must be the separator, and the second
  // starts at 5. White space is skipped before each number but not before the separator, so "4/ 4"
  // passes and "4 /4" does not.
  if (!IsWholeInteger(text, at) || at >= text.size() || text[at] != separator) return false;
  ++at;
  return IsWholeInteger(text, at) && AtEnd(text, at);
}

// Equality without making a kelString: the walk compares every element and
// attribute name with the table.
bool Is(const kelString& s, const char16_t* word) {
  const char16_t* t = s.GetText();
  int i = 0;
  // A word shorter than `s` stops the loop at its terminating zero, so it is not read further. A
  // longer one passes the loop and fails the last test: "type" against "typeid" ends with word[4]
  // being 'i'.
  for (; i < s.GetLength(); ++i)
    if (word[i] != t[i]) return false;
  return word[i] == 0;
}

// The archive is asked by UTF-8 name, and a negative position means there is no such entry.
bool InArchive(kelZABLibrary& archive, const std::u16string& name) {
  return archive.FindEntry(kelUTF16ToUTF8(name.c_str()).c_str()) >= 0;
}

// These two stand in Item::rule where a Rule would. Rule values start at 0, so a negative number
// cannot be taken for a row.
constexpr int kUnknown = -1;
constexpr int kRepeated = -2;

// Keeps a reference to the demo's archive and nothing else; the state of the walk is local to Run.
// The archive must exist before a checker is made and must outlive it.
class DescriptionChecker {
public:
  explicit DescriptionChecker(vantDemo& demo) : archive(*demo.GetArchive()) {}

  void Run(kelXMLNode root) {
    // An element to look at, or (rule < 0) a misplaced one to warn about in its
    // turn, so that warnings come out in document order.
    struct Item {
      kelXMLNode element;
      int rule;
      kelXMLNode parent;
      // The row of `parent`, where UnknownElement finds the names that were allowed there.
      int parentRule;
    };
    // An explicit stack: spline-lane groups nest as deep as a description likes.
    std::vector<Item> stack{{root, R_DOCUMENT, kelXMLNode(), R_DOCUMENT}};
    while (!stack.empty()) {
      // Copied, because pop_back destroys the stack's own item and the pushes below may move its
      // storage.
      const Item item = stack.back();
      stack.pop_back();
      // Neither kind of misplaced element has its children pushed, so a whole unknown subtree
      // gives one warning, not one for each element in it.
      if (item.rule == kUnknown) {
        UnknownElement(item.element, item.parent, Rules()[item.parentRule]);
        continue;
      }
      if (item.rule == kRepeated) {
        vantWarn(item.element.GetLine(), u"a second <%s> in <%s> is ignored; only the first is read",
                 item.element.GetNodeName(), item.parent.GetNodeName());
        continue;
      }
      const ElementRule& rule = Rules()[item.rule];
      if (item.rule != R_DOCUMENT) CheckAttributes(item.element, rule);
      // Comes after the attribute check: the listed attributes of an open element are still
      // tested, and only its children are left alone.
      if (rule.open) continue;
      int seen[R_COUNT] = {};
      std::vector<Item> children;
      for (kelXMLNode child = item.element.GetFirstChildElement(); !child.IsEmpty();
           child = child.GetNextSiblingElement()) {
        int found = -1;
        for (const Rule r : rule.children)
          if (child.IsNamed(Rules()[r].name)) found = r;
        if (found < 0)
          children.push_back({child, kUnknown, item.element, item.rule});
        else if (Rules()[found].firstOnly && seen[found]++)
          children.push_back({child, kRepeated, item.element, item.rule});
        else
          children.push_back({child, found, item.element, item.rule});
      }
      // Reversed onto the stack, so warnings come out in document order.
      for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
    }
  }

private:
  // `rule` is the parent's; the document's for the top element.
  void UnknownElement(const kelXMLNode& child, const kelXMLNode& parent, const ElementRule& rule) {
    const kelString name = child.GetNodeName();
    std::vector<kelString> known;
    for (const Rule r : rule.children) known.emplace_back(Rules()[r].name);
    const kelString nearest = vantNearestName(name, known);
    kelString hint;
    // The suggestion shows the name in angle brackets, so it is put together here and not by
    // vantDidYouMean. An empty nearest name leaves the hint empty.
    if (nearest.GetLength() > 0) {
      hint = kelString(u" (did you mean <");
      hint += nearest;
      hint += kelString(u">?)");
    }
    // An empty row name means the parent is the document, which has no element name to print.
    if (rule.name[0] == 0)
      vantWarn(child.GetLine(), u"the top element is <%s>, not <demo>%s; the player reads nothing from it", name,
               hint);
    else
      vantWarn(child.GetLine(), u"unknown element <%s> in <%s>%s; it is ignored", name, parent.GetNodeName(), hint);
  }

  void CheckAttributes(const kelXMLNode& element, const ElementRule& rule) {
    std::vector<kelString> names;
    element.GetAttributeNames(names);
    // Each known attribute is checked at its first occurrence only (the one
    // every reader sees), so a thousand repeats cost a thousand comparisons.
    std::vector<const AttributeRule*> checked;
    for (const kelString& name : names) {
      const AttributeRule* found = nullptr;
      for (const AttributeRule& a : rule.attributes)
        if (Is(name, a.name)) found = &a;
      if (!found) {
        if (!rule.open) {
          std::vector<kelString> known;
          for (const AttributeRule& a : rule.attributes) known.emplace_back(a.name);
          vantWarn(element.GetLine(), u"unknown attribute '%s' on <%s>%s; it is ignored", name, rule.name,
                   vantDidYouMean(name, known));
        }
        continue;
      }
      // Compares entry addresses, not text. The list grows by one for each different known
      // attribute, so it never exceeds the row's seven.
      if (std::find(checked.begin(), checked.end(), found) != checked.end()) {
        vantWarn(element.GetLine(), u"<%s> gives '%s' twice; only the first is read", rule.name, name);
        continue;
      }
      checked.push_back(found);
      CheckValue(element, rule.name, *found);
    }
    // An empty text can mean type="" or no type at all. The first was already warned about by
    // Choice, so HasAttribute keeps it from being reported a second time.
    if (&rule == &Rules()[R_PARAMETER] && element.GetAttribute(u"type").GetLength() == 0 &&
        !HasAttribute(names, u"type"))
      vantWarn(element.GetLine(),
               u"<parameter> '%s' has no type (static or simplespline); the effect's default is kept",
               element.GetAttribute(u"name"));
  }

  static bool HasAttribute(const std::vector<kelString>& names, const char16_t* name) {
    for (const kelString& n : names)
      if (Is(n, name)) return true;
    return false;
  }

  // Tests the strict form first and asks the player's reader only when that fails, so a
  // well-formed value costs one read. TEXT has no form to test and returns at once.
  void CheckValue(const kelXMLNode& element, const char16_t* elementName, const AttributeRule& attribute) {
    if (attribute.kind == TEXT) return;
    const kelString value = element.GetAttribute(attribute.name);
    const std::u16string text = vantUnits(value);
    auto line = [&element] { return element.GetLine(); };  // only a warning needs it
    switch (attribute.kind) {
      case TEXT:
        break;
      case INTEGER:
        if (!IsInteger(text)) {
          // Read the way every loader reads it, twice with different defaults to
          // tell "nothing was read" from a value.
          int a = 0, b = 1;
          element.GetAttributeInt(attribute.name, a);
          element.GetAttributeInt(attribute.name, b);
          // The two defaults must differ for this to work. When nothing is read, a stays 0 and b
          // stays 1, and the value is reported as ignored. When the reader takes the 12 of
          // "12abc", both become 12, and the warning names that number.
          if (a != b)
            vantWarn(line(), u"<%s> %s=\"%s\" is not a whole number; it is ignored", elementName, attribute.name,
                     value);
          else
            vantWarn(line(), u"<%s> %s=\"%s\" is not a whole number; it is read as %d", elementName, attribute.name,
                     value, a);
        }
        break;
      case REAL:
        if (!IsReal(text)) {
          float a = 0.0f, b = 1.0f;
          element.GetAttributeFloat(attribute.name, a);
          element.GetAttributeFloat(attribute.name, b);
          // As for integers: both hold the same reading of the same text, or still their defaults
          // 0 and 1.
          if (a != b)
            vantWarn(line(), u"<%s> %s=\"%s\" is not a number; it is ignored", elementName, attribute.name, value);
          else
            vantWarn(line(), u"<%s> %s=\"%s\" is not a number; it is read as %g", elementName, attribute.name, value,
                     static_cast<double>(a));
        }
        break;
      case SIZE:
        if (!IsPair(text, u'x'))
          Pair(element, elementName, attribute.name, value, u"%dx%d", u"WIDTHxHEIGHT (1280x720)");
        break;
      case SIGNATURE:
        // "none" has to match exactly; any other word goes on to Pair and is reported by what the
        // scan finds in it.
        if (text != u"none" && !IsPair(text, u'/'))
          Pair(element, elementName, attribute.name, value, u"%d/%d", u"BEATS/NOTE (4/4) or none");
        break;
      case BOOLEAN:
        // A written "false" is accepted silently. "True" or "1" reads as false just the same,
        // which is why it gets a warning.
        if (text != u"true" && text != u"false")
          vantWarn(line(), u"<%s> %s=\"%s\" is neither true nor false; it reads as false", elementName,
                   attribute.name, value);
        break;
      case NODE_TYPE:
        Choice(element, elementName, attribute.name, value, {u"resource", u"effect", u"dynamic", u"output"},
               u"the node stands for nothing and is skipped");
        break;
      case INTERPOLATION:
        Choice(element, elementName, attribute.name, value, {u"hold", u"linear", u"fast", u"slow", u"smooth"},
               u"'hold' is used");
        break;
      case PARAMETER_TYPE:
        Choice(element, elementName, attribute.name, value, {u"static", u"simplespline"},
               u"the effect's default is kept");
        break;
      case ARCHIVE_FILE:
        // An empty name asks for no entry, so it passes without a warning.
        if (!text.empty() && !InArchive(archive, text))
          vantWarn(line(), u"<%s> %s=\"%s\": the archive has no such entry", elementName, attribute.name, value);
        break;
      case RESOURCE_FILE:
        if (!text.empty() && !InArchiveAsTexture(text))
          vantWarn(line(), u"<%s> %s=\"%s\": the archive has no such entry", elementName, attribute.name, value);
        break;
    }
  }

  // The texture loader also takes the name with the extensions it tries.
  bool InArchiveAsTexture(const std::u16string& name) {
    // One candidate found is enough. The loaderfuid of the <resource> is not looked at, so these
    // names count whichever loader it gives.
    for (const std::u16string& candidate : vantImageNameCandidates(name))
      if (InArchive(archive, candidate)) return true;
    return false;
  }

  static void Pair(const kelXMLNode& element, const char16_t* elementName, const char16_t* attribute,
                   const kelString& value, const char16_t* format, const char16_t* form) {
    int a = 0, b = 0;
    // Reached only after IsPair has refused the text, to learn how much of it the player still
    // gets. "1280" yields one number and "1280x720p" yields two, so the latter is reported as read
    // as 1280 and 720. `b` is printed only when both were scanned.
    const int scanned = ScanTextNumbers(value.GetText(), format, &a, &b);
    const int line = element.GetLine();
    if (scanned == 0)
      vantWarn(line, u"<%s> %s=\"%s\" is not of the form %s; it is ignored", elementName, attribute, value, form);
    else if (scanned == 1)
      vantWarn(line, u"<%s> %s=\"%s\" is not of the form %s; only the first number, %d, is read", elementName,
               attribute, value, form, a);
    else
      vantWarn(line, u"<%s> %s=\"%s\" is not of the form %s; it is read as %d and %d", elementName, attribute, value,
               form, a, b);
  }

  // Warns when `value` is none of `known`, with the nearest of them.
  static void Choice(const kelXMLNode& element, const char16_t* elementName, const char16_t* attribute,
                     const kelString& value, std::initializer_list<const char16_t*> known, const char16_t* outcome) {
    // The comparison is exact, with no trimming and no folding of case, so "Linear" is reported.
    // `outcome` ends the warning's sentence and must say what the player does with an unknown
    // word, as nothing here works that out.
    for (const char16_t* k : known)
      if (Is(value, k)) return;
    vantWarn(element.GetLine(), u"<%s> %s=\"%s\" is not one the player knows%s; %s", elementName, attribute, value,
             vantDidYouMean(value, Words(known)), outcome);
  }

  kelZABLibrary& archive;
};

}  // namespace

void vantCheckDescription(vantDemo& demo, kelXMLNode root) {
  // The checker's constructor dereferences the archive pointer, so without an archive the whole
  // check is skipped, including the parts that look up no entries.
  if (!demo.GetArchive()) return;
  DescriptionChecker(demo).Run(root);
}
