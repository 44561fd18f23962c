/*
 * Builds a benchmark demo from a handful of options. SyntheticDescription turns them into the XML
 * text, and WriteSyntheticDemo packs that text, the plugin library, an optional tone track and the
 * images into one archive. The names written in the description must equal the archive's entry
 * names, so both functions use ImageName and repeat the literals for the plugin and the music.
 * Random values come from fixed seeds, not from the clock.
 */
#include "bench/SyntheticDemo.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "bench/BenchReport.h"
#include "bench/BenchWav.h"
#include "foundation/kelZABWriter.h"

namespace {

constexpr int OUTPUT_NODE = 4095;  // past the effects of the largest demo (4080)
// Resource nodes share one number range with the effect nodes, which start at 0. A demo with
// images therefore needs its effects below 3000, at most 187 groups (187 x 16 = 2992), and its
// images must end before the output node.
constexpr int RESOURCE_NODES = 3000;
constexpr int GROUP_SIZE = 16;

const char* const kInterpolations[] = {"linear", "smooth", "fast", "slow", "hold"};

// Gives an empty string both for a file that cannot be opened and for an empty one; the callers
// treat the two alike.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The encoder may deliver its output in several pieces, so each call appends to the string that
// `context` points to.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A photo-like picture: smooth colour waves with a little grain, so that PNG
// and JPEG both compress it the way they compress real pictures.
std::string EncodeImage(int index, int size, bool png) {
  std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 3);
  BenchRandom grain(1000 + index);
  const float phase = index * 0.7f;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float u = x / static_cast<float>(size), v = y / static_cast<float>(size);
      const float a = std::sin(u * 9.0f + phase) + std::sin(v * 7.0f - phase) + std::sin((u + v) * 5.0f);
      unsigned char* p = &pixels[(static_cast<size_t>(y) * size + x) * 3];
      const int noise = static_cast<int>(grain.Below(9)) - 4;
      for (int c = 0; c < 3; ++c) {
        // The three sines keep a within -3 to 3, and the factor grows from 0.6 to 1.0 over the
        // channels, so red swings by at most 72 around 127.5 and blue by at most 120, before the
        // grain.
        const int value = static_cast<int>(127.5f + 40.0f * a * (0.6f + 0.2f * c) + noise);
        p[c] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  std::string bytes;
  if (png)
    stbi_write_png_to_func(AppendBytes, &bytes, size, size, 3, pixels.data(), size * 3);
  else
    stbi_write_jpg_to_func(AppendBytes, &bytes, size, size, 3, pixels.data(), 90);
  return bytes;
}

std::string ImageName(int index, bool png) { return "images\\picture" + std::to_string(index) + (png ? ".png" : ".jpg"); }

}  // namespace

std::string BenchPhotoImage(int index, int size, bool png, const std::string& cache) {
  if (!cache.empty()) mkdir(cache.c_str(), 0755);
  // The name holds the index, size and format, but nothing about how the picture is made: after a
  // change to EncodeImage the folder must be emptied, or the old pictures come back.
  const std::string cached =
      cache.empty() ? std::string()
                    : cache + "/picture" + std::to_string(index) + "_" + std::to_string(size) + (png ? ".png" : ".jpg");
  std::string bytes = cached.empty() ? std::string() : ReadFile(cached);
  if (bytes.empty()) {
    bytes = EncodeImage(index, size, png);
    // The result is ignored because the picture in memory is returned whether or not it could be
    // stored.
    if (!cached.empty()) WriteFile(cached, bytes);
  }
  return bytes;
}

