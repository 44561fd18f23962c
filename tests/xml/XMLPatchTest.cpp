// Patches of an XML text in place: the scan of the original bytes finds an
// element's end past comments, CDATA and quoted '>' and '/', and every byte
// outside the patched spans stays.
#include "foundation/kelXMLPatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One patch to try. edit gets the loaded patch and the element to work on; expected is the whole
// resulting text, so a change to any other byte fails too.
struct PatchCase {
  const char* name;
  std::string text;
  std::function<void(kelXMLPatch&, pugi::xml_node root)> edit;
  std::string expected;
};

TEST(XMLPatch, OnlyThePatchedSpansChange) {
  // Of the five closing b tags only the last ends the outer element: three sit in a comment, a
  // CDATA section and a processing instruction, and the fourth closes the nested b.
  const std::string tricky =
      "<a>\n"
      "  <b x=\"1 > 0\" y='/>'><!-- </b> --><![CDATA[</b>]]><?pi </b>?><b><b/></b></b>\n"
      "  <c/>\n"
      "</a>\n";
  const PatchCase cases[] = {
      {"after an element whose text looks like its end", tricky,
       [](kelXMLPatch& p, pugi::xml_node a) { p.InsertAfter(a.child("b"), "<n/>"); },
       "<a>\n"
       "  <b x=\"1 > 0\" y='/>'><!-- </b> --><![CDATA[</b>]]><?pi </b>?><b><b/></b></b>\n"
       "  <n/>\n"
       "  <c/>\n"
       "</a>\n"},
      {"an element on its own line goes with its line", tricky,
       [](kelXMLPatch& p, pugi::xml_node a) { p.Remove(a.child("b")); }, "<a>\n  <c/>\n</a>\n"},
      {"an element sharing its line goes alone", "<a><b/> <c/>\r\n</a>",
       [](kelXMLPatch& p, pugi::xml_node a) { p.Remove(a.child("b")); }, "<a> <c/>\r\n</a>"},
      {"values escaped for their own quotes, new ones after the last", "<a x='1' y=\"2\"/>",
       [](kelXMLPatch& p, pugi::xml_node a) {
         // x keeps its single quotes, so the apostrophe is escaped.
         p.SetAttribute(a, "x", "it's <&>");
         // z is new and gets double quotes, so here the double quotes are escaped.
         p.SetAttribute(a, "z", "\"q\"");
       },
       "<a x='it&apos;s &lt;&amp;>' y=\"2\" z=\"&quot;q&quot;\"/>"},
      {"a first child of an open element with blank content, CR LF kept", "<r>\r\n  <a>\r\n  </a>\r\n</r>",
       [](kelXMLPatch& p, pugi::xml_node a) { p.AppendChild(a, "<n>\n<m/>\n</n>"); },
       "<r>\r\n  <a>\r\n    <n>\r\n    <m/>\r\n    </n>\r\n  </a>\r\n</r>"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    kelXMLPatch patch;
    std::string error;
    ASSERT_TRUE(patch.Load(c.text, &error)) << error;
    pugi::xml_node root = patch.Document().document_element();
    // The CR LF case wraps its element in r to give it an indent of two spaces, from which the new
    // child's four follow.
    if (std::string(root.name()) == "r") root = root.child("a");
    c.edit(patch, root);
    EXPECT_EQ(patch.Result(), c.expected);
  }
}

TEST(XMLPatch, RefusesWhatItCannotPatchInPlace) {
  // UTF-16 text, mismatched tags and a zero byte in the content. The explicit lengths are needed
  // because a plain literal would end at its first zero byte.
  const std::string texts[] = {std::string("\xff\xfe<\0a\0/\0>\0", 10), "<a><b></a>", std::string("<a>\0</a>", 8)};
  for (const std::string& text : texts) {
    kelXMLPatch patch;
    std::string error;
    EXPECT_FALSE(patch.Load(text, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
