// Column kernels of the bilinear rescale. The vector kernels evaluate
// BilinearPixel lane by lane, one new row per lane, with the same operations
// in the same order: IEEE addition, subtraction and multiplication round
// correctly whatever the lane, the weights are formed from the same operands,
// bytes become doubles exactly, and truncation towards zero keeps the low
// byte of the 32-bit result as RescaledChannel does. No operation is fused:
// the x86 kernels write the arithmetic with the vector types' operators, and
// the build compiles with -ffp-contract=off.
//
// Pixels are read as little-endian 32-bit words: blue in bits 0-7, green in
// 8-15, red in 16-23. The vector kernels read the two old rows of a new row
// as one 64-bit pair where they are adjacent (all rows but those mapped onto
// the last old row), and leave the others to the plain loop. The row kernels
// do the same with one new row per call and one new column per lane, their
// old pixels read straight from 24-bit rows.
#include "utilities/rescale_kernels.h"

#include <cstddef>
#include <cstring>

#include "utilities/rescale_pixel.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define VIZIR_RESCALE_SSE2 1
#include <emmintrin.h>
// AVX2 is chosen at run time. Not on Windows, whose compilers do not keep the
// stack aligned for the 32-byte registers a spill may store there.
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define VIZIR_RESCALE_AVX2 1
#include <immintrin.h>
#endif
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VIZIR_RESCALE_NEON 1
#include <arm_neon.h>
#endif

namespace vizir {
namespace {

void PlainRows(const BgraPixel* left, const BgraPixel* right, double fx, const RowMappings& rows,
               std::int32_t first, std::int32_t count, BgraPixel* out) {
    for (std::int32_t j = first; j < count; ++j) {
        const std::int32_t low = rows.low[j];
        const std::int32_t high = rows.high[j];
        out[j] =
            BilinearPixel(left[low], right[low], left[high], right[high], fx, rows.fraction[j]);
    }
}

void PlainColumn(const BgraPixel* left, const BgraPixel* right, double fx, const RowMappings& rows,
                 std::int32_t count, BgraPixel* out) {
    PlainRows(left, right, fx, rows, 0, count, out);
}

// The 24-bit pixel at `bytes`, alpha 0.
BgraPixel StoredPixel(const std::uint8_t* bytes) {
    return BgraPixel{bytes[0], bytes[1], bytes[2], 0};
}

void PlainRowColumns(const std::uint8_t* low, const std::uint8_t* high, double fy,
                     const ColumnMappings& columns, std::int32_t first, std::int32_t count,
                     std::uint8_t* out) {
    for (std::int32_t i = first; i < count; ++i) {
        const std::uint8_t* upper = low + columns.offset[i];
        const std::uint8_t* lower = high + columns.offset[i];
        const BgraPixel pixel =
            BilinearPixel(StoredPixel(upper), StoredPixel(upper + 3), StoredPixel(lower),
                          StoredPixel(lower + 3), columns.fraction[i], fy);
        std::uint8_t* target = out + 3 * static_cast<std::size_t>(i);
        target[0] = pixel.blue;
        target[1] = pixel.green;
        target[2] = pixel.red;
    }
}

void PlainRow(const std::uint8_t* low, const std::uint8_t* high, double fy,
              const ColumnMappings& columns, std::int32_t count, std::uint8_t* out) {
    PlainRowColumns(low, high, fy, columns, 0, count, out);
}

#if VIZIR_RESCALE_SSE2 || VIZIR_RESCALE_NEON
// The pixels column[row] and column[row + 1] as one 64-bit word.
std::uint64_t Pair(const BgraPixel* column, std::int32_t row) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, column + row, sizeof pair);
    return pair;
}
#endif

#if VIZIR_RESCALE_SSE2

