// Resizing working pixels (point, linear and box filters, or none: the picture
// cut off or padded) and box-filtered mip levels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/image/vantImageCodec.h"

namespace {

// Resamples one 2D slice of 4-channel texels to the nearest source texel.
template <typename T>
void PointSlice(const T* src, int w, int h, T* dst, int w2, int h2) {
  for (int y = 0; y < h2; ++y) {
    int sy = int((int64_t(y) * 2 + 1) * h / (int64_t(h2) * 2));
    for (int x = 0; x < w2; ++x) {
      int sx = int((int64_t(x) * 2 + 1) * w / (int64_t(w2) * 2));
      std::memcpy(dst + (size_t(y) * w2 + x) * 4, src + (size_t(sy) * w + sx) * 4, 4 * sizeof(T));
    }
  }
}

// The picture at the top-left corner, cut off or padded with zeros.
template <typename T>
void PadVolume(const T* src, int w, int h, int d, T* dst, int w2, int h2, int d2) {
  std::fill(dst, dst + size_t(w2) * h2 * d2 * 4, T(0));
  int cw = std::min(w, w2), ch = std::min(h, h2), cd = std::min(d, d2);
  for (int z = 0; z < cd; ++z)
    for (int y = 0; y < ch; ++y)
      std::memcpy(dst + ((size_t(z) * h2 + y) * w2) * 4, src + ((size_t(z) * h + y) * w) * 4,
                  size_t(cw) * 4 * sizeof(T));
}

template <typename T>
void HalveVolume(const T* src, int w, int h, int d, T* dst) {
  int w2 = std::max(1, w / 2), h2 = std::max(1, h / 2), d2 = std::max(1, d / 2);
  for (int z = 0; z < d2; ++z)
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w2; ++x) {
        int xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
        int ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
        int zs[2] = {std::min(2 * z, d - 1), std::min(2 * z + 1, d - 1)};
        float sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < 2; ++k)
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
              const T* p = src + ((size_t(zs[k]) * h + ys[j]) * w + xs[i]) * 4;
              for (int c = 0; c < 4; ++c) sum[c] += float(p[c]);
            }
        T* q = dst + ((size_t(z) * h2 + y) * w2 + x) * 4;
        for (int c = 0; c < 4; ++c) {
          float v = sum[c] / 8.0f;
          q[c] = std::is_integral<T>::value ? T(v + 0.5f) : T(v);
        }
      }
}

struct Tap {
  int index;
  float weight;
};

// The source texels and weights of each destination texel along one axis. Box
// weighs each source texel by how much of the destination texel's footprint it
// covers; linear is a tent one destination texel wide (at least one source
// texel). Taps past the edge are clamped to it.
std::vector<std::vector<Tap>> AxisWeights(int src, int dst, int filter) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
  double scale = double(src) / double(dst);
  for (int d = 0; d < dst; ++d) {
    std::vector<Tap>& list = taps[size_t(d)];
    auto add = [&](int i, double w) {
      if (w <= 0.0) return;
      i = std::min(std::max(i, 0), src - 1);
      if (!list.empty() && list.back().index == i)
        list.back().weight += float(w);
      else
        list.push_back({i, float(w)});
    };
    if (filter == VANT_IMAGE_FILTER_BOX) {
      double lo = d * scale, hi = (d + 1) * scale;
      for (int i = int(std::floor(lo)); i < int(std::ceil(hi)); ++i)
        add(i, std::min(hi, double(i + 1)) - std::max(lo, double(i)));
    } else {
      double centre = (d + 0.5) * scale, radius = std::max(1.0, scale);
      for (int i = int(std::floor(centre - radius)); i <= int(std::ceil(centre + radius)); ++i)
        add(i, 1.0 - std::fabs(i + 0.5 - centre) / radius);
    }
    float total = 0.0f;
    for (const Tap& t : list) total += t.weight;
    for (Tap& t : list) t.weight /= total;
  }
  return taps;
}

