/*
 * Turns a tempo list into bars and beats, keys into answers, and music time into the time to draw.
 * The grid is built once as runs sorted by start; its bar and beat queries find a run and count
 * from its start by arithmetic, so rounding errors do not add up. OnKey changes nothing but the
 * loop marks: a seek is only answered, and the caller carries it out and then calls NoteSeek,
 * without which FrameTime refuses to go back.
 */
#include "player/vantTransport.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "animation/vantRhythm.h"

namespace {

// A press within this long of a bar's start goes to the bar before it, so that
// PageUp pressed again while playing walks back instead of landing on the bar
// it has just gone to.
constexpr int64_t kBarGrace = 250;

}  // namespace

vantBarGrid::vantBarGrid(const vantRhythm& rhythm) {
  std::vector<VANT_RHYTHMENTRY> entries;
  const kelArray<VANT_RHYTHMENTRY>& all = rhythm.GetEntries();
  for (int i = 0; i < all.GetCount(); ++i)
    if (all[i].bpm > 0) entries.push_back(all[i]);
  // Stability keeps document order among equal timestamps, which is what lets the loop below keep
  // the last of them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const VANT_RHYTHMENTRY& a, const VANT_RHYTHMENTRY& b) { return a.timestamp < b.timestamp; });
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].timestamp == entries[i].timestamp) continue;
    Run run;
    run.from = entries[i].timestamp;
    run.beatMs = 60000.0 / entries[i].bpm;
    // At least one beat, since bar lengths and beat numbers are divided by this.
    run.beatsPerBar = entries[i].signatureNumerator > 0 ? entries[i].signatureNumerator : 1;
    run.firstBar = 0;
    if (!runs.empty()) {
      // The bars of the run before, the last one cut short by this entry.
      const Run& last = runs.back();
      // At 120 bpm in 4/4 a bar lasts 2000 ms; a next entry 5000 ms later gives ceil(2.5) = 3, so
      // its first bar is shown as bar 4.
      const double barMs = last.beatMs * last.beatsPerBar;
      run.firstBar = last.firstBar + static_cast<int64_t>(std::ceil((run.from - last.from) / barMs));
    }
    runs.push_back(run);
  }
}

bool vantBarGrid::RunAt(int64_t time, size_t* r) const {
  // `*r` stays untouched on false, which NextBeat relies on.
  if (runs.empty() || time < runs[0].from) return false;
  size_t i = 0;
  while (i + 1 < runs.size() && runs[i + 1].from <= time) ++i;
  *r = i;
  return true;
}

int64_t vantBarGrid::BarStart(size_t r, int64_t k) const {
  const Run& run = runs[r];
  // The small subtraction stops floating-point excess from adding a millisecond: 2000.0000000001
  // stays 2000, while 1846.15 still becomes 1847.
  return run.from + static_cast<int64_t>(std::ceil(k * run.beatMs * run.beatsPerBar - 1e-6));
}

bool vantBarGrid::BarBeat(int64_t time, int* bar, int* beat) const {
  size_t r;
  if (!RunAt(time, &r)) return false;
  const Run& run = runs[r];
  const double barMs = run.beatMs * run.beatsPerBar;
  int64_t k = static_cast<int64_t>(std::floor((time - run.from) / barMs));
  // Bar starts are rounded up to whole ms: a time before the rounded start still
  // belongs to the bar before.
  while (k > 0 && BarStart(r, k) > time) --k;
  while (BarStart(r, k + 1) <= time) ++k;
  const double into = static_cast<double>(time - BarStart(r, k));
  int b = static_cast<int>(std::floor(into / run.beatMs + 1e-9));
  // Guards against rounding that would name a beat past the bar's last. With 500 ms beats in 4/4,
  // 3200 ms is 1200 ms into the second bar: bar 2, beat 3.
  if (b >= run.beatsPerBar) b = run.beatsPerBar - 1;
  *bar = static_cast<int>(run.firstBar + k + 1);
  *beat = b + 1;
  return true;
}

