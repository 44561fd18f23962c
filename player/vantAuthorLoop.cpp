#include "player/vantAuthorLoop.h"

#include <time.h>

#include <cstdio>

#include "app/vantErrorLog.h"
#include "app/vantMainLoop.h"
#include "app/vantMusicPlayer.h"
#include "app/vantRenderer.h"
#include "engine/vantDemo.h"
#include "engine/vantWarnings.h"
#include "foundation/kelUTF8.h"
#include "platform/window/vantWindow.h"
#include "player/vantWatchSession.h"

namespace {

// The error log's lines (CR LF each) as text with plain line ends.
std::string LogLines(const kelString& log) {
  std::string text = kelUTF16ToUTF8(log.GetText());
  std::string lines;
  for (char c : text)
    if (c != '\r') lines += c;
  return lines;
}

}  // namespace

vantAuthorLoop::vantAuthorLoop(const char16_t* archive, const VANT_OPTIONS& options, vantRenderer& renderer)
    : archive(archive),
      options(options),
      renderer(renderer),
      transport(0, vantBarGrid()),
      overlay(*renderer.GetWindow(), transport, edits) {}

vantAuthorLoop::~vantAuthorLoop() {
  const std::string unsaved = edits.NameUnsaved("closing");
  if (!unsaved.empty()) std::fprintf(stderr, "%s\n", unsaved.c_str());
}

void vantAuthorLoop::Begin(vantDemo& demo) {
  transport.SetDemo(demo.GetLength(), vantBarGrid(demo.GetRhythm()));
  edits.Begin(demo, kelUTF16ToUTF8(archive.c_str()));
  transport.SetFrameRate(options.fps);
  overlay.SetDemo(demo);
  renderer.GetWindow()->TakeKeys();  // presses made while loading are not for the transport
  vantWatchShared* shared = vantWatchSharedState();
  if (shared && shared->restarted) {
    // Where the crashed run was.
    demo.GetMusicPlayer().Seek(shared->timeMs);
    if (shared->paused) demo.GetMusicPlayer().Pause();
    transport.NoteSeek();
    std::fprintf(stderr, "vant-player: playing again from %s\n", vantFormatTime(shared->timeMs).c_str());
  } else if (options.startMs > 0) {
    demo.GetMusicPlayer().Seek(static_cast<unsigned int>(options.startMs));
    transport.NoteSeek();
  }
  if (options.watch && !watching) {
    std::string error;
    watching = watch.Start(kelUTF16ToUTF8(archive.c_str()), error);
    if (!watching)
      std::fprintf(stderr, "vant-player: --watch: %s; changes will not reload (F5 still does)\n", error.c_str());
  }
}