std::string SyntheticDescription(const BENCH_DEMO_OPTIONS& options, BENCH_DEMO_CONTENTS* contents) {
  const int effects = options.groups * GROUP_SIZE;
  const int clipLength = 1000;
  std::ostringstream xml;
  xml << "<demo>\n<properties demoname=\"synthetic\" resolution=\"1280x720\"";
  if (options.musicSeconds > 0) xml << " music=\"music.wav\"";
  xml << "/>\n<plugin file=\"bench_effects.so\" debug=\"bench\"/>\n";
  for (int i = 0; i < options.images; ++i)
    xml << "<resource loaderfuid=\"texture\" index=\"" << i << "\" file=\"" << ImageName(i, i % 2 == 0) << "\"/>\n";

  BenchRandom random(42);
  for (int e = 0; e < effects; ++e) {
    xml << "<effect index=\"" << e << "\" name=\"effect " << e << "\" effectfuid=\"benchfx\">\n";
    for (int p = 0; p < 4; ++p) {
      xml << " <parameter name=\"p" << p << "\" type=\"simplespline\" rangemin=\"0\" rangemax=\"1\">\n";
      for (int c = 0; c < options.clips; ++c) {
        xml << "  <clip start=\"" << c * clipLength << "\" length=\"" << clipLength << "\">";
        // Point times count from the clip's start: 8 points give 0, 125 and so on to 875, so none
        // falls on the clip's end. The sum e + p + c + k shifts the cycle of interpolations
        // between neighbouring clips and parameters.
        for (int k = 0; k < options.points; ++k)
          xml << "<point time=\"" << k * clipLength / options.points << "\" value=\"" << random.Below(1000) / 1000.0
              << "\" interpolation=\"" << kInterpolations[(e + p + c + k) % 5] << "\"/>";
        xml << "</clip>\n";
      }
      xml << " </parameter>\n";
    }
    xml << " <output><rendertarget color=\"a8r8g8b8\" depth=\"\" size=\"256x256\" clearOnFrameStart=\"false\"/></output>\n";
    xml << "</effect>\n";
  }

  for (int e = 0; e < effects; ++e)
    xml << "<node index=\"" << e << "\" type=\"effect\" x=\"0\" y=\"0\" effectid=\"" << e << "\"/>\n";
  xml << "<node index=\"" << OUTPUT_NODE << "\" type=\"output\" x=\"0\" y=\"0\"/>\n";
  for (int i = 0; i < options.images; ++i)
    xml << "<node index=\"" << RESOURCE_NODES + i << "\" type=\"resource\" x=\"0\" y=\"0\" resourceid=\"" << i
        << "\"/>\n";

  // Connections in an order in which every redraw reaches its consumers in the
  // same frame: per group a fan-out of 7, a fan-in of 7 (to inputs "in1" to
  // "in7", which the plugin declares) and a chain of 8, each group's tail to
  // the output.
  int c = 0;
  // Numbers the connections from 0, so c ends as their count: 22 per group plus one per image, 352
  // for 16 groups without images.
  auto connect = [&](int source, int target, const std::string& input) {
    xml << "<nodeconnection index=\"" << c++ << "\" source=\"" << source << "\" target=\"" << target
        << "\" targetinput=\"" << input << "\"/>\n";
  };
  // Images go round the groups' first effects: with 16 groups, image 16 feeds group 0 again. The
  // remainder needs at least one group once there are images.
  for (int i = 0; i < options.images; ++i) connect(RESOURCE_NODES + i, (i % options.groups) * GROUP_SIZE, "in");
  for (int g = 0; g < options.groups; ++g) {
    const int b = g * GROUP_SIZE;
    // In group 2, b is 32: 32 feeds 33 to 39, those feed 40, and the chain runs from 40 to 47.
    for (int k = 1; k <= 7; ++k) connect(b, b + k, "in");
    for (int k = 1; k <= 7; ++k) connect(b + k, b + 8, "in" + std::to_string(k));
    for (int k = 8; k < 15; ++k) connect(b + k, b + k + 1, "in");
    connect(b + 15, OUTPUT_NODE, "in");
  }
  xml << "</demo>\n";

  // Sets only the graph's counts; the byte and pixel sums grow in WriteSyntheticDemo as entries
  // are added.
  if (contents) {
    contents->effects = effects;
    contents->parameters = effects * 4;
    contents->connections = c;
  }
  return xml.str();
}

bool WriteSyntheticDemo(const std::string& path, const std::string& pluginPath, const BENCH_DEMO_OPTIONS& options,
                        BENCH_DEMO_CONTENTS* contents) {
  // Totals gather here and are copied out after the archive is written, so a failure leaves the
  // caller's contents untouched.
  BENCH_DEMO_CONTENTS made;
  kelZABWriter writer;
  std::string problem;
  auto add = [&](const std::string& name, const std::string& bytes) {
    if (!writer.AddEntry(name, bytes.data(), bytes.size(), &problem)) {
      std::fprintf(stderr, "synthetic demo: cannot add %s: %s\n", name.c_str(), problem.c_str());
      return false;
    }
    made.entryBytes += static_cast<int64_t>(bytes.size());
    return true;
  };

  const std::string xml = SyntheticDescription(options, &made);
  const std::string plugin = ReadFile(pluginPath);
  if (plugin.empty()) {
    std::fprintf(stderr, "synthetic demo: cannot read the plugin %s\n", pluginPath.c_str());
    return false;
  }
  if (!add("vant.xml", xml) || !add("bench_effects.so", plugin)) return false;
  if (options.musicSeconds > 0) {
    const std::vector<unsigned char> wav = BenchToneWav(options.musicSeconds);
    if (!add("music.wav", std::string(wav.begin(), wav.end()))) return false;
  }
  for (int i = 0; i < options.images; ++i) {
    // Must stay the same even-is-PNG rule as in the description, because the extension is part of
    // the entry name.
    const bool png = i % 2 == 0;
    const std::string bytes = BenchPhotoImage(i, options.imageSize, png, options.imageCache);
    if (!add(ImageName(i, png), bytes)) return false;
    // Widened before multiplying, since a side of 46341 or more would overflow a 32-bit product.
    made.imagePixels += static_cast<int64_t>(options.imageSize) * options.imageSize;
  }
  if (!writer.Write(path.c_str(), &problem)) {
    std::fprintf(stderr, "synthetic demo: cannot write %s: %s\n", path.c_str(), problem.c_str());
    return false;
  }
  if (contents) *contents = made;
  return true;
}