bool vantBarGrid::PreviousBar(int64_t time, int64_t grace, int64_t* start) const {
  // The latest bar start at or before `last`.
  const int64_t last = time - grace - 1;
  // With 2000 ms bars and a grace of 250, a time of 2200 looks back from 1949 and finds 0, while
  // 2300 looks from 2049 and finds 2000.
  size_t r;
  if (!RunAt(last, &r)) return false;
  const Run& run = runs[r];
  int64_t k = static_cast<int64_t>(std::floor((last - run.from) / (run.beatMs * run.beatsPerBar)));
  if (k < 0) k = 0;
  while (k > 0 && BarStart(r, k) > last) --k;
  while (BarStart(r, k + 1) <= last) ++k;
  *start = BarStart(r, k);
  return true;
}

bool vantBarGrid::NextBar(int64_t time, int64_t* start) const {
  if (runs.empty()) return false;
  size_t r;
  // Before the first entry, the next bar is the one that entry starts.
  if (!RunAt(time, &r)) {
    *start = runs[0].from;
    return true;
  }
  const Run& run = runs[r];
  int64_t k = static_cast<int64_t>(std::floor((time - run.from) / (run.beatMs * run.beatsPerBar)));
  if (k < 0) k = 0;
  while (k > 0 && BarStart(r, k) > time) --k;
  while (BarStart(r, k) <= time) ++k;
  int64_t next = BarStart(r, k);
  // A tempo change can cut the last bar of a run short.
  if (r + 1 < runs.size() && next > runs[r + 1].from) next = runs[r + 1].from;
  *start = next;
  return true;
}

std::vector<vantBarGrid::Beat> vantBarGrid::Beats(int64_t from, int64_t to, size_t limit) const {
  std::vector<Beat> beats;
  for (size_t r = 0; r < runs.size() && beats.size() < limit; ++r) {
    const Run& run = runs[r];
    // A run's beats stop where the next run starts, even in the middle of a bar.
    const int64_t end = r + 1 < runs.size() ? std::min(to, runs[r + 1].from) : to;
    if (end <= run.from || end <= from) continue;
    // Starts one beat early to allow for the rounding of starts; beats before `from` are skipped
    // below.
    int64_t k = from > run.from ? static_cast<int64_t>(std::floor((from - run.from) / run.beatMs)) - 1 : 0;
    if (k < 0) k = 0;
    for (;; ++k) {
      const int64_t start = run.from + static_cast<int64_t>(std::ceil(k * run.beatMs - 1e-6));
      if (start >= end || beats.size() >= limit) break;
      if (start < from) continue;
      beats.push_back(
          {start, static_cast<int>(run.firstBar + k / run.beatsPerBar + 1), static_cast<int>(k % run.beatsPerBar + 1)});
    }
  }
  return beats;
}

bool vantBarGrid::PreviousBeat(int64_t time, int64_t* start) const {
  size_t r;
  if (!RunAt(time - 1, &r)) return false;
  // The window reaches back one beat and a little more, so it holds the latest beat: at 120 bpm,
  // time 1000 searches [499, 1000) and finds 500.
  const std::vector<Beat> beats = Beats(time - static_cast<int64_t>(std::ceil(runs[r].beatMs)) - 1, time);
  if (beats.empty()) return false;
  *start = beats.back().start;
  return true;
}

bool vantBarGrid::NextBeat(int64_t time, int64_t* start) const {
  if (runs.empty()) return false;
  // Before the first run this stays 0, so that run's beat length sizes the window.
  size_t r = 0;
  RunAt(time, &r);
  const std::vector<Beat> beats = Beats(time + 1, time + 2 + static_cast<int64_t>(std::ceil(runs[r].beatMs)), 1);
  if (beats.empty()) return false;
  *start = beats.front().start;
  return true;
}

bool vantBarGrid::NearestBeat(int64_t time, int64_t* start) const {
  int64_t before = 0, after = 0;
  // Asking from `time` + 1 lets a beat exactly at `time` count as the one before, at distance 0.
  // On a tie the earlier beat wins.
  const bool hasBefore = PreviousBeat(time + 1, &before);
  const bool hasAfter = NextBeat(time, &after);
  if (!hasBefore && !hasAfter) return false;
  *start = !hasAfter || (hasBefore && time - before <= after - time) ? before : after;
  return true;
}

int64_t vantTransport::SnapToFrame(int64_t time) const {
  // At 60 fps, 20 ms gives n = 1 and the candidates 16 and 33, so 16. Frame times are rounded
  // down, so 16 ms itself gives n = 0 and is matched by the upper candidate.
  const int64_t n = time * frameRate / 1000;
  const int64_t a = FrameTime(n), b = FrameTime(n + 1);
  return time - a <= b - time ? a : b;
}

