// The DXT1, DXT3 and DXT5 blocks: 4 x 4 texels in 8 bytes (DXT1) or 16 (an
// alpha half, then a colour half), rows of blocks top first. The decoder reads
// and writes them here and the OpenGL device turns them upside down here, so
// the layout of a block is known in this one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/vantFormat.h"

// Bytes of one block of a DXT format.
inline int vantDXTBlockBytes(uint32_t format) { return format == VANT_FMT_DXT1 ? 8 : 16; }

// Decodes the blocks of a w x h x d level into 4 bytes a texel, B, G, R, A.
void vantDecodeDXT(const uint8_t* src, uint32_t format, int w, int h, int d, uint8_t* dst);

// Encodes w x h x depth texels of 4 bytes, B, G, R, A, into blocks appended to
// `out` (with stb_dxt); edge blocks repeat the last row and column.
void vantEncodeDXT(const uint8_t* bgra, int w, int h, int depth, uint32_t format, std::vector<uint8_t>* out);

// Turns the first `rows` texel rows (1 to 4) of one block of `blockBytes` upside down.
void vantFlipDXTBlock(uint8_t* block, int blockBytes, uint32_t format, int rows);