// Resizes one slice of 4-channel texels with the filter, rows first, then columns.
template <typename T>
void ResampleSlice(const T* in, int w, int h, T* out, int w2, int h2, int filter) {
  if (w == w2 && h == h2) {
    std::copy(in, in + size_t(w) * h * 4, out);
    return;
  }
  if (filter == VANT_IMAGE_FILTER_POINT) {
    PointSlice(in, w, h, out, w2, h2);
    return;
  }
  std::vector<std::vector<Tap>> across = AxisWeights(w, w2, filter);
  std::vector<std::vector<Tap>> down = AxisWeights(h, h2, filter);
  std::vector<float> rows(size_t(w2) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w2; ++x) {
      float* q = &rows[(size_t(y) * w2 + x) * 4];
      q[0] = q[1] = q[2] = q[3] = 0.0f;
      for (const Tap& t : across[size_t(x)]) {
        const T* p = in + (size_t(y) * w + t.index) * 4;
        for (int c = 0; c < 4; ++c) q[c] += t.weight * float(p[c]);
      }
    }
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& t : down[size_t(y)]) {
        const float* p = &rows[(size_t(t.index) * w2 + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += t.weight * p[c];
      }
      T* q = out + (size_t(y) * w2 + x) * 4;
      for (int c = 0; c < 4; ++c) {
        if constexpr (std::is_integral<T>::value)
          q[c] = T(std::min(255.0f, std::max(0.0f, sum[c] + 0.5f)));
        else
          q[c] = sum[c];
      }
    }
}

// Resizes the two source slices nearest to each new slice and blends them (or
// takes the nearest one for point filtering) to reach the new depth.
template <typename T>
void ResampleVolume(const T* src, int w, int h, int d, T* dst, int w2, int h2, int d2, int filter) {
  size_t inSlice = size_t(w) * h * 4, slice = size_t(w2) * h2 * 4;
  std::vector<T> a(slice), b(slice);
  int haveA = -1, haveB = -1;
  for (int z = 0; z < d2; ++z) {
    int z0, z1;
    float t = 0.0f;
    if (filter == VANT_IMAGE_FILTER_POINT) {
      z0 = z1 = std::min(d - 1, int((int64_t(z) * 2 + 1) * d / (int64_t(d2) * 2)));
    } else {
      float pos = (float(z) + 0.5f) * float(d) / float(d2) - 0.5f;
      pos = std::min(std::max(pos, 0.0f), float(d - 1));
      z0 = int(pos);
      z1 = std::min(z0 + 1, d - 1);
      t = pos - float(z0);
    }
    if (haveA != z0) {
      if (haveB == z0) {
        std::swap(a, b);
        std::swap(haveA, haveB);
      } else {
        ResampleSlice(src + inSlice * z0, w, h, a.data(), w2, h2, filter);
        haveA = z0;
      }
    }
    if (haveB != z1) {
      ResampleSlice(src + inSlice * z1, w, h, b.data(), w2, h2, filter);
      haveB = z1;
    }
    T* out = dst + slice * z;
    for (size_t i = 0; i < slice; ++i) {
      float v = float(a[i]) * (1.0f - t) + float(b[i]) * t;
      out[i] = std::is_integral<T>::value ? T(v + 0.5f) : T(v);
    }
  }
}

}  // namespace

void vantResizeWorking(const vantWorkingPixels& src, int width, int height, int depth, int filter,
                       vantWorkingPixels* out) {
  out->isFloat = src.isFloat;
  out->width = width;
  out->height = height;
  out->depth = depth;
  size_t count = size_t(width) * height * depth * 4;
  out->bytes.clear();
  out->floats.clear();
  if (src.isFloat) {
    out->floats.resize(count);
    if (filter == VANT_IMAGE_FILTER_NONE)
      PadVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data(), width, height, depth);
    else
      ResampleVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data(), width, height, depth,
                     filter);
  } else {
    out->bytes.resize(count);
    if (filter == VANT_IMAGE_FILTER_NONE)
      PadVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data(), width, height, depth);
    else
      ResampleVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data(), width, height, depth,
                     filter);
  }
}