int64_t vantTransport::NeighbourFrame(int64_t time, int direction) const {
  int64_t n = time * frameRate / 1000;
  if (direction > 0) {
    while (FrameTime(n) <= time) ++n;
  } else {
    // Starts one frame ahead and walks down to a strictly earlier time: from 33 ms at 60 fps to
    // 16. Frame 0 is the floor.
    n += 1;
    while (n > 0 && FrameTime(n) >= time) --n;
  }
  return FrameTime(n);
}

void vantTransport::SetDemo(uint32_t newLength, vantBarGrid newGrid) {
  length = newLength;
  grid = std::move(newGrid);
  loopStart = std::min(loopStart, length);
  loopEnd = std::min(loopEnd, length);
  // A loop lying wholly past the new end collapses to one point and is dropped; a lone start mark
  // is kept.
  if (marks == 2 && loopEnd <= loopStart) marks = 0;
}

uint32_t vantTransport::Clamp(int64_t t) const {
  if (t < 0) return 0;
  if (t > length) return length;
  return static_cast<uint32_t>(t);
}

vantTransport::Answer vantTransport::OnKey(const vantKeyPress& key, uint32_t now) {
  Answer answer;
  auto seek = [&](int64_t t) {
    answer.action = Action::Seek;
    answer.time = Clamp(t);
  };
  const int64_t step = key.shift ? 10000 : 1000;
  int64_t bar;
  // One frame, or with Shift one beat (a second without a rhythm), paused.
  auto frameStep = [&](int direction) {
    int64_t to = 0;
    const int64_t at = static_cast<int64_t>(now);
    if (key.shift) {
      // Without a beat to go to, the step is one second.
      if (!(direction < 0 ? grid.PreviousBeat(at, &to) : grid.NextBeat(at, &to))) to = at + direction * 1000;
    } else {
      to = NeighbourFrame(at, direction);
    }
    seek(to);
    answer.pause = true;
  };
  // Must come before the switch, where a plain arrow would seek.
  if (key.ctrl && (key.key == vantKey::Left || key.key == vantKey::Right)) {
    answer.action = Action::Edit;
    return answer;
  }
  switch (key.key) {
    case vantKey::Space: answer.action = Action::TogglePause; break;
    case vantKey::Left: seek(static_cast<int64_t>(now) - step); break;
    case vantKey::Right: seek(static_cast<int64_t>(now) + step); break;
    case vantKey::Home: seek(0); break;
    case vantKey::PageUp:
      if (grid.PreviousBar(now, kBarGrace, &bar)) seek(bar);
      break;
    case vantKey::PageDown:
      if (grid.NextBar(now, &bar)) seek(bar);
      break;
    case vantKey::L:
      if (marks == 0) {
        loopStart = now;
        marks = 1;
      } else if (marks == 1) {
        // Marks set in either order make the same loop; two at one time make none.
        loopEnd = std::max(loopStart, now);
        // `loopEnd` is taken first because this line overwrites the old mark: 8000 then 5000 gives
        // 5000 to 8000.
        loopStart = std::min(loopStart, now);
        marks = loopEnd > loopStart ? 2 : 0;
      } else {
        marks = 0;
      }
      break;
    case vantKey::F5: answer.action = Action::Reload; break;
    case vantKey::Tab: answer.action = Action::ToggleOverlay; break;
    case vantKey::Comma:
      frameStep(-1);
      break;
    case vantKey::Period:
      frameStep(1);
      break;
    case vantKey::Up:
    case vantKey::Down:
    case vantKey::K:
    case vantKey::I:
    case vantKey::BracketLeft:
    case vantKey::BracketRight:
    case vantKey::Delete:
    case vantKey::Z:
    case vantKey::S:
    case vantKey::Plus:
    case vantKey::Minus:
      answer.action = Action::Edit;
      break;
  }
  return answer;
}

uint32_t vantTransport::FrameTime(uint32_t musicTime, bool* loopBack) {
  uint32_t t = musicTime;
  // Holds the picture when the music clock slips back: after 5000, a reading of 4990 draws 5000.
  // One NoteSeek lifts this for one call, so a loop's jump back needs it too, or the time stays at
  // the loop's end.
  if (!seeked && t < lastDrawn) t = lastDrawn;
  seeked = false;
  *loopBack = marks == 2 && t >= loopEnd;
  lastDrawn = t;
  return t;
}
