/*
 * Formats each warning into one bounded, escaped line, counts it, and keeps and prints the first
 * ones of a run. One mutex guards the kept lines and the write switch, while the count is atomic
 * so that it can also be read without the lock. The second half turns an unknown name into a hint:
 * an edit distance bounded by the word's length picks the nearest candidate, and two wrappers
 * phrase the result.
 */
#include "engine/vantWarnings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "foundation/kelEscape.h"
#include "foundation/kelUTF8.h"

namespace {

std::mutex g_mutex;
std::atomic<int> g_count{0};  // read without the lock by a crash's report line
std::vector<std::string> g_lines;
bool g_written = true;

// Edit distance with adjacent swaps (optimal string alignment), over UTF-16 units.
// Stops early once every entry of a row exceeds `limit`.
int Distance(const std::u16string& a, const std::u16string& b, int limit) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > static_cast<size_t>(limit)) return limit + 1;
  // Three rolling rows of the distance table: row i-2 (needed only for swaps), row i-1 and the row
  // being filled.
  std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
  for (size_t j = 0; j <= m; ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    current[0] = static_cast<int>(i);
    int best = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap costs one edit on top of the row two back: "colro" against "color" gives 0 + 1 = 1,
      // where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      best = std::min(best, d);
    }
    // No later row can get back under the limit, since a swap from the row before this one also
    // adds an edit. A result above `limit` only means too far; it need not be the true distance.
    if (best > limit) return limit + 1;
    before.swap(previous);
    previous.swap(current);
  }
  return previous[m];
}

}  // namespace

void vantWarnList(int line, const char16_t* format, const kelFormatArg* args, int count) {
  const int n = kelFormatLengthList(format, args, count);
  std::u16string text;
  // A negative length means the format could not be expanded, so the raw format is shown instead.
  if (n < 0) {
    text = format;
  } else {
    text.assign(static_cast<size_t>(n) + 1, u'\0');
    kelFormatTextList(&text[0], n, format, args, count);
    text.resize(static_cast<size_t>(n));
  }
  // A warning quotes words of the description, which may be megabytes long.
  if (text.size() > kVantWarningUnits) text = text.substr(0, kVantWarningUnits) + u"...";
  char prefix[48];
  if (line > 0)
    std::snprintf(prefix, sizeof prefix, "vant.xml:%d: warning: ", line);
  else
    std::snprintf(prefix, sizeof prefix, "vant.xml: warning: ");
  // Escaped: a warning quotes the description, whose control characters must
  // not act on the terminal.
  const std::string message = prefix + kelEscapeForDisplay(kelUTF16ToUTF8(text.c_str()));

  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_count;
  if (g_count <= kVantWarningsShown) {
    g_lines.push_back(message);
    if (g_written) std::fprintf(stderr, "%s\n", message.c_str());
  } else if (g_written && g_count == kVantWarningsShown + 1) {
    std::fprintf(stderr, "vant.xml: warning: more warnings follow; only the first %d are shown\n",
                 kVantWarningsShown);
  }
}

void vantSetWarningsWritten(bool written) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_written = written;
}

int vantWarningCount() { return g_count.load(); }

std::vector<std::string> vantWarningLines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

// Leaves the write switch as it was set.
void vantResetWarnings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_count = 0;
  g_lines.clear();
}

kelString vantNearestName(const kelString& word, const std::vector<kelString>& candidates) {
  const std::u16string w = vantUnits(word);
  // A word of 7 units allows 2 edits; one of 2 units still allows 1.
  const int limit = std::max(1, static_cast<int>(w.size()) / 3);
  int best = limit + 1;
  const kelString* nearest = nullptr;
  for (const kelString& candidate : candidates) {
    // An exact match ends the search with no suggestion, even if a near name was already found.
    if (candidate == word) return kelString();
    const int d = Distance(w, vantUnits(candidate), std::min(limit, best));
    // Strictly less, so the earliest of equally near candidates wins.
    if (d < best) {
      best = d;
      nearest = &candidate;
    }
  }
  return nearest ? *nearest : kelString();
}

kelString vantDidYouMean(const kelString& word, const std::vector<kelString>& candidates) {
  const kelString nearest = vantNearestName(word, candidates);
  if (nearest.GetLength() == 0) return kelString();
  kelString text(u" (did you mean '");
  text += nearest;
  text += kelString(u"'?)");
  return text;
}

kelString vantRegisteredHint(const kelString& id, const std::vector<kelString>& registered) {
  const kelString nearest = vantNearestName(id, registered);
  if (nearest.GetLength() > 0) {
    kelString text(u"did you mean '");
    text += nearest;
    text += kelString(u"'?");
    return text;
  }
  // Also reached when `id` itself is registered, because the nearest name is then empty.
  if (registered.empty()) return kelString(u"none is registered");
  constexpr size_t kListed = 8;
  kelString text(u"registered: ");
  for (size_t i = 0; i < registered.size() && i < kListed; ++i) {
    if (i > 0) text += kelString(u", ");
    text += kelString(u"'");
    text += registered[i];
    text += kelString(u"'");
  }
  if (registered.size() > kListed) text += kelString(u", ...");
  return text;
}