void vantHalveWorking(const vantWorkingPixels& src, vantWorkingPixels* out) {
  out->isFloat = src.isFloat;
  out->width = std::max(1, src.width / 2);
  out->height = std::max(1, src.height / 2);
  out->depth = std::max(1, src.depth / 2);
  size_t count = size_t(out->width) * out->height * out->depth * 4;
  out->bytes.clear();
  out->floats.clear();
  if (src.isFloat) {
    out->floats.resize(count);
    HalveVolume(src.floats.data(), src.width, src.height, src.depth, out->floats.data());
  } else {
    out->bytes.resize(count);
    HalveVolume(src.bytes.data(), src.width, src.height, src.depth, out->bytes.data());
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define VANT_HALVE_AVX2 1
// The SSE2 loop below on 256-bit registers: eight texels out of sixteen of
// each row a step. The 128-bit halves of a register are shuffled apart, so
// the result's 64-bit quarters come out as texels 0-1, 4-5, 2-3, 6-7 and are
// put in order with one permute. Half the time of the SSE2 loop, which was a
// fifteenth of a 1024 x 1024 JPEG decode. Only called where the processor
// has AVX2.
__attribute__((target("avx2"))) int HalvePairsAVX2(const uint8_t* row0, const uint8_t* row1, int pairs, uint8_t* q) {
  const __m256i one = _mm256_set1_epi8(1);
  int x = 0;
  for (; x + 8 <= pairs; x += 8, q += 32) {
    const uint8_t* a = row0 + size_t(x) * 8;
    const uint8_t* b = row1 + size_t(x) * 8;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
    const __m256 down0 = _mm256_castsi256_ps(_mm256_avg_epu8(a0, b0));
    const __m256 down1 = _mm256_castsi256_ps(_mm256_avg_epu8(a1, b1));
    const __m256 odd0 = _mm256_castsi256_ps(_mm256_xor_si256(a0, b0));
    const __m256 odd1 = _mm256_castsi256_ps(_mm256_xor_si256(a1, b1));
    const __m256i left = _mm256_castps_si256(_mm256_shuffle_ps(down0, down1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i right = _mm256_castps_si256(_mm256_shuffle_ps(down0, down1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i oddSums =
        _mm256_or_si256(_mm256_castps_si256(_mm256_shuffle_ps(odd0, odd1, _MM_SHUFFLE(2, 0, 2, 0))),
                        _mm256_castps_si256(_mm256_shuffle_ps(odd0, odd1, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m256i fix = _mm256_and_si256(_mm256_and_si256(oddSums, _mm256_xor_si256(left, right)), one);
    const __m256i texels = _mm256_sub_epi8(_mm256_avg_epu8(left, right), fix);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permute4x64_epi64(texels, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}

// Asked once; the processor's features are read first, since this may run
// before the constructors of the library that reads them.
bool HaveAVX2() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return have;
}
#endif

}  // namespace

void vantHalveRow(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* q) {
  // HalveVolume on one slice counts each of the four texels twice and rounds
  // sum / 8 + 0.5 down; with s the sum of the four, that is (s + 2) / 4.
  const int w2 = std::max(1, width / 2);
  const int pairs = width / 2;
  int x = 0;
#if defined(VANT_HALVE_AVX2)
  if (HaveAVX2()) {
    x = HalvePairsAVX2(row0, row1, pairs, q);
    q += size_t(x) * 4;
  }
#endif
#if defined(__SSE2__)
  // Four texels out of eight of each row at a time, with byte averages
  // (pavgb, which rounds up): the two rows averaged, the even and odd
  // columns pulled apart and averaged, then the one rounding too many taken
  // back. With x, y the averages of the two columns' pairs, avg(x, y) is one
  // above (s + 2) / 4 exactly when x + y is odd and one of the pairs had an
  // odd sum (checked for every value in the tests). Half the instructions of
  // widening to 16-bit lanes, which made the chain an eighth of a JPEG
  // decode; every x86-64 processor has SSE2.
  const __m128i one = _mm_set1_epi8(1);
  for (; x + 4 <= pairs; x += 4, q += 16) {
    const uint8_t* a = row0 + size_t(x) * 8;
    const uint8_t* b = row1 + size_t(x) * 8;
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    const __m128 down0 = _mm_castsi128_ps(_mm_avg_epu8(a0, b0)), down1 = _mm_castsi128_ps(_mm_avg_epu8(a1, b1));
    const __m128 odd0 = _mm_castsi128_ps(_mm_xor_si128(a0, b0)), odd1 = _mm_castsi128_ps(_mm_xor_si128(a1, b1));
    const __m128i left = _mm_castps_si128(_mm_shuffle_ps(down0, down1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i right = _mm_castps_si128(_mm_shuffle_ps(down0, down1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i oddSums = _mm_or_si128(_mm_castps_si128(_mm_shuffle_ps(odd0, odd1, _MM_SHUFFLE(2, 0, 2, 0))),
                                         _mm_castps_si128(_mm_shuffle_ps(odd0, odd1, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i fix = _mm_and_si128(_mm_and_si128(oddSums, _mm_xor_si128(left, right)), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_sub_epi8(_mm_avg_epu8(left, right), fix));
  }
#endif
  // Whole pairs of columns, no clamping: the two texels of each row as one
  // 64-bit word, their bytes spread into 16-bit lanes (channels 0 and 2 in
  // one word, 1 and 3 in the other), the four texels summed lane by lane,
  // rounded and shifted, then gathered into the four bytes of the result.
  // The lanes never overflow (4 x 255 + 2 < 2^16), and what a shift brings
  // down from the lane above is masked off. Three times the speed of a loop
  // over channels, which the compiler does not vectorise.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lanes assume the first byte lowest");
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  for (; x < pairs; ++x, q += 4) {
    uint64_t a, b;
    std::memcpy(&a, row0 + size_t(x) * 8, 8);
    std::memcpy(&b, row1 + size_t(x) * 8, 8);
    uint64_t even = (a & kLow) + (b & kLow);               // lanes: c0, c2 of the left texels; c0, c2 of the right
    uint64_t odd = ((a >> 8) & kLow) + ((b >> 8) & kLow);  // c1, c3 likewise
    even += even >> 32;                                    // left + right in the low two lanes
    odd += odd >> 32;
    even = ((even + 0x00020002u) >> 2) & 0x00FF00FFu;
    odd = ((odd + 0x00020002u) >> 2) & 0x00FF00FFu;
    const uint32_t texel = uint32_t(even | (odd << 8));
    std::memcpy(q, &texel, 4);
  }
  // A picture one texel wide.
  for (; x < w2; ++x, q += 4) {
    const uint8_t* a = row0 + size_t(std::min(2 * x, width - 1)) * 4;
    const uint8_t* a1 = row0 + size_t(std::min(2 * x + 1, width - 1)) * 4;
    const uint8_t* b = row1 + size_t(std::min(2 * x, width - 1)) * 4;
    const uint8_t* b1 = row1 + size_t(std::min(2 * x + 1, width - 1)) * 4;
    for (int c = 0; c < 4; ++c) q[c] = uint8_t((a[c] + a1[c] + b[c] + b1[c] + 2) >> 2);
  }
}

void vantHalveTexels(const uint8_t* src, int width, int height, uint8_t* dst) {
  const int w2 = std::max(1, width / 2), h2 = std::max(1, height / 2);
  const size_t rowBytes = size_t(width) * 4;
  for (int y = 0; y < h2; ++y) {
    const uint8_t* row0 = src + size_t(std::min(2 * y, height - 1)) * rowBytes;
    const uint8_t* row1 = src + size_t(std::min(2 * y + 1, height - 1)) * rowBytes;
    vantHalveRow(row0, row1, width, dst + size_t(y) * w2 * 4);
  }
}

size_t vantChainBytes(int width, int height, int levels) {
  size_t total = 0;
  for (int level = 0; level < levels; ++level)
    total += size_t(std::max(1, width >> level)) * size_t(std::max(1, height >> level)) * 4;
  return total;
}

vantMipBuilder::vantMipBuilder(int width, int height, int levels, uint8_t* below) {
  if (levels < 2) return;
  if (size_t(levels) > kMaxLevels) {
    refused_ = true;
    return;
  }
  count_ = size_t(levels);
  for (size_t i = 0; i < count_; ++i) {
    levels_[i].width = std::max(1, width >> i);
    levels_[i].height = std::max(1, height >> i);
    if (i == 0) continue;
    levels_[i].rows = below;
    below += size_t(levels_[i].width) * size_t(levels_[i].height) * 4;
  }
}

void vantMipBuilder::AddRow(const uint8_t* row) {
  if (count_ > 0) Take(0, row);
}

// Row `given` of `level` is written at `row`: halve it with the row above it
// (or with itself, in a level one row high) into the next level, when the
// two make one of its rows. The last row of a level of odd height is left
// out, as vantHalveTexels leaves it.
void vantMipBuilder::Take(size_t level, const uint8_t* row) {
  Level& here = levels_[level];
  const int y = here.given++;
  if (level + 1 == count_) return;
  const uint8_t* upper = row;
  if (here.height > 1) {
    if (y % 2 == 0) {
      if (level == 0) evenRow_ = row;
      return;
    }
    upper = level == 0 ? evenRow_ : here.rows + size_t(y - 1) * size_t(here.width) * 4;
  }
  Level& next = levels_[level + 1];
  uint8_t* out = next.rows + size_t(next.given) * size_t(next.width) * 4;
  vantHalveRow(upper, row, here.width, out);
  Take(level + 1, out);
}

bool vantMipBuilder::Finished() const {
  if (refused_) return false;
  for (size_t i = 0; i < count_; ++i)
    if (levels_[i].given != levels_[i].height) return false;
  return true;
}
