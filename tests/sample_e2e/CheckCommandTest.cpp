// vant-player --check through the real program on the sample demo: the sample
// checks clean, and each copy of it with one mistake in its vant.xml exits 1
// and names the mistake with its line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/vantPlayerProcess.h"

#include <zlib.h>

namespace {

struct CheckRun {
  int status = -1;     // exit status
  std::string output;  // standard output and standard error together
};

// The longest a check may take (a sanitizer build loads slowly); past it the
// player is killed and the run fails.
constexpr int kCheckLimitSeconds = 120;

CheckRun RunCheck(const std::string& archive) {
  vantProcessOptions options;
  options.setEnv = {"SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"};
  options.mergeOutput = true;
  vantProcess check({VANT_PLAYER, "--check", archive}, options);
  const int status = check.Wait(kCheckLimitSeconds);
  CheckRun run;
  run.output = check.Err();
  run.status = check.TimedOut() ? -1 : vantExitCode(status);
  EXPECT_FALSE(check.TimedOut()) << "--check ran past " << kCheckLimitSeconds << " s";
  return run;
}

class CheckCommand : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(folder.root.empty());
    ASSERT_TRUE(sample.Open(SAMPLE_ARCHIVE));
    description = Entry("vant.xml");
    ASSERT_FALSE(description.empty());
  }

  std::string Entry(const std::string& name) {
    const int size = sample.GetEntrySize(name.c_str());
    if (size < 0) return {};
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    if (!sample.ReadEntry(name.c_str(), &bytes[0])) return {};
    bytes.resize(static_cast<size_t>(size));
    return bytes;
  }

  // The sample with `xml` for its description; returns the archive's path.
  std::string Variant(const std::string& name, const std::string& xml) {
    kelZABWriter writer;
    for (int i = 0; i < sample.GetEntryCount(); ++i) {
      const std::string entry = kelUTF16ToUTF8(sample.GetEntry(i).name.GetText());
      const std::string bytes = entry == "vant.xml" ? xml : Entry(entry);
      EXPECT_TRUE(writer.AddEntry(entry, bytes.data(), bytes.size())) << entry;
    }
    const std::string path = folder.Path(name + ".zab");
    EXPECT_TRUE(writer.Write(path.c_str()));
    return path;
  }

  vantTempFolder folder{"vant-check"};
  kelZABLibrary sample;
  std::string description;
};

TEST_F(CheckCommand, TheSampleChecksClean) {
  const CheckRun run = RunCheck(SAMPLE_ARCHIVE);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "0 warnings, 0 errors\n");
}

