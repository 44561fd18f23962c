// Writes the sample demo's music: 36 seconds at 120 beats per minute in 4/4
// (18 bars of 2 seconds), 44,100 Hz stereo, Ogg Vorbis through libsndfile.
//
//   bars  0-1   pad and hi-hats
//   bars  2-5   + kick on every beat, bass on the eighths
//   bars  6-9   + snare on beats 2 and 4, arpeggio
//   bars 10-13  everything, louder arpeggio (the drop)
//   bars 14-15  breakdown: pad, hats and arpeggio, no drums
//   bars 16-17  everything again, fading out over the last bar
//
// Chords, one a bar: A minor, F major, C major, G major. Usage:
//   sample_music OUT.ogg
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const int kRate = 44100;
const double kBeat = 0.5;          // seconds per beat at 120 bpm
const double kBar = 4 * kBeat;
const int kBars = 18;
const double kLength = kBars * kBar;
const double kPi = 3.14159265358979323846;

// MIDI note to frequency.
double Frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Chord of each bar: root (for the bass) and three chord tones.
struct Chord {
  int root;
  int tones[3];
};
const Chord kChords[4] = {
    {45, {57, 60, 64}},  // A minor
    {41, {57, 60, 65}},  // F major
    {48, {55, 60, 64}},  // C major
    {43, {55, 59, 62}},  // G major
};

// Deterministic white noise.
class Noise {
public:
  double Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }

private:
  uint32_t state = 12345;
};

class Mix {
public:
  Mix() : left(static_cast<size_t>(kLength * kRate), 0.0), right(left.size(), 0.0) {}

  // Adds a mono sample at frame i with a pan from -1 (left) to 1 (right).
  void Add(long i, double v, double pan) {
    if (i < 0 || i >= static_cast<long>(left.size())) return;
    left[i] += v * (1.0 - pan) * 0.5 * 1.41;
    right[i] += v * (1.0 + pan) * 0.5 * 1.41;
  }

  std::vector<double> left, right;
};

bool Playing(int bar, int from, int to) { return bar >= from && bar <= to; }

void Kick(Mix& mix, double start) {
  const long first = static_cast<long>(start * kRate);
  double phase = 0.0;
  for (int n = 0; n < kRate * 0.35; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double f = 45.0 + 110.0 * std::exp(-t * 30.0);
    phase += 2.0 * kPi * f / kRate;
    const double v = std::sin(phase) * std::exp(-t * 9.0) + (t < 0.004 ? 0.3 * (1.0 - t / 0.004) : 0.0);
    mix.Add(first + n, 0.9 * v, 0.0);
  }
}

void Snare(Mix& mix, Noise& noise, double start) {
  const long first = static_cast<long>(start * kRate);
  double low = 0.0;
  for (int n = 0; n < kRate * 0.25; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double white = noise.Next();
    low += (white - low) * 0.35;  // takes the hiss off the top
    const double tone = std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t * 25.0);
    const double v = low * std::exp(-t * 14.0) * 0.8 + tone * 0.5;
    mix.Add(first + n, 0.45 * v, 0.1);
  }
}

void HiHat(Mix& mix, Noise& noise, double start, double level) {
  const long first = static_cast<long>(start * kRate);
  double previous = 0.0;
  for (int n = 0; n < kRate * 0.06; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double white = noise.Next();
    const double high = white - previous;  // first difference: a bright hiss
    previous = white;
    mix.Add(first + n, level * high * std::exp(-t * 70.0), -0.3);
  }
}

// Saw wave through a one-pole low-pass, for the bass on an eighth note.
void Bass(Mix& mix, double start, double length, int note) {
  const long first = static_cast<long>(start * kRate);
  const double f = Frequency(note);
  double phase = 0.0, low = 0.0;
  for (int n = 0; n < static_cast<int>(length * kRate); ++n) {
    const double t = static_cast<double>(n) / kRate;
    phase += f / kRate;
    phase -= std::floor(phase);
    const double saw = 2.0 * phase - 1.0;
    const double cutoff = 0.04 + 0.2 * std::exp(-t * 18.0);
    low += (saw - low) * cutoff;
    const double envelope = std::min(1.0, t * 400.0) * std::exp(-t * 4.0) * std::min(1.0, (length - t) * 200.0);
    mix.Add(first + n, 0.5 * low * envelope, 0.0);
  }
}

