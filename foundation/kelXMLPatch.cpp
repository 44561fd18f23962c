/*
 * Edits XML text by splicing, so bytes outside the edited spans come out exactly as they went in.
 * Load keeps the text and parses the same bytes with pugixml; that tree only serves to find
 * elements, and ReadTag turns a node's offset back into positions in the text. The editing methods
 * queue spans with their replacements, and Result merges them into a new string. Positions are
 * always taken from the loaded text, so a call does not see edits queued before it.
 */
#include "foundation/kelXMLPatch.h"

#include <algorithm>
#include <cstring>

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Replaces just the ampersand, the less-than sign and the enclosing quote; the other kind of quote
// stays as it is. The input is taken as plain text: an entity already in it gets its ampersand
// escaped again.
std::string Escape(const std::string& value, char quote) {
  std::string out;
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == quote)
      out += quote == '"' ? "&quot;" : "&apos;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// The text and the queued edits are replaced before the checks, so a failed load has already
// dropped the earlier edits. `error` may be null.
bool kelXMLPatch::Load(const std::string& original, std::string* error) {
  text = original;
  edits.clear();
  // Offsets are offsets into the original bytes only when pugixml parses them
  // as they are: UTF-8, no conversion.
  if (text.size() >= 2 && ((text[0] == '\xff' && text[1] == '\xfe') || (text[0] == '\xfe' && text[1] == '\xff'))) {
    if (error) *error = "the text is UTF-16, not UTF-8";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    if (error) *error = "the text holds a NUL byte";
    return false;
  }
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    if (error) *error = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
    return false;
  }
  // The first LF decides for the whole text: in "a\r\nb" it is at 2 with a CR at 1, so inserted
  // lines end in CR LF. A text without any LF gets "\n".
  const size_t lf = text.find('\n');
  eol = lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
  return true;
}

