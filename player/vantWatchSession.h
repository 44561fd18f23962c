// vantWatchSession: an author's --watch session that outlives a crash of the
// demo. The process forks before anything else starts (no window, no thread,
// no plugin loaded): the parent only waits, and the child plays. When the child
// dies of a fatal signal once it has begun loading the demo, the parent starts
// a new child at once, which opens the window again with the same settings,
// shows the crash line and goes on watching; the next change (or F5) loads the
// demo and plays it from the time the crash happened, paused if it was. Any
// other end of the child (an exit, Escape, SIGTERM) ends the session the same
// way. A crash before loading began (the player's own, with nothing an author
// could change) ends the session by that signal, so it never loops.
#pragma once

#include <cstdint>
#include <string>

// What the child shares with its parent, in memory both map.
struct vantWatchShared {
  int restarted = 0;    // this child follows one that crashed
  int loadStarted = 0;  // the child has begun loading the demo (plugin code may run)
  uint32_t timeMs = 0;  // the demo time of the last frame shown
  int paused = 0;
  int width = 0;  // the window's settings, for the next child
  int height = 0;
  int windowMode = -1;
  int placed = 0;  // windowX, windowY hold where the window was last seen
  int windowX = 0;
  int windowY = 0;
  char crashLine[1024] = {};  // the crash handler's line
  int64_t crashedAtNs = 0;    // when the parent saw the crash (CLOCK_REALTIME)
};

// Whether anything at `path` (a file, or a folder and everything under it,
// links not followed) was modified after `sinceNs` (CLOCK_REALTIME): a change
// made between a crash and the new child's watch is not lost.
bool vantChangedSince(const std::string& path, int64_t sinceNs);

// Null outside a watched child.
vantWatchShared* vantWatchSharedState();

// Forks the session. Returns -1 in the child, which goes on as the player;
// the parent returns only when the session ends, with the exit status to end
// with (a child ended by a signal other than a crash ends the parent by the
// same signal). Returns -2 when the session cannot be set up (the player then
// plays without it, as before).
int vantRunWatchSession();