// Rows j..j+3 of one old column, paired: `upper` gets column[low[j + k]] in
// word k, `lower` column[low[j + k] + 1].
void PairsSse2(const BgraPixel* column, const std::int32_t* low, __m128i& upper, __m128i& lower) {
    const __m128 a = _mm_castsi128_ps(_mm_set_epi64x(static_cast<long long>(Pair(column, low[1])),
                                                     static_cast<long long>(Pair(column, low[0]))));
    const __m128 b = _mm_castsi128_ps(_mm_set_epi64x(static_cast<long long>(Pair(column, low[3])),
                                                     static_cast<long long>(Pair(column, low[2]))));
    upper = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    lower = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Four new rows per step, in two halves of two lanes.
struct Sse2Weights {
    __m128d w00, w01, w10, w11;
};

Sse2Weights WeightsSse2(__m128d fx, __m128d oneMinusFx, __m128d fy) {
    Sse2Weights w;
    w.w11 = fx * fy;
    w.w00 = (oneMinusFx - fy) + w.w11;
    w.w01 = fy - w.w11;
    w.w10 = fx - w.w11;
    return w;
}

// One channel of the four neighbours, as 32-bit integers.
struct Sse2Terms {
    __m128i p00, p10, p01, p11;
};

template <int shift>
Sse2Terms TermsSse2(__m128i p00, __m128i p10, __m128i p01, __m128i p11) {
    const __m128i mask = _mm_set1_epi32(0xff);
    return Sse2Terms{_mm_and_si128(_mm_srli_epi32(p00, shift), mask),
                     _mm_and_si128(_mm_srli_epi32(p10, shift), mask),
                     _mm_and_si128(_mm_srli_epi32(p01, shift), mask),
                     _mm_and_si128(_mm_srli_epi32(p11, shift), mask)};
}

// Lanes 0-1 (upper == false) or 2-3 of four integers, as doubles.
template <bool upper>
__m128d HalfSse2(__m128i v) {
    if (upper) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2));
    return _mm_cvtepi32_pd(v);
}

// ((p10 w10 + p01 w01) + p11 w11) + p00 w00: red and green.
template <bool upper>
__m128d RedGreenSse2(const Sse2Terms& p, const Sse2Weights& w) {
    return ((((HalfSse2<upper>(p.p10) * w.w10) + (HalfSse2<upper>(p.p01) * w.w01)) +
             (HalfSse2<upper>(p.p11) * w.w11)) +
            (HalfSse2<upper>(p.p00) * w.w00));
}

// ((p11 w11 + p00 w00) + p10 w10) + p01 w01: blue.
template <bool upper>
__m128d BlueSse2(const Sse2Terms& p, const Sse2Weights& w) {
    return ((((HalfSse2<upper>(p.p11) * w.w11) + (HalfSse2<upper>(p.p00) * w.w00)) +
             (HalfSse2<upper>(p.p10) * w.w10)) +
            (HalfSse2<upper>(p.p01) * w.w01));
}

// Truncated, low bytes: lanes 0-1 from `lower`, 2-3 from `upper`.
__m128i TruncateSse2(__m128d lower, __m128d upper) {
    return _mm_and_si128(_mm_unpacklo_epi64(_mm_cvttpd_epi32(lower), _mm_cvttpd_epi32(upper)),
                         _mm_set1_epi32(0xff));
}

