// Writes the sample demo's pictures into the folder given as the only argument:
//   images/logo.png   512 x 256, RGBA: the word "VANT" with a soft glow
//   images/panels.jpg 256 x 256: seamless metal panels for the tunnel walls
//   images/sky.dds    cube map, 128 x 128 faces, A8R8G8B8: a dusk sky with stars
// Everything is computed; the same files come out on every run.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0f)); }
float Mix(float a, float b, float t) { return a + (b - a) * t; }
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Hash of integer lattice coordinates to 0..1.
float Hash(int x, int y, int z = 0) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(z) * 2147483647u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xFFFFFF) / 16777215.0f;
}

// Value noise that repeats every `period` lattice cells.
float TileNoise(float x, float y, int period) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = Smooth(x - x0), fy = Smooth(y - y0);
  auto at = [period](int i, int j) { return Hash(((i % period) + period) % period, ((j % period) + period) % period); };
  return Mix(Mix(at(x0, y0), at(x0 + 1, y0), fx), Mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), fx), fy);
}

float TileFractal(float x, float y, int period) {
  float sum = 0.0f, amplitude = 0.5f;
  for (int octave = 0; octave < 4; ++octave) {
    sum += amplitude * TileNoise(x, y, period);
    x *= 2.0f;
    y *= 2.0f;
    period *= 2;
    amplitude *= 0.5f;
  }
  return sum;
}

// The word in stb_easy_font's quads, rasterised into a coverage mask.
// The text is scaled to `textWidth` pixels, centred across and around centreY.
void DrawText(std::vector<float>& mask, int width, int height, const char* text, float textWidth, float centreY) {
  static char buffer[64 * 1024];
  const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text), nullptr, buffer, sizeof buffer);
  // The extent of the glyphs' quads (the font's own width counts trailing spacing).
  float minX = 1e9f, maxX = -1e9f;
  for (int k = 0; k < quads * 4; ++k) {
    const float* p = reinterpret_cast<const float*>(buffer + k * 16);
    minX = std::min(minX, p[0]);
    maxX = std::max(maxX, p[0]);
  }
  if (quads == 0 || maxX <= minX) return;
  const float scale = textWidth / (maxX - minX);
  const float textHeight = 7.0f * scale;
  const float left = (width - textWidth) * 0.5f - minX * scale, top = centreY - textHeight * 0.5f;
  for (int q = 0; q < quads; ++q) {
    const float* v = reinterpret_cast<const float*>(buffer + q * 4 * 16);
    float x0 = v[0], y0 = v[1], x1 = v[0], y1 = v[1];
    for (int k = 1; k < 4; ++k) {
      const float* p = reinterpret_cast<const float*>(buffer + (q * 4 + k) * 16);
      x0 = std::min(x0, p[0]);
      y0 = std::min(y0, p[1]);
      x1 = std::max(x1, p[0]);
      y1 = std::max(y1, p[1]);
    }
    x0 = left + x0 * scale;
    x1 = left + x1 * scale;
    y0 = top + y0 * scale;
    y1 = top + y1 * scale;
    for (int y = std::max(0, static_cast<int>(y0)); y < std::min(height, static_cast<int>(std::ceil(y1))); ++y)
      for (int x = std::max(0, static_cast<int>(x0)); x < std::min(width, static_cast<int>(std::ceil(x1))); ++x) {
        // Coverage of the pixel square by the quad, for smooth edges.
        const float cx = std::max(0.0f, std::min(x + 1.0f, x1) - std::max(static_cast<float>(x), x0));
        const float cy = std::max(0.0f, std::min(y + 1.0f, y1) - std::max(static_cast<float>(y), y0));
        float& m = mask[static_cast<size_t>(y) * width + x];
        m = std::min(1.0f, m + cx * cy);
      }
  }
}

// Separable box blur, three times: close to a Gaussian.
std::vector<float> Blur(const std::vector<float>& source, int width, int height, int radius) {
  std::vector<float> a = source, b(source.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k) sum += a[static_cast<size_t>(y) * width + std::clamp(x + k, 0, width - 1)];
        b[static_cast<size_t>(y) * width + x] = sum / (2 * radius + 1);
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k) sum += b[static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width + x];
        a[static_cast<size_t>(y) * width + x] = sum / (2 * radius + 1);
      }
  }
  return a;
}

