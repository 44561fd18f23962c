#include "player/vantCheck.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "engine/vantWarnings.h"
#include "foundation/kelEscape.h"
#include "foundation/kelUTF8.h"
#include "platform/system/vantCrashReport.h"

namespace {

// "3 warnings, 1 error" and a line end into `out`; async-signal-safe.
void FormatReport(char* out, int warnings, int errors) {
  char* at = vantFormatInt(out, warnings);
  std::strcpy(at, warnings == 1 ? " warning, " : " warnings, ");
  at += std::strlen(at);
  at = vantFormatInt(at, errors);
  std::strcpy(at, errors == 1 ? " error\n" : " errors\n");
}

void WriteReport(int warnings, int errors) {
  char line[96];
  FormatReport(line, warnings, errors);
  std::fflush(stdout);
  const char* text = line;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// A crash, an exit or a hang in plugin code ends the check right after its
// line: the report line still comes, counting the lines written so far.
void CrashEpilogue(int errors) { WriteReport(vantWarningCount(), vantErrorLogEchoedLines() + errors); }

// Loads as RunDemo does, without the dialog, the sound device and the frames.
// False when the load failed, or the demo is one playing would refuse; the
// error log says why.
bool LoadForCheck(const char16_t* archive, const VANT_OPTIONS& options) {
  std::unique_ptr<vantRenderer> renderer(new vantRenderer());
  std::unique_ptr<vantDemo> demo(new vantDemo());
  if (!demo->ReadProperties(archive)) return false;

  VANT_SETUP setup;
  setup.multisampling = 0;
  setup.windowMode = 0;
  setup.vsync = false;
  if (options.width > 0) {
    setup.width = options.width;
    setup.height = options.height;
  }
  // Plugins may call OpenGL while they load and initialise, so the check needs
  // the same kind of context as playing: a real one, in a window never shown.
  if (!renderer->InitializeDisplay()) {
    ReportError(g_ErrorLog, u"[main] Unable to initialize renderer");
    return false;
  }
  if (!renderer->OpenWindow(setup, true) || !renderer->CreateDevice(setup)) {
    ReportError(g_ErrorLog, u"[main] Unable to create renderer");
    return false;
  }
  // No sound device: Load still decodes the music and checks its format.
  bool loaded = demo->Load(archive, renderer.get());
  if (loaded && !vantDemoLengthFits(*demo)) loaded = false;
  renderer->ReleaseRenderTargets();
  demo.reset();
  renderer.reset();
  return loaded;
}

}  // namespace

int vantCheckDemo(const char16_t* archive, const VANT_OPTIONS& options) {
  vantResetWarnings();
  g_ErrorLog = kelString();
  // Each error goes out as it is found, so that a crash later in the load
  // cannot take it along; the report line counts them.
  vantSetErrorLogEcho(true, true);
  vantSetCrashEpilogue(CrashEpilogue);
  vantWatchPluginCalls(static_cast<unsigned>(options.checkTimeoutMs > 0 ? options.checkTimeoutMs : 30000));
  const bool loaded = LoadForCheck(archive, options);
  vantSetCrashEpilogue(nullptr);
  const std::string rest = vantErrorLogUnechoed();
  int errors = vantErrorLogEchoedLines();
  for (char c : rest) {
    if (c == '\n') ++errors;
    if (c != '\r') std::fputc(c, stderr);
  }
  vantSetErrorLogEcho(false);
  g_ErrorLog = kelString();
  // A failure whose cause reported nothing still counts.
  if (!loaded && errors == 0) errors = 1;
  const int warnings = vantWarningCount();
  std::fflush(stderr);
  WriteReport(warnings, errors);
  return warnings == 0 && errors == 0 ? 0 : 1;
}
