// Parameters, frames and clip loading, each against a reference measured in the
// same run, at several sizes.
//
// parameters: one spline parameter of 10 to 100k points in one clip,
// evaluated as the container does (value and activity at once), frame by frame
// (60 Hz steps) and at random times, against a minimal evaluator written the
// way sync-tracker libraries do it: the same keys in one sorted array,
// std::upper_bound for the first key after the time, then the key before it
// shaped towards it. Both read the same precomputed times; the bench checks
// that they agree.
//
// frame: Precache on the null device for synthetic demos of 256 and 4080
// effects in chains and fans (4 spline parameters each, 16 clips of 8 points,
// every effect drawn in every frame, the effects drawing nothing), as the host
// cost a parameter a frame; and the reference evaluator over the same
// parameters (one sorted key array each, allocated one by one) at the same
// frame times.
//
// clips: loading one parameter of 256 and of 4096 clips of 8 points
// (LoadParameters of its effect's element, the spline reading its clips).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "animation/vantParameterBinding.h"
#include "animation/vantParameterSimpleSpline.h"
#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "bench/BenchReport.h"
#include "bench/SyntheticDemo.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelXMLNode.h"
#include "tests/support/vantNullDevice.h"
#include "resources/vantEffectContainer.h"

namespace {

constexpr double PARAMETER_TARGET = 1.0;     // reference time / ours, at least
constexpr double FRAME_SCALE_TARGET = 1.5;   // cost a parameter at 4080 effects / at 256, at most
constexpr double FRAME_REF_TARGET = 0.8;     // reference time / ours at 4080 effects, at least
constexpr double CLIPS_TARGET = 20.0;        // loading 4096 clips / 256 clips, at most (16 is linear)
constexpr int kFramesASecond = 144;
constexpr float FRAME_MS = 1000.0f / kFramesASecond;
constexpr float DEMO_MS = 16000.0f;
constexpr int kDemoFrames = 16 * kFramesASecond;  // the synthetic demo's 16 s, after which frame times wrap

std::string g_Scratch;

void Fail(const char* what) {
  std::fprintf(stderr, "frame: %s\n%s", what, kelUTF16ToUTF8(g_ErrorLog.GetText()).c_str());
  std::exit(1);
}

// ---- The reference evaluator ----

struct RefKey {
  float time;
  float value;
  int interpolation;  // the curve codes of the splines
};

// The curves, written out again so the reference owns every step it takes.
float RefShape(int code, float f) {
  switch (code) {
    case 1: return f;
    case 2: return static_cast<float>(std::sqrt(static_cast<double>(f)));
    case 3: return static_cast<float>(static_cast<double>(f) * static_cast<double>(f));
    case 4: return (1.0f - static_cast<float>(std::cos(static_cast<double>(static_cast<float>(f * 3.1415))))) * 0.5f;
    default: return 0.0f;
  }
}

// The value of a track: the key at or before `t` found by bisection, then its
// interpolation towards the next key.
float RefValue(const std::vector<RefKey>& keys, float t) {
  const RefKey* k = keys.data();
  const int n = static_cast<int>(keys.size());
  if (n == 0) return 0.0f;
  if (t < k[0].time) return k[0].value;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (k[mid].time <= t)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo == n - 1) return k[lo].value;
  const float f = RefShape(k[lo].interpolation, (t - k[lo].time) / (k[lo + 1].time - k[lo].time));
  return k[lo].value + (k[lo + 1].value - k[lo].value) * f;
}

// A spline's clips as one track: every point at its demo time, and the last
// point of each clip holding until the next clip starts (as the spline does
// until its clip ends; the synthetic clips lie back to back).
std::vector<RefKey> TrackOf(const vantParameterSimpleSpline& spline) {
  std::vector<RefKey> keys;
  for (int c = 0; c < spline.GetClipCount(); ++c) {
    const VANT_SPLINECLIP* clip = spline.GetClip(c);
    for (int p = 0; p < clip->points.GetCount(); ++p) {
      const VANT_SPLINEPOINT& point = clip->points[p];
      const bool last = p + 1 == clip->points.GetCount();
      keys.push_back({static_cast<float>(clip->start + point.time), point.value, last ? 0 : point.interpolation});
    }
  }
  return keys;
}

// ---- parameters ----

constexpr int kParameterHz = 60;     // frame steps of the parameters figure
constexpr int kParameterRounds = 9;  // each a pass of either side, in alternating order
constexpr size_t kParameterTimes = 1000000;