// Scans the start tag again in the original bytes, because the tree does not keep the positions of
// quotes and values. For a text that starts with element a, a space, x="1" and a self-closing end,
// open is 0, the value spans 6 to 7, closeAt is 8 and end is 10. When it returns false, `tag` may
// be half filled and must not be used.
bool kelXMLPatch::ReadTag(pugi::xml_node element, Tag* tag) const {
  if (element.type() != pugi::node_element) return false;
  const ptrdiff_t offset = element.offset_debug();
  // pugixml's offset of an element points at its name, so the byte before must be the opening
  // bracket. A node that was not parsed from the buffer has a negative offset and fails here too.
  if (offset <= 0 || static_cast<size_t>(offset) >= text.size() || text[static_cast<size_t>(offset) - 1] != '<')
    return false;
  const size_t n = text.size();
  size_t i = static_cast<size_t>(offset);
  const size_t nameLength = std::strlen(element.name());
  if (text.compare(i, nameLength, element.name()) != 0) return false;
  tag->open = i - 1;
  tag->attributes.clear();
  i += nameLength;
  for (;;) {
    while (i < n && Blank(text[i])) ++i;
    if (i >= n) return false;
    // closeAt is set only in this branch; test selfClosing before reading it.
    if (text[i] == '/' && i + 1 < n && text[i + 1] == '>') {
      tag->selfClosing = true;
      tag->closeAt = i;
      tag->end = i + 2;
      return true;
    }
    if (text[i] == '>') {
      tag->selfClosing = false;
      tag->end = i + 1;
      return true;
    }
    Tag::Attribute a;
    a.nameAt = i;
    while (i < n && !Blank(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
    a.name = text.substr(a.nameAt, i - a.nameAt);
    while (i < n && Blank(text[i])) ++i;
    // An empty name means a stray character such as a slash with no bracket after it. An attribute
    // without a value is refused as well.
    if (i >= n || text[i] != '=' || a.name.empty()) return false;
    ++i;
    while (i < n && Blank(text[i])) ++i;
    if (i >= n || (text[i] != '"' && text[i] != '\'')) return false;
    a.quote = text[i];
    a.valueAt = ++i;
    // Jumps straight to the matching quote, so a bracket, slash or other quote inside the value
    // does not end the tag.
    const size_t close = text.find(a.quote, i);
    if (close == std::string::npos) return false;
    a.valueEnd = close;
    i = close + 1;
    tag->attributes.push_back(a);
  }
}

// Returns the offset just past the element's last byte, or npos when the end is not found.
size_t kelXMLPatch::ElementEnd(const Tag& tag) const {
  if (tag.selfClosing) return tag.end;
  // Past the matching end tag: comments, CDATA sections and processing
  // instructions are skipped whole; nested elements count the depth.
  const size_t n = text.size();
  size_t i = tag.end;
  // Counts the nested elements still open, not this one: for a child that opens and closes it goes
  // 1, 0, and the next end tag, met at 0, is the element's own.
  int depth = 0;
  while (i < n) {
    const size_t lt = text.find('<', i);
    if (lt == std::string::npos) return std::string::npos;
    // A missing terminator gives the end of the text, which stops the loop and leads to npos.
    auto skipTo = [&](const char* closing, size_t from) {
      const size_t at = text.find(closing, from);
      return at == std::string::npos ? n : at + std::strlen(closing);
    };
    if (text.compare(lt, 4, "<!--") == 0) {
      i = skipTo("-->", lt + 4);
    } else if (text.compare(lt, 9, "<![CDATA[") == 0) {
      i = skipTo("]]>", lt + 9);
    } else if (text.compare(lt, 2, "<?") == 0) {
      i = skipTo("?>", lt + 2);
    } else if (text.compare(lt, 2, "</") == 0) {
      const size_t gt = text.find('>', lt);
      if (gt == std::string::npos) return std::string::npos;
      if (depth == 0) return gt + 1;
      --depth;
      i = gt + 1;
    } else {
      // An opening tag: its end, with quoted values that may hold '>'.
      size_t k = lt + 1;
      char quote = 0;
      for (; k < n; ++k) {
        if (quote) {
          if (text[k] == quote) quote = 0;
        } else if (text[k] == '"' || text[k] == '\'') {
          quote = text[k];
        } else if (text[k] == '>') {
          break;
        }
      }
      if (k >= n) return std::string::npos;
      // A self-closing tag has no end tag to come, so it must not raise the depth.
      if (text[k - 1] != '/') ++depth;
      i = k + 1;
    }
  }
  return std::string::npos;
}

// Tells whether only spaces and tabs stand before `at` on its line, and where that line starts.
// With two spaces after an LF at 9 and `at` 12, the start is 10. `start` is left unset on false.
bool kelXMLPatch::LineStart(size_t at, size_t* start) const {
  size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i > 0 && text[i - 1] != '\n') return false;
  *start = i;
  return true;
}

// Empty as well when the element does not begin its line or is no element, so the document node
// counts as not indented.
std::string kelXMLPatch::Indent(pugi::xml_node element) const {
  Tag tag;
  size_t start;
  if (!ReadTag(element, &tag) || !LineStart(tag.open, &start)) return std::string();
  return text.substr(start, tag.open - start);
}

std::string kelXMLPatch::IndentStep(pugi::xml_node element) const {
  // What the element's children are indented by: what it is indented by
  // beyond its parent, else two spaces.
  const std::string own = Indent(element);
  const std::string parent = Indent(element.parent());
  // With four spaces here and two on the parent the step is two spaces; with two tabs against one
  // it is one tab. Mixed indents that do not continue the parent's fall back to the default.
  if (own.size() > parent.size() && own.compare(0, parent.size(), parent) == 0) return own.substr(parent.size());
  return "  ";
}

// The first line gets no indent, since callers put one before it. Line breaks in `elementText`
// should be "\n" alone: a CR is copied through and would stand beside the one in `eol`.
std::string kelXMLPatch::Lines(const std::string& elementText, const std::string& indent) const {
  std::string out;
  for (char c : elementText) {
    if (c == '\n')
      out += eol + indent;
    else
      out += c;
  }
  return out;
}

// The queue length serves as a unique, rising order number, which Result uses to keep insertions
// at one place in the order of the calls.
void kelXMLPatch::Add(size_t at, size_t length, std::string replacement) {
  edits.push_back({at, length, std::move(replacement), edits.size()});
}

char kelXMLPatch::QuoteOf(pugi::xml_node element) const {
  Tag tag;
  if (ReadTag(element, &tag) && !tag.attributes.empty()) return tag.attributes.front().quote;
  return '"';
}

bool kelXMLPatch::SetAttribute(pugi::xml_node element, const char* name, const std::string& value) {
  Tag tag;
  if (!ReadTag(element, &tag)) return false;
  for (const Tag::Attribute& a : tag.attributes) {
    if (a.name != name) continue;
    // Only the bytes between the quotes are replaced, so the value is escaped for the quote
    // already there.
    Add(a.valueAt, a.valueEnd - a.valueAt, Escape(value, a.quote));
    return true;
  }
  // A new attribute goes right after the last one's closing quote and copies its quote style, or
  // right after the element name when there are none.
  const char quote = tag.attributes.empty() ? '"' : tag.attributes.back().quote;
  const size_t at =
      tag.attributes.empty() ? tag.open + 1 + std::strlen(element.name()) : tag.attributes.back().valueEnd + 1;
  Add(at, 0, " " + std::string(name) + "=" + quote + Escape(value, quote) + quote);
  return true;
}

bool kelXMLPatch::Remove(pugi::xml_node element) {
  Tag tag;
  if (!ReadTag(element, &tag)) return false;
  const size_t end = ElementEnd(tag);
  if (end == std::string::npos) return false;
  size_t from = tag.open, to = end;
  size_t lineStart;
  size_t after = end;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  // The end of the text counts as a line end, so an element on an unterminated last line is still
  // removed with its indent.
  const bool lineEnds = after >= text.size() || text[after] == '\n' || text[after] == '\r';
  // An element alone on its lines goes with its indent, trailing blanks and one line break,
  // leaving no empty line. When something shares the line, only the element's own bytes go.
  if (LineStart(tag.open, &lineStart) && lineEnds) {
    from = lineStart;
    to = after;
    if (to < text.size() && text[to] == '\r') ++to;
    if (to < text.size() && text[to] == '\n') ++to;
  }
  Add(from, to - from, std::string());
  return true;
}

bool kelXMLPatch::InsertBefore(pugi::xml_node sibling, const std::string& elementText) {
  Tag tag;
  if (!ReadTag(sibling, &tag)) return false;
  size_t lineStart;
  if (LineStart(tag.open, &lineStart)) {
    // At the start of the sibling's line, a line of its own: a removal of the
    // sibling (which starts there too) leaves it standing.
    const std::string indent = text.substr(lineStart, tag.open - lineStart);
    Add(lineStart, 0, indent + Lines(elementText, indent) + eol);
  } else {
    Add(tag.open, 0, elementText);
  }
  return true;
}

// The line break after the sibling is left in place and ends the new line. A whole-line Remove of
// the same sibling covers this position, and Result skips edits inside a replaced span; to replace
// an element, pair Remove with InsertBefore.
bool kelXMLPatch::InsertAfter(pugi::xml_node sibling, const std::string& elementText) {
  Tag tag;
  if (!ReadTag(sibling, &tag)) return false;
  const size_t end = ElementEnd(tag);
  if (end == std::string::npos) return false;
  size_t lineStart;
  if (LineStart(tag.open, &lineStart)) {
    const std::string indent = text.substr(lineStart, tag.open - lineStart);
    Add(end, 0, eol + indent + Lines(elementText, indent));
  } else {
    Add(end, 0, elementText);
  }
  return true;
}

bool kelXMLPatch::AppendChild(pugi::xml_node parent, const std::string& elementText) {
  pugi::xml_node last;
  // Text nodes are passed over, so the new element follows the last child element and takes over
  // its indentation.
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) last = child;
  if (last) return InsertAfter(last, elementText);
  Tag tag;
  if (!ReadTag(parent, &tag)) return false;
  const std::string indent = Indent(parent);
  const std::string inner = indent + IndentStep(parent);
  const std::string body = eol + inner + Lines(elementText, inner) + eol + indent;
  if (tag.selfClosing) {
    // <a .../> becomes <a ...>, the child, </a>; blanks before the "/>" stay.
    Add(tag.closeAt, 2, ">" + body + "</" + parent.name() + ">");
    return true;
  }
  const size_t end = ElementEnd(tag);
  if (end == std::string::npos) return false;
  const size_t closeTag = text.rfind("</", end);
  const std::string content = text.substr(tag.end, closeTag - tag.end);
  if (std::all_of(content.begin(), content.end(), Blank))
    Add(tag.end, content.size(), body);
  else
    Add(closeTag, 0, elementText);
  return true;
}

