// The DXT codec: blocks decoded here, encoded with stb_dxt, and turned upside
// down for OpenGL's bottom-up rows.
#include "platform/image/vantImageDXT.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/vantFormat.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_dxt.h>
#pragma GCC diagnostic pop

namespace {

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Expands a 5:6:5 colour to bytes B, G, R.
void Unpack565(uint16_t c, int bgr[3]) {
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Repeating the top bits in the low ones makes the range reach both ends: 31 becomes 248 | 7 =
  // 255, and 16 becomes 128 | 4 = 132.
  bgr[0] = (b << 3) | (b >> 2);
  bgr[1] = (g << 2) | (g >> 4);
  bgr[2] = (r << 3) | (r >> 2);
}

// Decodes the colour half of a block into 16 texels B, G, R, A. DXT1 blocks
// whose first colour is not above the second have three colours and
// transparent black; the colour halves of DXT3 and DXT5 always have four.
void DecodeColourBlock(const uint8_t* block, bool dxt1, uint8_t out[16][4]) {
  uint16_t c0 = Read16(block), c1 = Read16(block + 2);
  int palette[4][4];
  Unpack565(c0, palette[0]);
  Unpack565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  // The order of the raw 16-bit values selects the mode, so compare these and not the expanded
  // colours.
  bool four = !dxt1 || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    if (four) {
      // The two extra colours lie at one and two thirds: end points 255 and 0 give 170 and 85.
      palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
      palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
    } else {
      palette[2][ch] = (palette[0][ch] + palette[1][ch]) / 2;
      palette[3][ch] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = four ? 255 : 0;
  uint32_t indices = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 | uint32_t(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    // Two bits a texel, lowest first, row by row: texel 5 uses bits 10 and 11, which lie in
    // block[5].
    int idx = (indices >> (2 * i)) & 3;
    for (int ch = 0; ch < 4; ++ch) out[i][ch] = uint8_t(palette[idx][ch]);
  }
}

// Sets only the alpha byte of each texel. The order of the end points selects the table: a0 > a1
// gives six values in between, otherwise there are four plus fixed 0 and 255. With 255 and 0,
// alpha[2] is 6 * 255 / 7 = 218.
void DecodeDXT5Alpha(const uint8_t* block, uint8_t out[16][4]) {
  int a0 = block[0], a1 = block[1];
  int alpha[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  // Gathered into one integer because the 3-bit indices cross byte borders: texel 2 uses bits 6 to
  // 8.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

// The colour half comes first because it writes alpha 255 as well, which the alpha half then
// replaces. A format that is neither DXT1 nor DXT3 is read as DXT5.
void DecodeBlock(uint32_t format, const uint8_t* block, uint8_t out[16][4]) {
  if (format == VANT_FMT_DXT1) {
    DecodeColourBlock(block, true, out);
  } else if (format == VANT_FMT_DXT3) {
    DecodeColourBlock(block + 8, false, out);
    for (int i = 0; i < 16; ++i) {
      int nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
      // 17 spreads 0..15 over 0..255 exactly, as 15 * 17 = 255.
      out[i][3] = uint8_t(nibble * 17);
    }
  } else {
    DecodeColourBlock(block + 8, false, out);
    DecodeDXT5Alpha(block, out);
  }
}

}  // namespace

void vantDecodeDXT(const uint8_t* src, uint32_t format, int w, int h, int d, uint8_t* dst) {
  // Rounded up, so a level 5 wide has 2 blocks a row, and a 1 x 1 level still has a whole block.
  int bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (int z = 0; z < d; ++z)
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        uint8_t texels[16][4];
        DecodeBlock(format, src, texels);
        src += vantDXTBlockBytes(format);
        for (int i = 0; i < 16; ++i) {
          int x = bx * 4 + (i & 3), y = by * 4 + i / 4;
          // Edge blocks carry texels beyond the level; writing them would spill into the next row
          // or past `dst`.
          if (x >= w || y >= h) continue;
          std::memcpy(dst + ((size_t(z) * h + y) * w + x) * 4, texels[i], 4);
        }
      }
}

void vantEncodeDXT(const uint8_t* bgra, int w, int h, int depth, uint32_t format, std::vector<uint8_t>* out) {
  for (int z = 0; z < depth; ++z)
    for (int by = 0; by < (h + 3) / 4; ++by)
      for (int bx = 0; bx < (w + 3) / 4; ++bx) {
        uint8_t rgba[16 * 4];
        for (int i = 0; i < 16; ++i) {
          // Clamping repeats the edge: at a width of 5, all four columns of the second block read
          // x = 4.
          int x = std::min(bx * 4 + (i & 3), w - 1), y = std::min(by * 4 + i / 4, h - 1);
          const uint8_t* p = bgra + ((size_t(z) * h + y) * w + x) * 4;
          rgba[i * 4 + 0] = p[2];
          rgba[i * 4 + 1] = p[1];
          rgba[i * 4 + 2] = p[0];
          rgba[i * 4 + 3] = p[3];
        }
        uint8_t block[16];
        if (format == VANT_FMT_DXT1) {
          // Without the alpha flag, stb_dxt writes just 8 bytes and ignores alpha, so DXT1 output
          // loses any transparency.
          stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 8);
        } else if (format == VANT_FMT_DXT5) {
          stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 16);
        } else {  // DXT3: explicit 4-bit alpha, then the colour block
          for (int i = 0; i < 8; ++i) {
            // Rounds to the nearest of 16 levels: 128 gives (1920 + 127) / 255 = 8, which
            // DecodeBlock turns into 136.
            int lo = (rgba[(2 * i) * 4 + 3] * 15 + 127) / 255;
            int hi = (rgba[(2 * i + 1) * 4 + 3] * 15 + 127) / 255;
            block[i] = uint8_t(lo | hi << 4);
          }
          stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
          out->insert(out->end(), block, block + 16);
        }
      }
}

// `rows` is below 4 for levels shorter than a block: with 2, the first two rows change places and
// the padding rows stay. More than 4 would run past the block.
void vantFlipDXTBlock(uint8_t* block, int blockBytes, uint32_t format, int rows) {
  if (rows < 2) return;
  // Colour part: 4 bytes of end points, then one byte of 2-bit indices per row.
  uint8_t* colour = block + (blockBytes == 16 ? 8 : 0);
  // The end points serve the whole block, so only the index rows move.
  std::reverse(colour + 4, colour + 4 + rows);
  if (format == VANT_FMT_DXT3) {
    // Explicit alpha: two bytes per row.
    uint16_t r[4];
    std::memcpy(r, block, 8);
    std::reverse(r, r + rows);
    std::memcpy(block, r, 8);
  } else if (format == VANT_FMT_DXT5) {
    // Two alpha end points, then 48 bits of 3-bit indices, 12 bits per row.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    uint64_t row[4];
    // Rows of 12 bits do not end on byte borders, so they are split out, reversed and packed
    // again.
    for (int i = 0; i < 4; ++i) row[i] = (bits >> (12 * i)) & 0xFFF;
    std::reverse(row, row + rows);
    bits = 0;
    for (int i = 0; i < 4; ++i) bits |= row[i] << (12 * i);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}