TEST_F(CheckCommand, EachMistakeIsNamedWithItsLineAndFailsTheCheck) {
  const struct {
    const char* name;
    const char* from;  // the first occurrence is replaced
    const char* to;
    const char* warning;  // after "vant.xml:LINE: warning: ", LINE being the line of `from`
  } cases[] = {
      {"element", "<nodeconnection index=\"10\"", "<nodeconection index=\"10\"",
       "unknown element <nodeconection> in <demo> (did you mean <nodeconnection>?); it is ignored"},
      {"interpolation", "interpolation=\"smooth\"", "interpolation=\"smoth\"",
       "<point> interpolation=\"smoth\" is not one the player knows (did you mean 'smooth'?); 'hold' is used"},
      {"parameter", "<parameter name=\"warp\"", "<parameter name=\"wrap\"",
       "effect 'Plasma' declares no parameter 'wrap' (did you mean 'warp'?); the element is ignored"},
      {"resolution", "resolution=\"1280x720\"", "resolution=\"1280*720\"",
       "<properties> resolution=\"1280*720\" is not of the form WIDTHxHEIGHT (1280x720); only the first number, "
       "1280, is read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t at = description.find(c.from);
    ASSERT_NE(at, std::string::npos);
    std::string xml = description;
    xml.replace(at, std::strlen(c.from), c.to);
    const int line = 1 + static_cast<int>(std::count(description.begin(), description.begin() + at, '\n'));
    const CheckRun run = RunCheck(Variant(c.name, xml));
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string expected = "vant.xml:" + std::to_string(line) + ": warning: " + c.warning + "\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    EXPECT_NE(run.output.find(", 0 errors\n"), std::string::npos) << run.output;
  }
}

// Errors about a node or a connection of the graph carry the line of its
// element, as those about other elements do.
TEST_F(CheckCommand, GraphErrorsNameTheirElementsLine) {
  const struct {
    const char* name;
    const char* from;  // the first occurrence is replaced
    const char* to;
    const char* error;  // after "vant.xml:LINE: error: ", LINE being the line of `from`
  } cases[] = {
      {"node index", "<node index=\"20\" type=\"dynamic\"", "<node index=\"5000\" type=\"dynamic\"",
       "[demo] Node 5000 has an index outside 0 to 4095"},
      {"missing effect", "effectid=\"6\"/>", "effectid=\"60\"/>",
       "[demo] Node 16 names effect 60, which was never loaded"},
      {"missing node", "<nodeconnection index=\"4\" source=\"11\"", "<nodeconnection index=\"4\" source=\"99\"",
       "[demo] Connection 4 names node 99, which does not exist"},
      {"cycle", "<nodeconnection index=\"5\" source=\"12\" target=\"13\"",
       "<nodeconnection index=\"5\" source=\"12\" target=\"11\"",
       "[demo] Connection 5 closes a cycle in the node graph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t at = description.find(c.from);
    ASSERT_NE(at, std::string::npos);
    std::string xml = description;
    xml.replace(at, std::strlen(c.from), c.to);
    const int line = 1 + static_cast<int>(std::count(description.begin(), description.begin() + at, '\n'));
    const CheckRun run = RunCheck(Variant(c.name, xml));
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string expected = "vant.xml:" + std::to_string(line) + ": error: " + c.error + "\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
  }
}

TEST_F(CheckCommand, AFailedLoadPrintsItsChainAndCountsIt) {
  const CheckRun run = RunCheck(folder.Path("nowhere.zab"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "[demo] Unable to open archive '" + folder.Path("nowhere.zab") +
                            "': No such file or directory\n"
                            "[demo] Unable to load 'vant.xml'\n"
                            "[demo] Unable to load main demo XML\n"
                            "0 warnings, 3 errors\n");
}

// Names and texts from the archive reach the terminal escaped, in warnings and
// in the error log alike: a terminal title sequence, a C1 control and a
// right-to-left override in a plugin's file name and in an attribute's value
// are shown as \x1B, \u{009B} and \u{202E}, never as the bytes themselves.
TEST_F(CheckCommand, NamesFromTheArchiveAreShownEscaped) {
  const std::string hostile =
      "\x1b]0;owned\x07\xc2\x9b"
      "2J\xe2\x80\xae";
  const std::string shown = "\\x1B]0;owned\\x07\\u{009B}2J\\u{202E}";
  std::string xml = description;
  const size_t plugin = xml.find("plugins/sample_blur.so");
  ASSERT_NE(plugin, std::string::npos);
  xml.replace(plugin, std::strlen("plugins/sample_blur.so"), "plugins/" + hostile + ".so");
  const size_t interpolation = xml.find("interpolation=\"smooth\"");
  ASSERT_NE(interpolation, std::string::npos);
  xml.replace(interpolation, std::strlen("interpolation=\"smooth\""), "interpolation=\"" + hostile + "\"");
  const CheckRun run = RunCheck(Variant("hostile", xml));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("'plugins/" + shown + ".so'"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("interpolation=\"" + shown + "\" is not one"), std::string::npos) << run.output;
  for (const std::string bytes : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"})
    EXPECT_EQ(run.output.find(bytes), std::string::npos) << run.output;
}

// A directory of 1 GiB of line feeds (an archive of a few megabytes) is an
// error of --check that names the directory's limit, and playing it fails the
// same way, at once.
TEST_F(CheckCommand, AHugeDirectoryIsAnError) {
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 1), Z_OK);
  std::vector<unsigned char> in(1 << 20, '\n'), out(1 << 20);
  std::string block;
  for (int i = 0; i < 1024; ++i) {
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      block.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  kelZABMaskBlock(reinterpret_cast<unsigned char*>(&block[0]));
  unsigned char header[KELZAB_HEADER_SIZE];
  kelZABFillHeader(header, KELZAB_HEADER_SIZE, static_cast<int32_t>(block.size()), 1 << 30);
  const std::string path = folder.Path("feeds.zab");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(header, 1, sizeof header, file);
  std::fwrite(block.data(), 1, block.size(), file);
  std::fclose(file);

  const std::string limit = "it claims 1073741824 bytes, more than the limit of 536870912 bytes for the directory";
  const CheckRun run = RunCheck(path);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(limit), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(" 0 errors"), std::string::npos) << run.output;
  const std::string play = "SDL_AUDIODRIVER=dummy '" VANT_PLAYER "' --batch '" + path + "' 2>&1";
  std::string output;
  FILE* pipe = popen(play.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find(limit), std::string::npos) << output;
}

// The player refuses a VANT_ZAB_MAX_ENTRY_SIZE that is not a size, naming it,
// as a wrong command line (exit 2).
TEST_F(CheckCommand, AnEntrySizeLimitThatIsNotASizeIsRefused) {
  for (const char* value : {"0", "100MB", "lots"}) {
    SCOPED_TRACE(value);
    const std::string command =
        std::string("VANT_ZAB_MAX_ENTRY_SIZE='") + value + "' '" VANT_PLAYER "' --check '" + SAMPLE_ARCHIVE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << output;
    EXPECT_NE(output.find(std::string("VANT_ZAB_MAX_ENTRY_SIZE='") + value + "' is not a size"), std::string::npos)
        << output;
  }
}

}  // namespace