// Eight bytes of a row, little-endian.
std::uint64_t Load8(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Four new columns' pixels of one old 24-bit row: `left` gets the pixel at
// row + offset[k] in word k, `right` the pixel after it, as the words the
// column kernels read (blue in bits 0-7, green 8-15, red 16-23, 0 above).
inline void RowPairsSse2(const std::uint8_t* row, const std::int32_t* offset, __m128i& left,
                         __m128i& right) {
    const __m128i pixels = _mm_set_epi64x(0, 0xffffff);
    const __m128i a = _mm_set_epi64x(static_cast<long long>(Load8(row + offset[1])),
                                     static_cast<long long>(Load8(row + offset[0])));
    const __m128i b = _mm_set_epi64x(static_cast<long long>(Load8(row + offset[3])),
                                     static_cast<long long>(Load8(row + offset[2])));
    const __m128i mask = _mm_unpacklo_epi64(pixels, pixels);
    const __m128 leftA = _mm_castsi128_ps(_mm_and_si128(a, mask));
    const __m128 leftB = _mm_castsi128_ps(_mm_and_si128(b, mask));
    const __m128 rightA = _mm_castsi128_ps(_mm_and_si128(_mm_srli_epi64(a, 24), mask));
    const __m128 rightB = _mm_castsi128_ps(_mm_and_si128(_mm_srli_epi64(b, 24), mask));
    left = _mm_castps_si128(_mm_shuffle_ps(leftA, leftB, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm_castps_si128(_mm_shuffle_ps(rightA, rightB, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Four pixel words as twelve bytes: blue, green, red of each.
inline void StorePixels24(__m128i words, std::uint8_t* out) {
    std::uint32_t w[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), words);
    const std::uint32_t packed[3] = {w[0] | w[1] << 24, w[1] >> 8 | w[2] << 16,
                                     w[2] >> 16 | w[3] << 8};
    std::memcpy(out, packed, sizeof packed);
}

void Sse2Row(const std::uint8_t* low, const std::uint8_t* high, double fy,
             const ColumnMappings& columns, std::int32_t count, std::uint8_t* out) {
    const __m128d vfy = _mm_set1_pd(fy);
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i p00, p10, p01, p11;
        RowPairsSse2(low, columns.offset + i, p00, p10);
        RowPairsSse2(high, columns.offset + i, p01, p11);
        const Sse2Weights a = WeightsSse2(_mm_loadu_pd(columns.fraction + i),
                                          _mm_loadu_pd(columns.complement + i), vfy);
        const Sse2Weights b = WeightsSse2(_mm_loadu_pd(columns.fraction + i + 2),
                                          _mm_loadu_pd(columns.complement + i + 2), vfy);
        const Sse2Terms r = TermsSse2<16>(p00, p10, p01, p11);
        const __m128i red = TruncateSse2(RedGreenSse2<false>(r, a), RedGreenSse2<true>(r, b));
        const Sse2Terms g = TermsSse2<8>(p00, p10, p01, p11);
        const __m128i green = TruncateSse2(RedGreenSse2<false>(g, a), RedGreenSse2<true>(g, b));
        const Sse2Terms bl = TermsSse2<0>(p00, p10, p01, p11);
        const __m128i blue = TruncateSse2(BlueSse2<false>(bl, a), BlueSse2<true>(bl, b));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
        StorePixels24(words, out + 3 * static_cast<std::size_t>(i));
    }
    PlainRowColumns(low, high, fy, columns, i, count, out);
}

void Sse2Column(const BgraPixel* left, const BgraPixel* right, double fx, const RowMappings& rows,
                std::int32_t count, BgraPixel* out) {
    const __m128d vfx = _mm_set1_pd(fx);
    const __m128d oneMinusFx = _mm_set1_pd(1.0 - fx);
    const std::int32_t paired = rows.paired < count ? rows.paired : count;
    // Local copies: the stores below may not be assumed to leave `rows` alone.
    const std::int32_t* const low = rows.low;
    const double* const fraction = rows.fraction;
    std::int32_t j = 0;
    for (; j + 4 <= paired; j += 4) {
        __m128i p00, p01, p10, p11;
        PairsSse2(left, low + j, p00, p01);
        PairsSse2(right, low + j, p10, p11);
        const Sse2Weights a = WeightsSse2(vfx, oneMinusFx, _mm_loadu_pd(fraction + j));
        const Sse2Weights b = WeightsSse2(vfx, oneMinusFx, _mm_loadu_pd(fraction + j + 2));
        const Sse2Terms r = TermsSse2<16>(p00, p10, p01, p11);
        const __m128i red = TruncateSse2(RedGreenSse2<false>(r, a), RedGreenSse2<true>(r, b));
        const Sse2Terms g = TermsSse2<8>(p00, p10, p01, p11);
        const __m128i green = TruncateSse2(RedGreenSse2<false>(g, a), RedGreenSse2<true>(g, b));
        const Sse2Terms bl = TermsSse2<0>(p00, p10, p01, p11);
        const __m128i blue = TruncateSse2(BlueSse2<false>(bl, a), BlueSse2<true>(bl, b));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), words);
    }
    PlainRows(left, right, fx, rows, j, count, out);
}

#endif  // VIZIR_RESCALE_SSE2

#if VIZIR_RESCALE_AVX2

#define VIZIR_AVX2 __attribute__((target("avx2")))

struct Avx2Weights {
    __m256d w00, w01, w10, w11;
};

// Byte `byte` of each of four words, as doubles.
template <int byte>
VIZIR_AVX2 inline __m256d ChannelAvx2(__m128i words) {
    constexpr char z = static_cast<char>(0x80);
    const __m128i select =
        _mm_setr_epi8(byte, z, z, z, byte + 4, z, z, z, byte + 8, z, z, z, byte + 12, z, z, z);
    return _mm256_cvtepi32_pd(_mm_shuffle_epi8(words, select));
}

VIZIR_AVX2 inline __m128i TruncateAvx2(__m256d value) {
    return _mm_and_si128(_mm256_cvttpd_epi32(value), _mm_set1_epi32(0xff));
}

template <int byte>
VIZIR_AVX2 inline __m256d RedGreenAvx2(__m128i p00, __m128i p10, __m128i p01, __m128i p11,
                                       const Avx2Weights& w) {
    return ((((ChannelAvx2<byte>(p10) * w.w10) + (ChannelAvx2<byte>(p01) * w.w01)) +
             (ChannelAvx2<byte>(p11) * w.w11)) +
            (ChannelAvx2<byte>(p00) * w.w00));
}

VIZIR_AVX2 inline __m256d BlueAvx2(__m128i p00, __m128i p10, __m128i p01, __m128i p11,
                                   const Avx2Weights& w) {
    return ((((ChannelAvx2<0>(p11) * w.w11) + (ChannelAvx2<0>(p00) * w.w00)) +
             (ChannelAvx2<0>(p10) * w.w10)) +
            (ChannelAvx2<0>(p01) * w.w01));
}

VIZIR_AVX2 void Avx2Column(const BgraPixel* left, const BgraPixel* right, double fx,
                           const RowMappings& rows, std::int32_t count, BgraPixel* out) {
    const __m256d vfx = _mm256_set1_pd(fx);
    const __m256d oneMinusFx = _mm256_set1_pd(1.0 - fx);
    const std::int32_t paired = rows.paired < count ? rows.paired : count;
    // Local copies: the stores below may not be assumed to leave `rows` alone.
    const std::int32_t* const low = rows.low;
    const double* const fraction = rows.fraction;
    std::int32_t j = 0;
    for (; j + 4 <= paired; j += 4) {
        __m128i p00, p01, p10, p11;
        PairsSse2(left, low + j, p00, p01);
        PairsSse2(right, low + j, p10, p11);
        const __m256d fy = _mm256_loadu_pd(fraction + j);
        Avx2Weights w;
        w.w11 = vfx * fy;
        w.w00 = (oneMinusFx - fy) + w.w11;
        w.w01 = fy - w.w11;
        w.w10 = vfx - w.w11;
        const __m128i red = TruncateAvx2(RedGreenAvx2<2>(p00, p10, p01, p11, w));
        const __m128i green = TruncateAvx2(RedGreenAvx2<1>(p00, p10, p01, p11, w));
        const __m128i blue = TruncateAvx2(BlueAvx2(p00, p10, p01, p11, w));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), words);
    }
    PlainRows(left, right, fx, rows, j, count, out);
}

