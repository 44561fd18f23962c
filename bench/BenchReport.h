// Shared helpers of the benchmark programs: the one figure line each program
// prints, a steady clock in seconds, and deterministic synthetic data.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Prints "NAME: VALUE (target: TARGET) PASS" or "... MISS" on standard output.
inline void PrintFigure(const char* name, const std::string& value, const std::string& target, bool pass) {
  std::printf("%s: %s (target: %s) %s\n", name, value.c_str(), target.c_str(), pass ? "PASS" : "MISS");
  std::fflush(stdout);
}

// printf into a std::string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Seconds on the steady clock since an arbitrary start.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times `ours` and `reference` in turn for `rounds` rounds, after one untimed
// run of each, the side that goes first turning every round, so that a machine
// whose speed changes from minute to minute weighs on both alike; each returns
// its own time in seconds (so that a side can leave its setup out), and
// `round(oursSeconds, referenceSeconds)` takes each round's pair.
template <class Ours, class Reference, class Round>
void InterleaveRounds(int rounds, Ours&& ours, Reference&& reference, Round&& round) {
  ours();
  reference();
  for (int i = 0; i < rounds; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours();
      b = reference();
    } else {
      b = reference();
      a = ours();
    }
    round(a, b);
  }
}

// A small fast generator (xorshift64*), the same sequence on every run.
class BenchRandom {
public:
  explicit BenchRandom(uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  // A value in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
  uint64_t state;
};

// `size` bytes that deflate does not shrink.
inline std::vector<unsigned char> RandomBytes(size_t size, uint64_t seed) {
  BenchRandom random(seed);
  std::vector<unsigned char> bytes(size);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = random.Next();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  for (; i < size; ++i) bytes[i] = static_cast<unsigned char>(random.Next());
  return bytes;
}

// `size` bytes of text-like data (words of a small vocabulary, numbers, line
// ends) that deflate shrinks to roughly a third, like descriptions, shaders and
// meshes do.
inline std::vector<unsigned char> TextBytes(size_t size, uint64_t seed) {
  static const char* const words[] = {
      "vertex",   "float", "uniform", "texture", "sampler", "return", "normal", "light", "color", "mix",
      "position", "time",  "effect",  "scene",   "camera",  "matrix", "vec4",   "vec3",  "out",   "in",
      "main",     "void",  "if",      "else",    "for",     "spline", "point",  "value", "node",  "resource"};
  BenchRandom random(seed);
  std::vector<unsigned char> bytes;
  bytes.reserve(size + 32);
  while (bytes.size() < size) {
    const uint32_t pick = random.Below(40);
    if (pick < 30) {
      for (const char* w = words[pick]; *w; ++w) bytes.push_back(static_cast<unsigned char>(*w));
      bytes.push_back(' ');
    } else if (pick < 38) {
      const std::string number = std::to_string(random.Below(100000)) + "." + std::to_string(random.Below(1000));
      bytes.insert(bytes.end(), number.begin(), number.end());
      bytes.push_back(pick < 34 ? ',' : ' ');
    } else {
      bytes.push_back(';');
      bytes.push_back('\n');
    }
  }
  bytes.resize(size);
  return bytes;
}

// The median of `values` (which it sorts); 0 for none.
inline double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
