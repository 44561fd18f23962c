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
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "tests/support/vantPlayerProcess.h"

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

TEST_F(CheckCommand, AFailedLoadPrintsItsChainAndCountsIt) {
  const CheckRun run = RunCheck(folder.Path("nowhere.zab"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "[demo] Unable to open archive '" + folder.Path("nowhere.zab") +
                            "': No such file or directory\n"
                            "[demo] Unable to load 'vant.xml'\n"
                            "[demo] Unable to load main demo XML\n"
                            "0 warnings, 3 errors\n");
}

}  // namespace