VIZIR_AVX2 void Avx2Row(const std::uint8_t* low, const std::uint8_t* high, double fy,
                        const ColumnMappings& columns, std::int32_t count, std::uint8_t* out) {
    const __m256d vfy = _mm256_set1_pd(fy);
    constexpr char z = static_cast<char>(0x80);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i p00, p10, p01, p11;
        RowPairsSse2(low, columns.offset + i, p00, p10);
        RowPairsSse2(high, columns.offset + i, p01, p11);
        const __m256d fx = _mm256_loadu_pd(columns.fraction + i);
        Avx2Weights w;
        w.w11 = fx * vfy;
        w.w00 = (_mm256_loadu_pd(columns.complement + i) - vfy) + w.w11;
        w.w01 = vfy - w.w11;
        w.w10 = fx - w.w11;
        const __m128i red = TruncateAvx2(RedGreenAvx2<2>(p00, p10, p01, p11, w));
        const __m128i green = TruncateAvx2(RedGreenAvx2<1>(p00, p10, p01, p11, w));
        const __m128i blue = TruncateAvx2(BlueAvx2(p00, p10, p01, p11, w));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
        const __m128i bytes = _mm_shuffle_epi8(words, pack);
        std::uint8_t* target = out + 3 * static_cast<std::size_t>(i);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
        const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(target + 8, &last, sizeof last);
    }
    PlainRowColumns(low, high, fy, columns, i, count, out);
}

