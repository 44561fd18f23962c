// vant-player: finds the demo archive, runs it, and turns the outcome into the
// exit status (0 played, 1 failed, 2 cancelled or wrong command line).
#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/vantErrorBox.h"
#include "app/vantErrorLog.h"
#include "app/vantRunDemo.h"
#include "app/vantSetup.h"
#include "app/vantSetupDialog.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "platform/system/vantCrashReport.h"
#include "platform/system/vantMessageBox.h"
#include "platform/system/vantTempFile.h"
#include "player/vantCheck.h"
#include "player/vantCommandLine.h"
#include "player/vantWatchSession.h"

namespace {

constexpr int kExitPlayed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;

bool EndsWithZab(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, ".zab") == 0;
}

// The setup dialog over the setup record: the dialog knows only its own choice.
bool AskSetup(VANT_SETUP& setup) {
  VANT_SETUPCHOICE choice;
  choice.demoName = setup.demoName.GetText();
  choice.width = setup.width;
  choice.height = setup.height;
  choice.windowMode = setup.windowMode;
  const bool accepted = vantRunSetupDialog(choice);
  setup.resolutions.Free();
  for (const VANT_RESOLUTIONITEM& r : choice.resolutions) setup.resolutions.Add(VANT_RESOLUTION{r.width, r.height});
  if (!accepted) return false;
  setup.width = choice.width;
  setup.height = choice.height;
  setup.windowMode = choice.windowMode;
  setup.multisampling = 0;
  return true;
}

// The first *.zab of the current directory in the order the listing returns.
std::string FindArchive() {
  DIR* dir = opendir(".");
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_type != DT_DIR && EndsWithZab(entry->d_name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before SDL installs handlers of its own. Plugins load from memory;
  // where the system has no memory files, a plugin's temporary file lives only
  // until its library is loaded, and goes on SIGINT, SIGTERM and SIGHUP in between.
  vantInstallTempFileCleanup();
  // A crash says whether plugin code or the player crashed, then ends the
  // process by the same signal.
  vantInstallCrashReport();
  // Standard error piped into a reader that went away (`| head`) must not end
  // a capture half written: writes to it fail quietly instead.
  signal(SIGPIPE, SIG_IGN);
  VANT_OPTIONS options;
  std::string error;
  if (!vantParseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "vant-player: %s\n%s", error.c_str(), vantUsage());
    return kExitCancelled;
  }
  if (!kelZABLibrary::CheckEntrySizeVariable(&error)) {
    std::fprintf(stderr, "vant-player: %s\n", error.c_str());
    return kExitCancelled;
  }
  if (options.help) {
    std::fputs(vantUsage(), stdout);
    return kExitPlayed;
  }
  if (options.version) {
    std::puts("vant-player " VANT_VERSION);
    return kExitPlayed;
  }
  // An author's --watch session outlives a crash of the demo: it plays in a
  // child process, restarted by this one (see vantWatchSession.h). Forked
  // here, before any window, thread or plugin exists.
  if (options.watch && !options.check && options.captureDir.empty()) {
    const int ended = vantRunWatchSession();
    if (ended >= 0) return ended;
  }
  vantInstallGtkErrorBox();
  if (options.batch || options.check) vantSetMessageBoxesEnabled(false);

  const std::string archive = options.archive.empty() ? FindArchive() : options.archive;
  if (archive.empty()) {
    vantShowErrorBox(nullptr, u"wat no demo");
    return kExitFailed;
  }

  const std::u16string name = kelUTF8ToUTF16(archive.c_str());
  if (options.check) return vantCheckDemo(name.c_str(), options);
  switch (RunDemo(name.c_str(), options, AskSetup)) {
    case vantRunResult::Played:
      return kExitPlayed;
    case vantRunResult::Cancelled:
      return kExitCancelled;
    case vantRunResult::Refused:
      // A wrong command line, known only once the demo is loaded.
      ShowErrorLog();
      return kExitCancelled;
    case vantRunResult::Failed:
      break;
  }
  ShowErrorLog();
  return kExitFailed;
}
