#include "app/vantRunDemo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "platform/window/vantWindow.h"
#include "player/vantAuthorLoop.h"
#include "player/vantCapture.h"
#include "player/vantWatchSession.h"

namespace {

// Settings given on the command line replace the defaults and the dialog.
void ApplyOptions(const VANT_OPTIONS& options, VANT_SETUP& setup) {
  if (options.windowMode >= 0) setup.windowMode = options.windowMode;
  if (options.width > 0) {
    setup.width = options.width;
    setup.height = options.height;
  }
  if (options.noVsync) setup.vsync = false;
  // Offline capture renders into a window of its own size and waits for nothing.
  if (!options.captureDir.empty()) {
    if (options.windowMode < 0) setup.windowMode = 0;
    setup.vsync = false;
  }
}

// The main loop: frames timed by the music until the length is passed or quit.
// The author's keys and reloads act between the events and the frame; a reload
// may replace the demo.
void PlayFrames(std::unique_ptr<vantDemo>& demo, vantRenderer& renderer, vantAuthorLoop& author) {
  while (!renderer.GetQuit()) {
    renderer.PumpMessages();
    int32_t t;
    if (!author.Frame(demo, &t)) break;
    t = vantQuantiseTime(t, renderer.GetFrameRateLimit());
    demo->RenderFrame(static_cast<float>(t), &renderer);
  }
}

// A start at or after the end would play or capture nothing.
bool CheckStart(const VANT_OPTIONS& options, uint32_t length) {
  if (options.startMs <= 0 || static_cast<uint32_t>(options.startMs) < length) return true;
  const std::string start = std::to_string(options.startMs), end = std::to_string(length);
  ReportError(g_ErrorLog, u"[main] --start %s is at or after the end of the demo, which is %s ms (%s) long", start, end,
              vantCaptureClock(length));
  return false;
}

}  // namespace