#undef VIZIR_AVX2

#endif  // VIZIR_RESCALE_AVX2

#if VIZIR_RESCALE_NEON

// Rows j..j+3 of one old column, paired: `upper` gets column[low[j + k]] in
// lane k, `lower` column[low[j + k] + 1].
void PairsNeon(const BgraPixel* column, const std::int32_t* low, uint32x4_t& upper,
               uint32x4_t& lower) {
    const uint64x2_t a =
        vcombine_u64(vcreate_u64(Pair(column, low[0])), vcreate_u64(Pair(column, low[1])));
    const uint64x2_t b =
        vcombine_u64(vcreate_u64(Pair(column, low[2])), vcreate_u64(Pair(column, low[3])));
    const uint32x4x2_t split = vuzpq_u32(vreinterpretq_u32_u64(a), vreinterpretq_u32_u64(b));
    upper = split.val[0];
    lower = split.val[1];
}

// The byte at `shift` of each of four words, as doubles: lanes 0-1 or 2-3.
template <int shift>
void ChannelNeon(uint32x4_t words, float64x2_t& lower, float64x2_t& upper) {
    const uint32x4_t bytes = vandq_u32(vshrq_n_u32(words, shift), vdupq_n_u32(0xff));
    lower = vcvtq_f64_u64(vmovl_u32(vget_low_u32(bytes)));
    upper = vcvtq_f64_u64(vmovl_high_u32(bytes));
}

struct NeonWeights {
    float64x2_t w00, w01, w10, w11;
};

NeonWeights WeightsNeon(float64x2_t fx, float64x2_t oneMinusFx, float64x2_t fy) {
    NeonWeights w;
    w.w11 = vmulq_f64(fx, fy);
    w.w00 = vaddq_f64(vsubq_f64(oneMinusFx, fy), w.w11);
    w.w01 = vsubq_f64(fy, w.w11);
    w.w10 = vsubq_f64(fx, w.w11);
    return w;
}

// The four neighbours' values of one channel, two lanes.
struct NeonTerms {
    float64x2_t p00, p10, p01, p11;
};

float64x2_t RedGreenNeon(const NeonTerms& p, const NeonWeights& w) {
    return vaddq_f64(vaddq_f64(vaddq_f64(vmulq_f64(p.p10, w.w10), vmulq_f64(p.p01, w.w01)),
                               vmulq_f64(p.p11, w.w11)),
                     vmulq_f64(p.p00, w.w00));
}

float64x2_t BlueNeon(const NeonTerms& p, const NeonWeights& w) {
    return vaddq_f64(vaddq_f64(vaddq_f64(vmulq_f64(p.p11, w.w11), vmulq_f64(p.p00, w.w00)),
                               vmulq_f64(p.p10, w.w10)),
                     vmulq_f64(p.p01, w.w01));
}

// Truncated towards zero, low bytes of the 32-bit results.
uint32x4_t TruncateNeon(float64x2_t lower, float64x2_t upper) {
    const int32x4_t whole =
        vcombine_s32(vmovn_s64(vcvtq_s64_f64(lower)), vmovn_s64(vcvtq_s64_f64(upper)));
    return vandq_u32(vreinterpretq_u32_s32(whole), vdupq_n_u32(0xff));
}

