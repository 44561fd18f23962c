/*
 * Checks the player's command-line parser, then holds the option table, the manual page and the
 * help text to one another. The parser tests go through Parse and look at the filled options or
 * the error text. For the manual, ManOptionHeadings turns the page source into plain headings,
 * OptionsOf splits those into names and arguments, and the result is compared with the table,
 * whose argument strings Forms splits. An option added to the table therefore also needs its place
 * in the page and the help.
 */
#include "player/vantCommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The parser takes argc and argv as main gets them, so a program name goes in front. The list is
// passed by value: the caller's own is unchanged, and its args[0] still names the first argument.
bool Parse(std::vector<const char*> args, VANT_OPTIONS& o, std::string& error) {
  args.insert(args.begin(), "vant-player");
  return vantParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(CommandLine, NoArgumentsKeepsTheClassicBehaviour) {
  VANT_OPTIONS o;
  std::string error;
  ASSERT_TRUE(Parse({}, o, error));
  EXPECT_TRUE(o.archive.empty());
  EXPECT_FALSE(o.noSetup);
  EXPECT_FALSE(o.batch);
  EXPECT_EQ(o.windowMode, -1);
  EXPECT_EQ(o.width, 0);
  EXPECT_TRUE(o.captureDir.empty());
}

TEST(CommandLine, EveryOption) {
  VANT_OPTIONS o;
  std::string error;
  ASSERT_TRUE(Parse({"--no-setup", "--borderless", "--size", "1920x1080", "--no-vsync", "--capture", "out",
                     "--fps", "30", "--duration", "5000", "--start", "1500", "--crf", "23", "--quiet", "demo.zab"},
                    o, error))
      << error;
  EXPECT_EQ(o.archive, "demo.zab");
  EXPECT_TRUE(o.noSetup);
  EXPECT_EQ(o.windowMode, 2);
  EXPECT_EQ(o.width, 1920);
  EXPECT_EQ(o.height, 1080);
  EXPECT_TRUE(o.noVsync);
  EXPECT_EQ(o.captureDir, "out");
  EXPECT_TRUE(o.batch);  // capture implies batch
  EXPECT_EQ(o.fps, 30);
  EXPECT_EQ(o.durationMs, 5000);
  EXPECT_EQ(o.startMs, 1500);
  EXPECT_EQ(o.crf, 23);
  EXPECT_TRUE(o.quiet);
}

TEST(CommandLine, AuthorOptions) {
  VANT_OPTIONS o;
  std::string error;
  ASSERT_TRUE(Parse({}, o, error));
  EXPECT_EQ(o.startMs, 0);
  EXPECT_FALSE(o.watch);
  ASSERT_TRUE(Parse({"--watch", "--start", "12500", "demo"}, o, error)) << error;
  EXPECT_TRUE(o.watch);
  EXPECT_EQ(o.startMs, 12500);
  EXPECT_EQ(o.archive, "demo");
}

TEST(CommandLine, CheckTakesTheArchiveAndASize) {
  VANT_OPTIONS o;
  std::string error;
  ASSERT_TRUE(Parse({"--check", "--size", "640x360", "demo.zab"}, o, error)) << error;
  EXPECT_TRUE(o.check);
  EXPECT_EQ(o.archive, "demo.zab");
  EXPECT_EQ(o.width, 640);
  VANT_OPTIONS plain;
  ASSERT_TRUE(Parse({"demo.zab"}, plain, error));
  EXPECT_FALSE(plain.check);
}

TEST(CommandLine, WrongCommandLines) {
  // Some rows hold a bad or absent value, such as 1001 fps or a zero width in 0x100; others join
  // words that are accepted elsewhere but not together, such as --watch with --capture.
  const std::vector<std::vector<const char*>> wrong = {
      {"--size"},           {"--size", "1920"},    {"--size", "0x100"},        {"--size", "axb"},
      {"--fps", "0"},       {"--fps", "1001"},     {"--fps", "60fps"},         {"--capture"},
      {"--duration", "-1"}, {"--duration", "10"},  {"--frobnicate"},           {"a.zab", "b.zab"},
      {"--capture", "a.wav", "--duration", "0"},
      {"--windowed", "--fullscreen"},
      {"--start"},          {"--start", "-5"},     {"--start", "1s"},          {"--watch", "--capture", "out"},
      {"--check", "--capture", "out"},
      {"--crf", "64"},      {"--crf", "high"},
  };
  for (const auto& args : wrong) {
    // Fresh for each row, so a message left by an earlier row cannot satisfy the check for a
    // non-empty error.
    VANT_OPTIONS o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// The heading lines of the manual page's OPTIONS section as man shows them: the
// alternating-font macros (.BI, .BR, .IR) join their arguments without spaces,
// .B and .I with one; \- is a hyphen and font changes show nothing.
std::vector<std::string> ManOptionHeadings(const std::string& page) {
  std::istringstream in(page);
  std::vector<std::string> headings;
  std::string line;
  bool inOptions = false, afterTP = false;
  while (std::getline(in, line)) {
    // Every .SH line sets the flag anew, so the section ends at the next heading.
    if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
    if (!inOptions) continue;
    if (line.rfind(".TP", 0) == 0) {
      afterTP = true;
      continue;
    }
    if (!afterTP) continue;
    // Only the line right after .TP is a heading; clearing the flag here skips the entry's body
    // text.
    afterTP = false;
    const size_t space = line.find(' ');
    const std::string macro = line.substr(0, space);
    std::vector<std::string> args;
    std::string arg;
    // True once the current argument has begun, even as an empty pair of quotes, so a run of
    // spaces adds no arguments but "" does.
    bool quoted = false, any = false;
    // The test against npos matters for a macro with no arguments: space + 1 would wrap to 0 and
    // the macro itself would be read as one.
    for (size_t i = space + 1; space != std::string::npos && i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) args.push_back(arg);
        arg.clear();
        any = false;
      } else {
        arg += c;
        any = true;
      }
    }
    if (any) args.push_back(arg);
    // The dot counts: .BI has three characters, .B two. Thus .BI "\-\-size " WxH keeps only the
    // quoted space and reads "--size WxH".
    const bool alternating = macro.size() == 3;
    std::string heading;
    for (size_t i = 0; i < args.size(); ++i) heading += (i && !alternating ? " " : "") + args[i];
    std::string plain;
    for (size_t i = 0; i < heading.size(); ++i) {
      if (heading.compare(i, 2, "\\-") == 0) {
        plain += '-';
        ++i;
      } else if (heading.compare(i, 2, "\\f") == 0) {
        // A font change such as \fB is three characters: two are skipped here and the third by the
        // loop's own step.
        i += 2;
      } else {
        plain += heading[i];
      }
    }
    headings.push_back(plain);
  }
  return headings;
}

// Each option a heading names with the argument it shows after it (cut at its
// first '.': "FILE.wav" is FILE), in the order they come.
std::vector<std::pair<std::string, std::string>> OptionsOf(const std::string& heading) {
  // Only the first word after a name becomes its argument, and later ones are dropped. "--size
  // WxH, -s" would give --size with WxH and -s with nothing.
  std::vector<std::pair<std::string, std::string>> named;
  std::istringstream words(heading);
  std::string word;
  while (words >> word) {
    if (word == "|") continue;
    if (word.back() == ',') word.pop_back();
    if (word[0] == '-')
      named.push_back({word, ""});
    else if (!named.empty() && named.back().second.empty())
      named.back().second = word.substr(0, word.find('.'));
  }
  return named;
}

// Splits a table argument at each '|', so "A|B" gives A and B; a null argument gives the empty
// set.
std::set<std::string> Forms(const char* argument) {
  std::set<std::string> forms;
  std::istringstream in(argument ? argument : "");
  std::string form;
  while (std::getline(in, form, '|')) forms.insert(form);
  return forms;
}

TEST(CommandLine, TheManualPageListsTheOptionsOfTheTable) {
  std::ifstream file(VANT_SOURCE_DIR "/dist/vant-player.1");
  ASSERT_TRUE(file) << "no dist/vant-player.1";
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // Every name the page's headings give, with the argument forms it shows.
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> forms;
  for (const std::string& heading : ManOptionHeadings(page))
    for (const auto& [name, argument] : OptionsOf(heading)) {
      // Tested before the name enters the map, so a name with several headings, one per argument
      // form, is put in the order once.
      if (!forms.count(name)) order.push_back(name);
      if (!argument.empty())
        forms[name].insert(argument);
      else
        forms[name];
    }

  std::vector<std::string> tableOrder;
  std::map<std::string, std::set<std::string>> tableForms;
  for (const VANT_OPTION& option : vantOptions()) {
    tableOrder.push_back(option.name);
    tableForms[option.name] = Forms(option.argument);
    // An alias is expected straight after its name and with an empty set: the page must show the
    // argument after the long name, not after the alias. The bare index creates that empty entry,
    // without which the maps would differ.
    if (option.alias) {
      tableOrder.push_back(option.alias);
      tableForms[option.alias];
    }
  }
  EXPECT_EQ(order, tableOrder) << "the page's options, in its order, are not the table's";
  EXPECT_EQ(forms, tableForms) << "an option's argument differs between the page and the table";

  // A bounded number names its range in the page's entry.
  for (const VANT_OPTION& option : vantOptions()) {
    // A maximum of 0x7FFFFFFF, the largest int, counts as no bound, so such options need no range
    // in the page.
    if (!option.number || option.max == 0x7FFFFFFF) continue;
    // This searches the raw page, where hyphens are escaped: --fps becomes \-\-fps, the + 2
    // dropping the plain dashes.
    const std::string name = std::string("\\-\\-") + (option.name + 2);
    const size_t entry = page.find(".BI " + name);
    ASSERT_NE(entry, std::string::npos) << option.name;
    // The entry runs to the next .TP. After the last one find gives npos, and substr cuts the
    // oversized count at the end of the page.
    const std::string text = page.substr(entry, page.find(".TP", entry) - entry);
    for (int bound : {option.min, option.max})
      EXPECT_NE(text.find(std::to_string(bound)), std::string::npos) << option.name << " does not say " << bound;
  }
}

TEST(CommandLine, HelpListsEveryOptionOfTheTableAndNoOther) {
  std::istringstream help(vantUsage());
  std::set<std::string> listed;
  std::string line;
  // An option line begins with two spaces and a dash, and its usage ends at the next double space:
  // "  --size WxH  text" gives "--size WxH".
  while (std::getline(help, line))
    if (line.rfind("  -", 0) == 0) listed.insert(line.substr(2, line.find("  ", 2) - 2));
  std::set<std::string> expected;
  for (const VANT_OPTION& option : vantOptions()) {
    // Builds the form the help must show, "name, alias argument"; both sides are sets, so order is
    // not compared.
    std::string usage = option.name;
    if (option.alias) usage += std::string(", ") + option.alias;
    if (option.argument) usage += std::string(" ") + option.argument;
    expected.insert(usage);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