// The reference a tracker library is: the same keys sorted by time,
// std::upper_bound for the first key after `t`, and the key before it shaped
// towards that one. Before the first key its value, after the last the last's.
float RefUpperBound(const std::vector<RefKey>& keys, float t) {
  const auto after =
      std::upper_bound(keys.begin(), keys.end(), t, [](float time, const RefKey& k) { return time < k.time; });
  if (after == keys.begin()) return keys.front().value;
  const RefKey& k = *(after - 1);
  if (after == keys.end()) return k.value;
  const float f = RefShape(k.interpolation, (t - k.time) / (after->time - k.time));
  return k.value + (after->value - k.value) * f;
}

struct ParameterCase {
  int keys;
  const char* pattern;
  double median = 0, low = 0, high = 0;  // reference time / ours over the rounds
  double oursNs = 0, referenceNs = 0;    // medians, ns an evaluation
};

// One pass of `evaluate` over `times`, in ns an evaluation.
template <typename F>
double PassNs(const std::vector<float>& times, F evaluate) {
  volatile float sink = 0;
  float sum = 0;
  const double t0 = Now();
  for (float t : times) sum += evaluate(t);
  const double seconds = Now() - t0;
  sink = sink + sum;
  return seconds / static_cast<double>(times.size()) * 1e9;
}

// One parameter of `keys` points in one clip, 20 ms apart, curves cycling,
// evaluated frame by frame at 60 Hz and at random times.
void ParameterAtSize(int keys, std::vector<ParameterCase>* results) {
  const char* const names[] = {"linear", "smooth", "fast", "slow", "hold"};
  std::ostringstream xml;
  xml << "<parameter type=\"simplespline\"><clip start=\"0\" length=\"" << keys * 20 + 1000 << "\">";
  BenchRandom random(7);
  for (int k = 0; k < keys; ++k)
    xml << "<point time=\"" << k * 20 << "\" value=\"" << random.Below(1000) / 100.0 << "\" interpolation=\""
        << names[k % 5] << "\"/>";
  xml << "</clip></parameter>";
  pugi::xml_document document;
  if (!kelXMLNode::LoadText(&document, kelUTF8ToUTF16(xml.str().c_str()).c_str())) Fail("the parameter does not parse");
  vantParameterSimpleSpline spline;
  spline.ReadXML(kelXMLNode::GetRoot(&document).GetChild(u"parameter"));
  std::vector<RefKey> track;
  const VANT_SPLINECLIP* clip = spline.GetClip(0);
  for (int p = 0; p < clip->points.GetCount(); ++p)
    track.push_back({static_cast<float>(clip->points[p].time), clip->points[p].value, clip->points[p].interpolation});

  const float span = static_cast<float>(keys * 20);
  std::vector<float> frames(kParameterTimes), randoms(kParameterTimes);
  for (size_t i = 0; i < kParameterTimes; ++i)
    frames[i] = std::fmod(static_cast<float>(i) * (1000.0f / kParameterHz), span);
  for (size_t i = 0; i < kParameterTimes; ++i)
    randoms[i] = static_cast<float>(random.Below(static_cast<uint32_t>(span) * 16)) / 16.0f;

  for (const std::vector<float>* times : {&frames, &randoms}) {
    // Both must give the same values (within rounding: the reference
    // interpolates from the key below, the spline towards the key above).
    for (size_t i = 0; i < times->size(); i += 97) {
      if (std::fmod((*times)[i], 20.0f) == 0.0f) continue;  // on a key after a held one the two conventions part
      bool active;
      const float a = spline.Evaluate((*times)[i], &active), b = RefUpperBound(track, (*times)[i]);
      if (!active || std::fabs(a - b) > 1e-4f * std::max(1.0f, std::fabs(b))) Fail("the reference evaluator disagrees");
    }
    auto ours = [&](float t) {
      bool active;
      const float v = spline.Evaluate(t, &active);
      return active ? v : -v;
    };
    auto reference = [&](float t) { return RefUpperBound(track, t); };
    // The two sides in turn, the first of a round alternating, after one
    // untimed pass of each: a shared machine's speed changes from second to
    // second and so weighs on both alike.
    PassNs(*times, ours);
    PassNs(*times, reference);
    std::vector<double> oursNs, referenceNs, ratios;
    for (int round = 0; round < kParameterRounds; ++round) {
      double a, b;
      if (round % 2 == 0) {
        a = PassNs(*times, ours);
        b = PassNs(*times, reference);
      } else {
        b = PassNs(*times, reference);
        a = PassNs(*times, ours);
      }
      oursNs.push_back(a);
      referenceNs.push_back(b);
      ratios.push_back(b / a);
    }
    ParameterCase c;
    c.keys = keys;
    c.pattern = times == &frames ? "60 Hz frames" : "random";
    c.low = *std::min_element(ratios.begin(), ratios.end());
    c.high = *std::max_element(ratios.begin(), ratios.end());
    c.median = Median(ratios);
    c.oursNs = Median(oursNs);
    c.referenceNs = Median(referenceNs);
    std::printf("  parameter of %d keys, %s: %.1f ns, reference %.1f ns, ratio %.2f (%.2f to %.2f over %d rounds)\n",
                keys, c.pattern, c.oursNs, c.referenceNs, c.median, c.low, c.high, kParameterRounds);
    results->push_back(c);
  }
}

