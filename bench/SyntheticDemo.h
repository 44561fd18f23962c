// The synthetic demos of the benchmarks, written as .zab archives: a graph of
// "benchfx" effects in chains and fans with animated spline parameters, and
// optionally image resources (PNG and JPEG) and a music track.
#pragma once

#include <cstdint>
#include <string>

struct BENCH_DEMO_OPTIONS {
  int groups = 16;           // each group: a fan-out of 7, a fan-in of 7, a chain of 8 (16 effects)
  int clips = 16;            // clips of each spline parameter, 1000 ms each, back to back
  int points = 8;            // points of each clip
  int images = 0;            // image resources, alternately PNG and JPEG
  int imageSize = 2048;      // width and height of each image
  int musicSeconds = 0;      // a 44,100 Hz stereo WAV track of this length; 0: no music
  std::string imageCache;    // folder that keeps encoded images between runs; empty: none
};

// What went into the archive.
struct BENCH_DEMO_CONTENTS {
  int effects = 0;
  int parameters = 0;
  int connections = 0;
  int64_t entryBytes = 0;    // sum of the uncompressed sizes of all entries
  int64_t imagePixels = 0;   // sum of width x height over the images
};

// Writes the demo to `path` with the plugin library at `pluginPath` in it.
// False (and a message on standard error) when something cannot be written.
bool WriteSyntheticDemo(const std::string& path, const std::string& pluginPath, const BENCH_DEMO_OPTIONS& options,
                        BENCH_DEMO_CONTENTS* contents);

// A photo-like picture of `size` x `size` (smooth colour waves with a little
// grain, varied by `index`) encoded as PNG or JPEG, the synthetic demos'
// images. Kept in the folder `cache` between runs (empty: not kept).
std::string BenchPhotoImage(int index, int size, bool png, const std::string& cache);

// The description alone, as WriteSyntheticDemo stores it (without images and music).
std::string SyntheticDescription(const BENCH_DEMO_OPTIONS& options, BENCH_DEMO_CONTENTS* contents);
