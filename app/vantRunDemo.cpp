#include "app/vantRunDemo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "player/vantAuthorLoop.h"
#include "player/vantCapture.h"
#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"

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

  const bool askUser = dialog && !options.noSetup && !options.batch;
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

  // Capture mode has no sound device: the music is rendered offline.
  if (!capture && !demo->GetMusicPlayer().Init(setup.soundDevice, renderer->GetWindowHandle()))
    return vantRunResult::Failed;

  vantCapture recorder;
  if (capture && !recorder.Begin(options, renderer->GetWidth(), renderer->GetHeight())) return vantRunResult::Failed;

  if (!demo->Load(archive, renderer.get())) return vantRunResult::Failed;

  renderer->BeginFrame();
  renderer->EndFrame();

  const uint32_t length = demo->GetLength();
  if (length > vantDemo::kMostLength) {
    const std::u16string ms = kelUTF8ToUTF16(std::to_string(length).c_str());
    ReportError(g_ErrorLog, u"[demo] The demo is %s ms long (its music or its parameter clips), more than the 24 hours "
                            u"a demo may last", ms.c_str());
    return vantRunResult::Failed;
  }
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
  bool recorded = true;
  if (capture) {
    recorded = recorder.Record(*demo, *renderer, length);
  } else {
    vantAuthorLoop author(archive, options, *renderer);
    author.Begin(*demo);
    PlayFrames(demo, *renderer, author);
  }

  demo->GetMusicPlayer().Stop();
  renderer->ReleaseRenderTargets();
  demo.reset();
  renderer.reset();
  return recorded ? vantRunResult::Played : vantRunResult::Failed;
}