// Three detuned saws per chord tone, slow attack and release: one bar long.
void Pad(Mix& mix, double start, const Chord& chord, double level) {
  const long first = static_cast<long>(start * kRate);
  const int frames = static_cast<int>((kBar + 0.4) * kRate);
  for (int k = 0; k < 3; ++k) {
    const double f = Frequency(chord.tones[k] - 12);
    const double detune[3] = {0.997, 1.0, 1.004};
    double phase[3] = {0.1 * k, 0.37, 0.71}, low = 0.0;
    const double pan = (k - 1) * 0.6;
    for (int n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / kRate;
      double saw = 0.0;
      for (int d = 0; d < 3; ++d) {
        phase[d] += f * detune[d] / kRate;
        phase[d] -= std::floor(phase[d]);
        saw += 2.0 * phase[d] - 1.0;
      }
      low += (saw / 3.0 - low) * 0.03;
      const double envelope = std::min(1.0, t / 0.3) * std::min(1.0, std::max(0.0, (kBar + 0.4 - t) / 0.4));
      mix.Add(first + n, level * 0.22 * low * envelope, pan);
    }
  }
}

// One square-wave note of the arpeggio, with an echo on the other side.
void Pluck(Mix& mix, double start, int note, double level, double pan) {
  const double f = Frequency(note);
  for (int echo = 0; echo < 3; ++echo) {
    const long first = static_cast<long>((start + echo * 0.375) * kRate);
    const double gain = level * std::pow(0.4, echo);
    const double side = echo % 2 ? -pan : pan;
    double phase = 0.0, low = 0.0;
    for (int n = 0; n < kRate * 0.2; ++n) {
      const double t = static_cast<double>(n) / kRate;
      phase += f / kRate;
      phase -= std::floor(phase);
      const double square = phase < 0.5 ? 1.0 : -1.0;
      low += (square - low) * 0.25;
      mix.Add(first + n, gain * 0.18 * low * std::min(1.0, t * 500.0) * std::exp(-t * 16.0), side);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_music OUT.ogg\n");
    return 2;
  }
  Mix mix;
  Noise noise;
  for (int bar = 0; bar < kBars; ++bar) {
    const double barStart = bar * kBar;
    const Chord& chord = kChords[bar % 4];
    Pad(mix, barStart, chord, bar < 2 ? 0.6 + 0.2 * bar : 1.0);
    const bool drums = Playing(bar, 2, 13) || Playing(bar, 16, 17);
    for (int beat = 0; beat < 4; ++beat) {
      const double t = barStart + beat * kBeat;
      if (drums) Kick(mix, t);
      if ((Playing(bar, 6, 13) || Playing(bar, 16, 17)) && (beat == 1 || beat == 3)) Snare(mix, noise, t);
      HiHat(mix, noise, t + kBeat / 2, bar < 4 ? 0.12 : 0.2);
      if (Playing(bar, 10, 13) || Playing(bar, 16, 17)) HiHat(mix, noise, t, 0.08);
    }
    if (drums)
      for (int eighth = 0; eighth < 8; ++eighth)
        Bass(mix, barStart + eighth * kBeat / 2, kBeat / 2 * 0.9, chord.root - 12 + (eighth % 4 == 3 ? 12 : 0));
    if (Playing(bar, 6, 17)) {
      const double level = Playing(bar, 10, 13) || Playing(bar, 16, 17) ? 1.0 : 0.7;
      const int pattern[8] = {0, 1, 2, 1, 0, 2, 1, 2};
      for (int step = 0; step < 16; ++step)
        Pluck(mix, barStart + step * kBeat / 4, chord.tones[pattern[step % 8]] + 12 * (step % 8 >= 4 ? 1 : 0), level,
              step % 2 ? 0.5 : -0.5);
    }
  }

  // Fade out over the last bar, then scale the peak to 0.9.
  const size_t frames = mix.left.size();
  const size_t fadeStart = static_cast<size_t>((kLength - kBar) * kRate);
  double peak = 1e-9;
  for (size_t i = 0; i < frames; ++i) {
    if (i >= fadeStart) {
      const double g = 1.0 - static_cast<double>(i - fadeStart) / (frames - fadeStart);
      mix.left[i] *= g;
      mix.right[i] *= g;
    }
    peak = std::max(peak, std::max(std::fabs(mix.left[i]), std::fabs(mix.right[i])));
  }
  std::vector<float> interleaved(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    interleaved[i * 2] = static_cast<float>(mix.left[i] * 0.9 / peak);
    interleaved[i * 2 + 1] = static_cast<float>(mix.right[i] * 0.9 / peak);
  }

  SF_INFO info = {};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "sample_music: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  double quality = 0.5;
  sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  const bool ok = written == static_cast<sf_count_t>(frames);
  if (sf_close(file) != 0 || !ok) {
    std::fprintf(stderr, "sample_music: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
