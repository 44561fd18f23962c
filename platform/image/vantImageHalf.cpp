// Half floats (IEEE 754 binary16) to and from floats, for the 16-bit float formats.
#include <cstring>

#include "platform/image/vantImageCodec.h"

// Converts by moving bit fields, with no table or shared state: the sign shifts by 16, the
// exponent is rebiased by 112 (127 - 15) and the mantissa shifts by 13. Widening is exact;
// narrowing rounds to nearest, ties to even.
float vantHalfToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  int exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      exponent = 1;
      // 0x0001 shifts ten times, leaving exponent -9; adding 112 gives 103, which is 2^-24.
      while (!(mantissa & 0x400)) {
        mantissa <<= 1;
        --exponent;
      }
      mantissa &= 0x3FF;
      bits = sign | uint32_t(exponent + 112) << 23 | mantissa << 13;
    }
  } else if (exponent == 31) {
    bits = sign | 0x7F800000 | mantissa << 13;
  } else {
    bits = sign | uint32_t(exponent + 112) << 23 | mantissa << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t vantFloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  uint32_t exponent = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) return uint16_t(sign | 0x7C00 | (mantissa ? 0x200 : 0));  // inf, NaN
  int e = int(exponent) - 127 + 15;
  if (e >= 31) return uint16_t(sign | 0x7C00);  // too large: infinity
  if (e <= 0) {                                 // subnormal half or zero
    // Below 2^-25, half the smallest subnormal, everything rounds to a signed zero.
    if (e < -10) return sign;
    mantissa |= 0x800000;
    int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    // A carry out of 0x3FF gives 0x400, the smallest normal half.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return uint16_t(sign | half);
  }
  uint32_t half = uint32_t(e) << 10 | mantissa >> 13;
  uint32_t rest = mantissa & 0x1FFF;
  // 65520 ties at 0x7BFF, which is odd, and so becomes 0x7C00, infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent
  return uint16_t(sign | half);
}