vantRunResult RunDemo(const char16_t* archive, const VANT_OPTIONS& options, vantSetupDialogFn dialog) {
  VANT_SETUP setup;
  setup.multisampling = 0;
  ApplyOptions(options, setup);
  const bool capture = !options.captureDir.empty();

  std::unique_ptr<vantRenderer> renderer(new vantRenderer());
  std::unique_ptr<vantDemo> demo(new vantDemo());

  if (!demo->ReadProperties(archive)) return vantRunResult::Failed;
  setup.demoName = demo->GetName();

  // Without a display SDL falls back to a driver that draws into memory: the
  // demo would "play" unseen for its whole length and end as if all went well.
  bool displayed = renderer->InitializeDisplay();
  const char* invisible = displayed ? renderer->GetInvisibleVideoDriver() : nullptr;
  if (invisible && !capture) {
    const std::u16string driver = kelUTF8ToUTF16(invisible);
    ReportError(g_ErrorLog, u"[main] No display to show the demo on (video driver '%s'): "
                            u"set DISPLAY, or render offline with --capture", driver.c_str());
    displayed = false;
  }
  if (!displayed) {
    ReportError(g_ErrorLog, u"[main] Unable to initialize renderer");
    return vantRunResult::Failed;
  }

  // A run that follows a crash under --watch opens the window as it was.
  vantWatchShared* shared = vantWatchSharedState();
  const bool restarted = shared && shared->restarted;
  if (restarted) {
    setup.width = shared->width;
    setup.height = shared->height;
    setup.windowMode = shared->windowMode;
    // The window manager would place the new window where it likes.
    if (shared->placed) renderer->GetWindow()->PlaceNextAt(shared->windowX, shared->windowY);
  }
  const bool askUser = dialog && !options.noSetup && !options.batch && !restarted;
  if (askUser && !dialog(setup)) {
    demo.reset();
    renderer.reset();
    return vantRunResult::Cancelled;
  }

  if (!renderer->OpenWindow(setup) || !renderer->CreateDevice(setup)) {
    ReportError(g_ErrorLog, u"[main] Unable to create renderer");
    return vantRunResult::Failed;
  }
  renderer->SetQuit(false);
  if (shared) {
    shared->width = setup.width;
    shared->height = setup.height;
    shared->windowMode = setup.windowMode;
  }

  // Capture mode has no sound device: the music is rendered offline.
  if (!capture && !demo->GetMusicPlayer().Init(setup.soundDevice, renderer->GetWindowHandle()))
    return vantRunResult::Failed;

  vantCapture recorder;
  if (capture && !recorder.Begin(options, renderer->GetWidth(), renderer->GetHeight()))
    return recorder.Refused() ? vantRunResult::Refused : vantRunResult::Failed;

  std::unique_ptr<vantAuthorLoop> author;
  if (!capture) author.reset(new vantAuthorLoop(archive, options, *renderer));
  if (restarted) {
    // The demo crashed: its line stays up until the author changes something.
    const std::string line = shared->crashLine;
    shared->crashLine[0] = 0;
    if (!author->WaitForChange(line)) return vantRunResult::Played;
    // Read anew (the files changed); the demo keeps the sound device it opened.
    if (!demo->ReadProperties(archive)) return vantRunResult::Failed;
    demo->SetLoadingScreenShown(false);
  }
  if (shared) shared->loadStarted = 1;

  if (!demo->Load(archive, renderer.get())) {
    // Escape or the window closed while loading.
    if (renderer->GetQuit()) return vantRunResult::Cancelled;
    return vantRunResult::Failed;
  }

  renderer->BeginFrame();
  renderer->EndFrame();

  if (!vantDemoLengthFits(*demo)) return vantRunResult::Failed;
  const uint32_t length = demo->GetLength();
  if (!CheckStart(options, length) || (capture && !recorder.CheckSpan(length))) return vantRunResult::Refused;
  // What goes into the error log from here on (a plugin that threw, a failed
  // Render; the sweep draws every frame first) is said at once: a run that
  // plays to its end shows no box.
  vantSetErrorLogEcho(true);
  // When the first frame comes: a capture's is its first frame's time; when
  // playing, the music's position right after it starts (at the start time),
  // with a second either way for the author loop's start, a slow machine and
  // the frame-rate quantisation. The sweep need not leave what that frame
  // draws again.
  int64_t firstFrom = std::max(0, options.startMs - 1000);
  int64_t firstTo = static_cast<int64_t>(std::max(0, options.startMs)) + 1000;
  if (capture) {
    const vantCaptureRange range = vantCaptureFrames(options.startMs, options.durationMs, length, options.fps);
    firstFrom = firstTo = vantCaptureFrameTime(range.first, options.fps);
  }
  const bool firstKnown = firstTo <= INT32_MAX;
  std::fputs("Start precache...\n", stderr);
  demo->PrecacheSweep(renderer.get(), nullptr, firstKnown ? static_cast<int32_t>(firstFrom) : -1,
                      firstKnown ? static_cast<int32_t>(firstTo) : -1);
  std::fputs("Precache done...\n", stderr);

  demo->GetMusicPlayer().Play();
  vantCaptureOutcome recorded = vantCaptureOutcome::Finished;
  if (capture) {
    recorded = recorder.Record(*demo, *renderer, length);
  } else {
    author->Begin(*demo);
    PlayFrames(demo, *renderer, *author);
  }
  author.reset();

  demo->GetMusicPlayer().Stop();
  renderer->ReleaseRenderTargets();
  demo.reset();  // effects' Release and destructors: plugin code that may still report
  renderer.reset();

  const bool unechoed = vantErrorLogSayUnechoed();
  const int logged = vantErrorLogEchoedLines();
  vantSetErrorLogEcho(false);
  const bool played = recorded != vantCaptureOutcome::Failed;
  if (played && (logged > 0 || unechoed))
    std::fprintf(stderr, "vant-player: the demo played, with errors logged while it played (above)\n");
  if (played) vantClearErrorLog();
  switch (recorded) {
    case vantCaptureOutcome::Finished:
      return vantRunResult::Played;
    case vantCaptureOutcome::Stopped:
      return vantRunResult::Cancelled;
    case vantCaptureOutcome::Failed:
      break;
  }
  return vantRunResult::Failed;
}