bool WriteLogo(const std::string& file) {
  const int width = 512, height = 256;
  std::vector<float> word(width * height, 0.0f), line(width * height, 0.0f);
  DrawText(word, width, height, "VANT", 440.0f, 108.0f);
  DrawText(line, width, height, "sample demo", 250.0f, 214.0f);
  const std::vector<float> glow = Blur(word, width, height, 6);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const float t = static_cast<float>(y) / height;
      const float w = word[i], l = line[i], g = Clamp01(glow[i] * 2.2f);
      // Text: white at the top to cyan at the bottom; glow: magenta.
      float r = Mix(1.0f, 0.3f, t), gr = Mix(1.0f, 0.95f, t), b = 1.0f;
      const float alpha = std::max(w, l);
      if (l > w) {  // the subtitle in warm orange
        r = 1.0f;
        gr = 0.7f;
        b = 0.3f;
      }
      r = r * alpha + (1.0f - alpha) * 0.95f;
      gr = gr * alpha + (1.0f - alpha) * 0.25f;
      b = b * alpha + (1.0f - alpha) * 0.85f;
      const float a = std::max(alpha, g * 0.75f);
      pixels[i * 4 + 0] = Byte(r);
      pixels[i * 4 + 1] = Byte(gr);
      pixels[i * 4 + 2] = Byte(b);
      pixels[i * 4 + 3] = Byte(a);
    }
  return stbi_write_png(file.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

bool WritePanels(const std::string& file) {
  const int size = 256, panels = 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = static_cast<float>(x) / size * panels, v = static_cast<float>(y) / size * panels;
      const float fu = u - std::floor(u), fv = v - std::floor(v);
      // Grooves between the panels, a rivet in each corner, brushed noise on top.
      const float edge = std::min(std::min(fu, 1.0f - fu), std::min(fv, 1.0f - fv));
      const float groove = Clamp01(edge * 40.0f);
      const float du = std::min(fu, 1.0f - fu) - 0.08f, dv = std::min(fv, 1.0f - fv) - 0.08f;
      const float rivet = Clamp01(1.0f - std::sqrt(du * du + dv * dv) * 60.0f);
      const float grain = TileFractal(static_cast<float>(x) / 16.0f, static_cast<float>(y) / 64.0f, 16);
      const float shade = Hash(static_cast<int>(u), static_cast<int>(v)) * 0.25f;
      float level = (0.45f + 0.35f * grain + shade) * (0.25f + 0.75f * groove) + rivet * 0.5f;
      pixels[(static_cast<size_t>(y) * size + x) * 3 + 0] = Byte(level * 0.80f);
      pixels[(static_cast<size_t>(y) * size + x) * 3 + 1] = Byte(level * 0.88f);
      pixels[(static_cast<size_t>(y) * size + x) * 3 + 2] = Byte(level * 1.00f);
    }
  return stbi_write_jpg(file.c_str(), size, size, 3, pixels.data(), 90) != 0;
}

// Colour of the sky in direction (x, y, z), y up.
void Sky(float x, float y, float z, float* rgb) {
  const float length = std::sqrt(x * x + y * y + z * z);
  x /= length;
  y /= length;
  z /= length;
  const float up = y;
  // Dusk gradient: warm at the horizon, deep blue overhead, dark below.
  const float h = Clamp01(1.0f - std::fabs(up) * 2.5f);
  float r = Mix(0.05f, 0.95f, h * h), g = Mix(0.06f, 0.45f, h * h), b = Mix(0.25f, 0.35f, h);
  if (up < 0.0f) {
    r *= 0.4f;
    g *= 0.4f;
    b *= 0.5f;
  }
  // Stars: bright points on a lattice of directions, away from the horizon.
  const float cells = 60.0f;
  const int cx = static_cast<int>(std::floor(x * cells)), cy = static_cast<int>(std::floor(y * cells)),
            cz = static_cast<int>(std::floor(z * cells));
  const float chance = Hash(cx, cy, cz);
  if (chance > 0.985f && up > 0.05f) {
    const float glow = (chance - 0.985f) / 0.015f;
    r += glow;
    g += glow;
    b += glow;
  }
  // A violet band of nebula across the sky.
  const float band = std::exp(-std::pow((x * 0.6f + y * 0.8f) * 4.0f, 2.0f));
  r += band * 0.25f;
  b += band * 0.35f;
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A DDS cube map of one mip level per face, A8R8G8B8, faces +X, -X, +Y, -Y,
// +Z, -Z. Texel (s, t) of a face looks along the direction OpenGL samples it
// with, so a lookup with vector d shows the sky in direction d.
bool WriteSky(const std::string& file) {
  const int size = 128;
  std::vector<uint8_t> out;
  out.insert(out.end(), {'D', 'D', 'S', ' '});
  Put32(out, 124);                              // header size
  Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);   // caps, height, width, pitch, pixel format
  Put32(out, size);                             // height
  Put32(out, size);                             // width
  Put32(out, size * 4);                         // pitch
  Put32(out, 0);                                // depth
  Put32(out, 1);                                // mip levels
  for (int i = 0; i < 11; ++i) Put32(out, 0);   // reserved
  Put32(out, 32);                               // pixel format size
  Put32(out, 0x40 | 0x1);                       // RGB with alpha
  Put32(out, 0);                                // no four-character code
  Put32(out, 32);                               // bits per texel
  Put32(out, 0x00FF0000);
  Put32(out, 0x0000FF00);
  Put32(out, 0x000000FF);
  Put32(out, 0xFF000000);
  Put32(out, 0x1000 | 0x8);                     // texture, complex
  Put32(out, 0x200 | 0xFC00);                   // cube map with all six faces
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int face = 0; face < 6; ++face)
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) {
        const float sc = 2.0f * (i + 0.5f) / size - 1.0f, tc = 2.0f * (j + 0.5f) / size - 1.0f;
        float x = 0, y = 0, z = 0;
        switch (face) {
          case 0: x = 1; y = -tc; z = -sc; break;
          case 1: x = -1; y = -tc; z = sc; break;
          case 2: x = sc; y = 1; z = tc; break;
          case 3: x = sc; y = -1; z = -tc; break;
          case 4: x = sc; y = -tc; z = 1; break;
          default: x = -sc; y = -tc; z = -1; break;
        }
        float rgb[3];
        Sky(x, y, z, rgb);
        out.push_back(Byte(rgb[2]));
        out.push_back(Byte(rgb[1]));
        out.push_back(Byte(rgb[0]));
        out.push_back(255);
      }
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_images OUTPUT_DIR (its images/ folder must exist)\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/images/";
  if (!WriteLogo(dir + "logo.png") || !WritePanels(dir + "panels.jpg") || !WriteSky(dir + "sky.dds")) {
    std::fprintf(stderr, "sample_images: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