bool vantAuthorLoop::WaitForChange(const std::string& crashLine) {
  std::string line = crashLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  overlay.ShowCrash(line);
  if (vantWatchShared* shared = vantWatchSharedState()) overlay.SetFrame(shared->timeMs, shared->paused != 0);
  std::string error;
  watching = watch.Start(kelUTF16ToUTF8(archive.c_str()), error);
  if (!watching) std::fprintf(stderr, "vant-player: --watch: %s; F5 reloads\n", error.c_str());
  // A change made while this process started (after the crash, before the
  // watch began) counts as well.
  vantWatchShared* shared = vantWatchSharedState();
  bool changed = shared && vantChangedSince(kelUTF16ToUTF8(archive.c_str()), shared->crashedAtNs);
  while (!changed) {
    renderer.PumpMessages();
    if (renderer.GetQuit()) return false;
    for (const vantKeyPress& key : renderer.GetWindow()->TakeKeys()) {
      const vantTransport::Answer answer = transport.OnKey(key, 0);
      if (answer.action == vantTransport::Action::Reload) changed = true;
    }
    if (watching && watch.Changed(vantMusicPlayer::GetTickCount())) changed = true;
    renderer.BeginFrame();
    renderer.EndFrame();
    const timespec pause = {0, 30 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  overlay.ShowCrash(std::string());
  std::fputs("vant-player: reloading the demo\n", stderr);
  return true;
}

void vantAuthorLoop::ApplyKeys(vantDemo& demo) {
  vantMusicPlayer& music = demo.GetMusicPlayer();
  for (const vantKeyPress& key : renderer.GetWindow()->TakeKeys()) {
    // A number being typed into the timeline takes the keys (a '.' is its own).
    if (overlay.TakesTyping()) continue;
    const vantTransport::Answer answer = transport.OnKey(key, music.GetTime());
    switch (answer.action) {
      case vantTransport::Action::Seek:
        if (answer.pause) music.Pause();
        music.Seek(answer.time);
        transport.NoteSeek();
        break;
      case vantTransport::Action::Edit:
        ApplyEdit(demo, key);
        break;
      case vantTransport::Action::TogglePause:
        if (music.IsPaused())
          music.Resume();
        else
          music.Pause();
        break;
      case vantTransport::Action::Reload:
        reloadWanted = true;
        break;
      case vantTransport::Action::ToggleOverlay:
        overlay.Toggle();
        break;
      case vantTransport::Action::None:
        break;
    }
  }
  uint32_t clicked;
  if (overlay.TakeSeek(&clicked)) {
    music.Seek(clicked);
    transport.NoteSeek();
  }
}

void vantAuthorLoop::ApplyEdit(vantDemo& demo, const vantKeyPress& key) {
  vantMusicPlayer& music = demo.GetMusicPlayer();
  const vantEditSession::Answer answer = edits.OnKey(key, music.GetTime(), transport);
  if (answer.seek) {
    music.Seek(answer.time);
    transport.NoteSeek();
  }
  if (answer.zoom) overlay.Zoom(answer.zoom);
  if (!answer.message.empty()) std::fprintf(stderr, "vant-player: %s\n", answer.message.c_str());
  // Our own save is no change to reload for.
  if (watching && answer.saved) watch.IgnoreWritten("vant.xml", vantMusicPlayer::GetTickCount());
  // An edit may lengthen the demo.
  if (demo.GetLength() != transport.Length()) transport.SetDemo(demo.GetLength(), vantBarGrid(demo.GetRhythm()));
}

bool vantAuthorLoop::Frame(std::unique_ptr<vantDemo>& demo, int32_t* time) {
  ApplyKeys(*demo);
  if (watching && watch.Changed(vantMusicPlayer::GetTickCount())) reloadWanted = true;
  if (reloadWanted) {
    reloadWanted = false;
    Reload(demo);
    if (renderer.GetQuit()) return false;
  }
  vantMusicPlayer& music = demo->GetMusicPlayer();
  bool loopBack = false;
  uint32_t t = transport.FrameTime(music.GetTime(), &loopBack);
  if (loopBack) {
    music.Seek(transport.LoopStart());
    transport.NoteSeek();
    t = transport.FrameTime(music.GetTime(), &loopBack);
  }
  if (t > transport.Length()) {
    if (!options.watch) return false;
    // An author watching the files keeps the window: the end holds as a pause
    // would, until a key or a reload moves on.
    music.Pause();
    music.Seek(transport.Length());
    transport.NoteSeek();
    t = transport.FrameTime(music.GetTime(), &loopBack);
  }
  overlay.SetFrame(t, music.IsPaused());
  if (vantWatchShared* shared = vantWatchSharedState()) {
    shared->timeMs = t;
    shared->paused = music.IsPaused() ? 1 : 0;
    // Where the author put the window, for the one a restart opens.
    int x = 0, y = 0;
    if (renderer.GetWindow() && renderer.GetWindow()->GetPosition(&x, &y)) {
      shared->windowX = x;
      shared->windowY = y;
      shared->placed = 1;
    }
  }
  *time = static_cast<int32_t>(t);
  return true;
}

void vantAuthorLoop::Reload(std::unique_ptr<vantDemo>& demo) {
  vantMusicPlayer& oldMusic = demo->GetMusicPlayer();
  const bool wasPaused = oldMusic.IsPaused();
  const uint32_t at = oldMusic.GetTime();
  oldMusic.Pause();
  std::fputs("vant-player: reloading the demo\n", stderr);
  const std::string unsaved = edits.NameUnsaved("reloading");
  if (!unsaved.empty()) std::fprintf(stderr, "%s\n", unsaved.c_str());
  const unsigned int began = vantMusicPlayer::GetTickCount();
  // The picture playing stays until the new demo is ready, with the mark on
  // it: the frame on the back buffer is shown once more with the overlay.
  overlay.SetReloading(true);
  renderer.EndFrame();
  const bool echoing = vantErrorLogEchoing();
  vantSetErrorLogEcho(false);

  // The new demo gets a registry of targets (and numbering) of its own, so that
  // the one playing keeps its targets should the new one fail.
  kelDictionary<kelString, vantRenderTarget*> kept;
  renderer.SwapRenderTargets(kept);
  const int counter = renderer.GetRenderTargetCounter();
  renderer.SetRenderTargetCounter(0);
  // What the reload reports is its own; the log from before is put back.
  const kelString logBefore = g_ErrorLog;
  g_ErrorLog = kelString();

  // Each load's warnings are counted and capped on their own: without this an
  // author's later reloads would say nothing once the first ones filled the cap.
  vantResetWarnings();

  std::unique_ptr<vantDemo> fresh(new vantDemo());
  fresh->SetLoadingScreenShown(false);
  bool loaded = fresh->ReadProperties(archive.c_str()) && fresh->Load(archive.c_str(), &renderer);
  // Refused as a start refuses it.
  if (loaded && !renderer.GetQuit()) loaded = vantDemoLengthFits(*fresh);
  if (loaded && !renderer.GetQuit()) {
    // The new demo's frame at the resume time is shown first: the sweep after it
    // renders every second of the demo, which takes a while on a slow renderer
    // (seconds with Mesa's software one), and the author wants to see the change.
    fresh->RenderFrame(static_cast<float>(at), &renderer);
    const uint32_t length = fresh->GetLength();
    std::fputs("Start precache...\n", stderr);
    for (int32_t t : vantPrecacheTimes(length)) fresh->Precache(static_cast<float>(t), &renderer);
    std::fputs("Precache done...\n", stderr);
  }
  const std::string failure = LogLines(g_ErrorLog);
  g_ErrorLog = logBefore;
  overlay.SetReloading(false);
  if (echoing) vantSetErrorLogEcho(true);

  if (!loaded) {
    std::fputs(failure.c_str(), stderr);
    std::fputs("vant-player: the reload failed; the last good demo plays on\n", stderr);
    renderer.ReleaseRenderTargets();
    fresh.reset();
    renderer.SwapRenderTargets(kept);
    renderer.SetRenderTargetCounter(counter);
    overlay.SetError(failure.empty() ? "the demo did not load" : failure);
    if (!wasPaused) oldMusic.Resume();
    return;
  }

  // What the new demo's first frames logged (a plugin that threw) is said too.
  std::fputs(failure.c_str(), stderr);
  // The same sound device plays on: the new demo takes it over from the old.
  if (!fresh->GetMusicPlayer().AdoptOutput(oldMusic)) {
    std::fputs(LogLines(g_ErrorLog).c_str(), stderr);
    g_ErrorLog = logBefore;
  }
  // The old demo's targets go first, then the demo, as at the end of a run.
  renderer.SwapRenderTargets(kept);
  renderer.ReleaseRenderTargets();
  demo = std::move(fresh);
  renderer.SwapRenderTargets(kept);

  transport.SetDemo(demo->GetLength(), vantBarGrid(demo->GetRhythm()));
  edits.Begin(*demo, kelUTF16ToUTF8(archive.c_str()));
  overlay.SetDemo(*demo);
  overlay.SetError(std::string());
  vantMusicPlayer& music = demo->GetMusicPlayer();
  music.Play();
  if (wasPaused) music.Pause();
  music.Seek(at);
  transport.NoteSeek();
  std::fprintf(stderr, "vant-player: reloaded at %s in %u ms\n", vantFormatTime(at).c_str(),
               vantMusicPlayer::GetTickCount() - began);
}
