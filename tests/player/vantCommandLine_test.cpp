/*
 * Runs the player's command-line parser on argument lists given in the tests and checks the
 * options it fills in, or, for wrong lines, that it refuses them with a message. Each test goes
 * through Parse, which makes the list look like main's arguments.
 */
#include "player/vantCommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adds the program name that argv carries at index 0. The insertion changes only this function's
// copy of the list.
bool Parse(std::vector<const char*> args, VANT_OPTIONS& o, std::string& error) {
  args.insert(args.begin(), "vant-player");
  return vantParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

// Pins the values that stand for an option not given: -1 for the window mode, 0 for the width and
// empty strings for the paths.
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
  // Borderless is mode 2, apart from the -1 that an absent option leaves.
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
  // Parses into the same options as the empty command line above, whose defaults were checked
  // first.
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
  // A second, unused set of options, since check is already true in the first.
  VANT_OPTIONS plain;
  ASSERT_TRUE(Parse({"demo.zab"}, plain, error));
  EXPECT_FALSE(plain.check);
}

TEST(CommandLine, WrongCommandLines) {
  // Limits are tried just outside, as with 0 and 1001 fps, and numbers with trailing letters, such
  // as 60fps or 1s, must be refused whole.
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
    // New for every row, so an error text can only come from the row being tried.
    VANT_OPTIONS o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
