// sdk/README.md shows its code as parts of a real plugin, sdk/examples/
// example.cpp, which the build compiles and tests/samples draws with. Each code
// block the guide marks with "<!-- example.cpp: NAME -->" must be exactly the
// part of the file between "// guide: NAME" and "// end", and every part must be
// shown, so the guide cannot drift from code that works.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The parts of the example: name -> its lines joined.
std::map<std::string, std::string> ExampleParts(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> parts;
  std::string name, text;
  for (const std::string& line : lines) {
    const std::string trimmed = Trimmed(line);
    if (trimmed.rfind("// guide: ", 0) == 0) {
      EXPECT_TRUE(name.empty()) << "part '" << name << "' has no // end";
      name = trimmed.substr(10);
      text.clear();
    } else if (trimmed == "// end" && !name.empty()) {
      EXPECT_EQ(parts.count(name), 0u) << "part '" << name << "' twice";
      parts[name] = text;
      name.clear();
    } else if (!name.empty()) {
      text += line + "\n";
    }
  }
  EXPECT_TRUE(name.empty()) << "part '" << name << "' has no // end";
  return parts;
}

// The guide's marked blocks: name -> the block's lines joined.
std::map<std::string, std::string> GuideBlocks(const std::vector<std::string>& lines) {
  const std::string marker = "<!-- example.cpp: ";
  std::map<std::string, std::string> blocks;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(marker, 0) != 0) continue;
    const std::string name = lines[i].substr(marker.size(), lines[i].find(" -->") - marker.size());
    EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == "```cpp") << "no ```cpp block after the marker of " << name;
    std::string text;
    size_t j = i + 2;
    for (; j < lines.size() && lines[j] != "```"; ++j) text += lines[j] + "\n";
    EXPECT_LT(j, lines.size()) << "block '" << name << "' does not end";
    blocks[name] = text;
    i = j;
  }
  return blocks;
}

TEST(PluginGuide, EveryCodeBlockIsThePartOfTheExampleItNames) {
  const auto parts = ExampleParts(Lines(VANT_SOURCE_DIR "/sdk/examples/example.cpp"));
  const auto blocks = GuideBlocks(Lines(VANT_SOURCE_DIR "/sdk/README.md"));
  ASSERT_FALSE(parts.empty());
  for (const auto& part : parts) {
    SCOPED_TRACE(part.first);
    auto block = blocks.find(part.first);
    ASSERT_NE(block, blocks.end()) << "the guide does not show this part of the example";
    EXPECT_EQ(block->second, part.second);
  }
  for (const auto& block : blocks) EXPECT_EQ(parts.count(block.first), 1u) << "no part '" << block.first << "'";
}

}  // namespace