// Builds markup with "\n" and two-space steps, whatever the document uses; Lines later adapts the
// breaks and adds the outer indent. Attribute values are escaped, but names and `children` go in
// as given, so each child must be finished markup.
std::string kelXMLPatch::ElementText(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& attributes, char quote,
                                     const std::vector<std::string>& children) {
  std::string out = "<" + name;
  for (const auto& a : attributes) out += " " + a.first + "=" + quote + Escape(a.second, quote) + quote;
  if (children.empty()) return out + "/>";
  out += ">";
  for (const std::string& child : children) {
    out += "\n  ";
    // Every line of a child moves in by two spaces, so a grandchild already indented by two inside
    // its parent's text ends up at four.
    for (char c : child) out += c == '\n' ? std::string("\n  ") : std::string(1, c);
  }
  return out + "\n</" + name + ">";
}

// Leaves the text and the queue unchanged, so it can be called again after more edits.
std::string kelXMLPatch::Result() const {
  std::vector<const Edit*> sorted;
  for (const Edit& e : edits) sorted.push_back(&e);
  // By place; at one place insertions first (in the order they were asked
  // for), then the replacement that starts there. The order numbers are
  // unique, so a plain sort is a total one.
  std::sort(sorted.begin(), sorted.end(), [](const Edit* a, const Edit* b) {
    if (a->at != b->at) return a->at < b->at;
    // Example: an attribute added right before a self-closing end and a child appended to that
    // same tag both sit at closeAt. The insertion has length 0 and goes first, so the attribute
    // lands inside the tag.
    if ((a->length == 0) != (b->length == 0)) return a->length == 0;
    return a->order < b->order;
  });
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  for (const Edit* e : sorted) {
    if (e->at < at) continue;  // inside a span already replaced: the callers never ask for that
    out.append(text, at, e->at - at);
    out += e->text;
    // An insertion leaves `at` on its own position, so further edits at the same place still pass
    // the check above; a replacement moves it past the bytes it stands for.
    at = e->at + e->length;
  }
  out.append(text, at, std::string::npos);
  return out;
}