// ---- frame ----

struct FrameResult {
  int effects = 0, parameters = 0;
  double frameUs = 0;        // median Precache
  double referenceUs = 0;    // the reference over the same parameters, median
};

// One synthetic demo loaded on the null device, with the reference's tracks
// of its parameters, and the batches timed so far.
struct FrameCase {
  BENCH_DEMO_CONTENTS contents;
  std::unique_ptr<vantRenderer> renderer;
  vantNullDevice* device = nullptr;
  std::unique_ptr<vantDemo> demo;
  std::vector<std::vector<RefKey>> tracks;
  std::vector<float> values;
  int framesPerBatch = 0;
  int frame = 0, refFrame = 0;
  std::vector<double> ours, reference;  // us a frame, a batch each
};

std::unique_ptr<FrameCase> LoadFrameCase(const char* plugin, int groups) {
  std::unique_ptr<FrameCase> c(new FrameCase);
  BENCH_DEMO_OPTIONS options;
  options.groups = groups;
  const std::string path = g_Scratch + "/synthetic.zab";
  if (!WriteSyntheticDemo(path, plugin, options, &c->contents)) Fail("cannot write the demo");

  c->renderer.reset(new vantRenderer);
  c->device = new vantNullDevice;
  c->renderer->SetDevice(c->device);
  VANT_SETUP setup;
  setup.windowMode = VANT_WINDOW_WINDOWED;
  if (!c->renderer->CreateDevice(setup)) Fail("the null device cannot be made");
  c->demo.reset(new vantDemo);
  const std::u16string archive = kelUTF8ToUTF16(path.c_str());
  if (!c->demo->ReadProperties(archive.c_str()) || !c->demo->Load(archive.c_str(), c->renderer.get()))
    Fail("the synthetic demo does not load");
  unlink(path.c_str());

  for (int i = 0; i < c->demo->GetEffects().GetCount(); ++i) {
    const auto& slots = c->demo->GetEffects().ValueAt(i)->GetParameterSlots();
    for (int s = 0; s < slots.GetCount(); ++s)
      if (const vantParameterSimpleSpline* spline = slots.ValueAt(s).binding->GetSpline())
        c->tracks.push_back(TrackOf(*spline));
  }
  if (static_cast<int>(c->tracks.size()) != c->contents.parameters) Fail("the demo lost parameters");
  c->values.resize(c->tracks.size());
  // About the same work a batch at every size, and whole seconds of the demo:
  // its keys repeat every second, and a frame where every parameter leaves
  // its segment costs ten times one inside them, so a batch of part of a
  // second (62 frames at 4080 effects, as it was) is dearer or cheaper by
  // which frames of the second it holds.
  c->framesPerBatch = kFramesASecond * std::max(1, 7 * 256 / c->contents.effects);
  return c;
}

// Runs a batch of the player's frames, or of the reference over the same times.
void RunOurs(FrameCase* c) {
  for (int f = 0; f < c->framesPerBatch; ++f, ++c->frame)
    c->demo->Precache(static_cast<float>(c->frame % kDemoFrames) * (DEMO_MS / kDemoFrames), c->renderer.get());
}
void RunReference(FrameCase* c) {
  for (int f = 0; f < c->framesPerBatch; ++f, ++c->refFrame) {
    const float t = static_cast<float>(c->refFrame % kDemoFrames) * (DEMO_MS / kDemoFrames);
    for (size_t p = 0; p < c->tracks.size(); ++p) c->values[p] = RefValue(c->tracks[p], t);
  }
}

// One batch of the player's frames, then one of the reference's, so that the
// machine's load touches both. Each is timed after an untimed batch of its
// own: timed straight after the reference's pass over its tracks (25 MB at
// 4080 effects), the player's frames began on a cache the reference had
// filled, which a player drawing frame after frame does not meet.
void TimeFrameBatch(FrameCase* c, bool keep) {
  c->device->ClearCalls();
  RunOurs(c);
  c->device->ClearCalls();
  double t0 = Now();
  RunOurs(c);
  const double oursUs = (Now() - t0) / c->framesPerBatch * 1e6;
  RunReference(c);
  t0 = Now();
  RunReference(c);
  const double refUs = (Now() - t0) / c->framesPerBatch * 1e6;
  if (!keep) return;
  c->ours.push_back(oursUs);
  c->reference.push_back(refUs);
}