template <int shift>
void TermsNeon(uint32x4_t p00, uint32x4_t p10, uint32x4_t p01, uint32x4_t p11, NeonTerms& lower,
               NeonTerms& upper) {
    ChannelNeon<shift>(p00, lower.p00, upper.p00);
    ChannelNeon<shift>(p10, lower.p10, upper.p10);
    ChannelNeon<shift>(p01, lower.p01, upper.p01);
    ChannelNeon<shift>(p11, lower.p11, upper.p11);
}

void NeonColumn(const BgraPixel* left, const BgraPixel* right, double fx, const RowMappings& rows,
                std::int32_t count, BgraPixel* out) {
    const float64x2_t vfx = vdupq_n_f64(fx);
    const float64x2_t oneMinusFx = vdupq_n_f64(1.0 - fx);
    const std::int32_t paired = rows.paired < count ? rows.paired : count;
    // Local copies: the stores below may not be assumed to leave `rows` alone.
    const std::int32_t* const low = rows.low;
    const double* const fraction = rows.fraction;
    std::int32_t j = 0;
    for (; j + 4 <= paired; j += 4) {
        uint32x4_t p00, p01, p10, p11;
        PairsNeon(left, low + j, p00, p01);
        PairsNeon(right, low + j, p10, p11);
        const NeonWeights a = WeightsNeon(vfx, oneMinusFx, vld1q_f64(fraction + j));
        const NeonWeights b = WeightsNeon(vfx, oneMinusFx, vld1q_f64(fraction + j + 2));
        NeonTerms lower{};
        NeonTerms upper{};
        TermsNeon<16>(p00, p10, p01, p11, lower, upper);
        const uint32x4_t red = TruncateNeon(RedGreenNeon(lower, a), RedGreenNeon(upper, b));
        TermsNeon<8>(p00, p10, p01, p11, lower, upper);
        const uint32x4_t green = TruncateNeon(RedGreenNeon(lower, a), RedGreenNeon(upper, b));
        TermsNeon<0>(p00, p10, p01, p11, lower, upper);
        const uint32x4_t blue = TruncateNeon(BlueNeon(lower, a), BlueNeon(upper, b));
        const uint32x4_t words =
            vorrq_u32(vorrq_u32(vshlq_n_u32(red, 16), vshlq_n_u32(green, 8)), blue);
        std::uint32_t stored[4];
        vst1q_u32(stored, words);
        std::memcpy(out + j, stored, sizeof stored);
    }
    PlainRows(left, right, fx, rows, j, count, out);
}

#endif  // VIZIR_RESCALE_NEON

}  // namespace

int AvailableColumnKernels(NamedColumnKernel (&kernels)[kMaxColumnKernels]) {
    int count = 0;
    kernels[count++] = NamedColumnKernel{"plain", PlainColumn};
#if VIZIR_RESCALE_SSE2
    kernels[count++] = NamedColumnKernel{"sse2", Sse2Column};
#endif
#if VIZIR_RESCALE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels[count++] = NamedColumnKernel{"avx2", Avx2Column};
#endif
#if VIZIR_RESCALE_NEON
    kernels[count++] = NamedColumnKernel{"neon", NeonColumn};
#endif
    return count;
}

int AvailableRowKernels(NamedRowKernel (&kernels)[kMaxColumnKernels]) {
    int count = 0;
    kernels[count++] = NamedRowKernel{"plain", PlainRow};
#if VIZIR_RESCALE_SSE2
    kernels[count++] = NamedRowKernel{"sse2", Sse2Row};
#endif
#if VIZIR_RESCALE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels[count++] = NamedRowKernel{"avx2", Avx2Row};
#endif
    return count;
}

RowKernel FastestRowKernel() {
    static const RowKernel fastest = [] {
        NamedRowKernel kernels[kMaxColumnKernels];
        const int count = AvailableRowKernels(kernels);
        return count > 1 ? kernels[count - 1].kernel : nullptr;
    }();
    return fastest;
}

ColumnKernel FastestColumnKernel() {
    static const ColumnKernel fastest = [] {
        NamedColumnKernel kernels[kMaxColumnKernels];
        const int count = AvailableColumnKernels(kernels);
        return kernels[count - 1].kernel;
    }();
    return fastest;
}

}  // namespace vizir
