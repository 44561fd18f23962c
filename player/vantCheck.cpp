#include "player/vantCheck.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "engine/vantWarnings.h"
#include "foundation/kelEscape.h"
#include "foundation/kelUTF8.h"

namespace {

// Writes the error log to standard error line by line and returns the number of lines.
int WriteErrorLines() {
  const std::string log = kelUTF16ToUTF8(g_ErrorLog.GetText());
  int lines = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    // Escaped: the log quotes names and texts from the archive.
    std::fprintf(stderr, "%s\n", kelEscapeForDisplay(log.substr(start, end - start)).c_str());
    ++lines;
    start = end + 2;
  }
  g_ErrorLog = kelString();
  return lines;
}

// Loads as RunDemo does, without the dialog, the sound device and the frames.
// False when the load failed; the error log says why.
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
  const bool loaded = demo->Load(archive, renderer.get());
  renderer->ReleaseRenderTargets();
  demo.reset();
  renderer.reset();
  return loaded;
}

}  // namespace

int vantCheckDemo(const char16_t* archive, const VANT_OPTIONS& options) {
  vantResetWarnings();
  g_ErrorLog = kelString();
  const bool loaded = LoadForCheck(archive, options);
  int errors = WriteErrorLines();
  // A failure whose cause reported nothing still counts.
  if (!loaded && errors == 0) errors = 1;
  const int warnings = vantWarningCount();
  std::fflush(stderr);
  std::printf("%d warning%s, %d error%s\n", warnings, warnings == 1 ? "" : "s", errors, errors == 1 ? "" : "s");
  std::fflush(stdout);
  return warnings == 0 && errors == 0 ? 0 : 1;
}