FrameResult FrameResultOf(const FrameCase& c) {
  volatile float sink = c.values[c.values.size() / 2];
  (void)sink;
  FrameResult result;
  result.effects = c.contents.effects;
  result.parameters = static_cast<int>(c.tracks.size());
  std::vector<double> ours = c.ours, reference = c.reference;
  result.frameUs = Median(ours);
  result.referenceUs = Median(reference);
  std::printf("  %d effects, %d spline parameters, %d connections: Precache %.1f us a frame (%.1f ns a parameter);"
              " reference %.1f us (%.1f ns a parameter); ratio %.2f\n",
              c.contents.effects, result.parameters, c.contents.connections, result.frameUs,
              result.frameUs * 1e3 / result.parameters, result.referenceUs, result.referenceUs * 1e3 / result.parameters,
              result.referenceUs / result.frameUs);
  return result;
}

// ---- clips ----

// Best of three loads of one parameter of `clips` clips of 8 points, in seconds.
double LoadClips(int clips) {
  std::ostringstream xml;
  xml << "<effect><parameter name=\"p\" type=\"simplespline\">";
  for (int c = 0; c < clips; ++c) {
    xml << "<clip start=\"" << c * 1000 << "\" length=\"1000\">";
    for (int k = 0; k < 8; ++k) xml << "<point time=\"" << k * 125 << "\" value=\"0." << k << "\" interpolation=\"linear\"/>";
    xml << "</clip>";
  }
  xml << "</parameter></effect>";
  pugi::xml_document document;
  if (!kelXMLNode::LoadText(&document, kelUTF8ToUTF16(xml.str().c_str()).c_str())) Fail("the clips do not parse");
  const kelXMLNode effect = kelXMLNode::GetRoot(&document).GetChild(u"effect");
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    vantEffectContainer container;
    float target = 0;
    container.AddParameterInput(u"p", 0.0f, &target);
    const double t0 = Now();
    container.LoadParameters(effect);
    best = std::min(best, Now() - t0);
    if (container.GetParameterEndTime() != static_cast<uint32_t>(clips) * 1000) Fail("the clips did not load");
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* plugin = argc > 1 ? argv[1] : VANT_BENCH_PLUGIN;
  const char* base = std::getenv("TMPDIR");
  g_Scratch = std::string(base && *base ? base : "/tmp") + "/vant-bench-frame-XXXXXX";
  if (!mkdtemp(&g_Scratch[0])) Fail("no scratch folder");
  setenv("TMPDIR", g_Scratch.c_str(), 1);  // the plugin's temporary copy goes there too

  std::vector<ParameterCase> parameters;
  for (int keys : {10, 100, 1000, 10000, 100000}) ParameterAtSize(keys, &parameters);
  const ParameterCase* worst = &parameters[0];
  for (const ParameterCase& c : parameters)
    if (c.median < worst->median) worst = &c;
  PrintFigure("parameters",
              Format("%.2f of std::upper_bound at worst (%d keys, %s; spread %.2f to %.2f); 10 to 100k keys, "
                     "60 Hz frames and random",
                     worst->median, worst->keys, worst->pattern, worst->low, worst->high),
              Format(">= %.1f at every size", PARAMETER_TARGET), worst->median >= PARAMETER_TARGET);

  // Both sizes loaded, then timed in turn, a batch of each size in every
  // round: a shared machine's speed changes from second to second (the same
  // batches ran up to half as fast again a minute later), and so it weighs on
  // both sizes alike. Each timed batch follows an untimed one of the same
  // size and code, so it finds the caches as frames drawn in a row leave
  // them. Median of 15 rounds, after two to warm up.
  std::unique_ptr<FrameCase> sizes[] = {LoadFrameCase(plugin, 16), LoadFrameCase(plugin, 255)};
  for (int round = 0; round < 15 + 2; ++round)
    for (auto& c : sizes) TimeFrameBatch(c.get(), round >= 2);
  const FrameResult small = FrameResultOf(*sizes[0]);
  const FrameResult large = FrameResultOf(*sizes[1]);
  const double scale = (large.frameUs / large.parameters) / (small.frameUs / small.parameters);
  const double againstReference = large.referenceUs / large.frameUs;
  PrintFigure("frame",
              Format("%.2f a parameter from 256 to 4080 effects; %.2f of the reference at 4080", scale, againstReference),
              Format("<= %.1f; >= %.1f", FRAME_SCALE_TARGET, FRAME_REF_TARGET),
              scale <= FRAME_SCALE_TARGET && againstReference >= FRAME_REF_TARGET);

  const double few = LoadClips(256), many = LoadClips(4096);
  std::printf("  one parameter of 256 clips loads in %.2f ms, of 4096 clips in %.2f ms\n", few * 1e3, many * 1e3);
  PrintFigure("clips", Format("%.1f from 256 to 4096 clips", many / few), Format("<= %.0f", CLIPS_TARGET),
              many / few <= CLIPS_TARGET);

  const std::string command = "rm -rf '" + g_Scratch + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
