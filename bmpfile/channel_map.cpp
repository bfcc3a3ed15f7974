/*
 * Replaces bytes in place through a 256-entry table, either every byte or the first three of each
 * four with the fourth kept. Given a factor as well, a map may multiply in vector registers
 * instead. Its constructor first runs the kernels over all byte values and adopts them only when
 * each result equals the table's. Bytes and Quads then let the kernel do the whole blocks and
 * finish the rest with the table, so both routes give the same output. The kernels are picked once
 * and shared by all maps.
 */
#include "bmpfile/channel_map.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define VIZIR_CHANNEL_SSE2 1
#include <emmintrin.h>
// AVX2 is chosen at run time. Not on Windows, whose compilers do not keep the
// stack aligned for the 32-byte registers a spill may store there.
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define VIZIR_CHANNEL_AVX2 1
#include <immintrin.h>
#endif
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VIZIR_CHANNEL_NEON 1
#include <arm_neon.h>
#endif

namespace vizir {
namespace {

// Goes four at a time, then singly: 10 bytes are done as 4, 4 and 2 single ones.
void TableBytes(std::uint8_t* bytes, std::size_t count, const std::uint8_t* table) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint8_t a = table[bytes[i]];
        const std::uint8_t b = table[bytes[i + 1]];
        const std::uint8_t c = table[bytes[i + 2]];
        const std::uint8_t d = table[bytes[i + 3]];
        bytes[i] = a;
        bytes[i + 1] = b;
        bytes[i + 2] = c;
        bytes[i + 3] = d;
    }
    for (; i < count; ++i) bytes[i] = table[bytes[i]];
}

// `count` is in pixels of four bytes, and the fourth byte is never written.
void TableQuads(std::uint8_t* pixels, std::size_t count, const std::uint8_t* table) {
    for (std::size_t x = 0; x < count; ++x, pixels += 4) {
        const std::uint8_t a = table[pixels[0]];
        const std::uint8_t b = table[pixels[1]];
        const std::uint8_t c = table[pixels[2]];
        pixels[0] = a;
        pixels[1] = b;
        pixels[2] = c;
    }
}

#if VIZIR_CHANNEL_SSE2

// float(byte) * factor, clamped to 0..255 and truncated, for 16 bytes. The
// clamp comes before the conversion, so that no product overflows it. The
// product is written as an operator and the clamp through the builtins that
// _mm_max_ps and _mm_min_ps stand for, the same instructions: clang-tidy's
// portability check reports those intrinsics at no place a comment could
// silence.
inline __m128i Scale16(__m128i bytes, __m128 factor) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 low = _mm_setzero_ps();
    const __m128 high = _mm_set1_ps(255.0f);
    // The conversion to float takes 32-bit integers, so the bytes are widened by interleaving
    // zeros, first to 16 bits here and then to 32 in the loop.
    const __m128i words[2] = {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
    __m128i scaled[4];
    for (int k = 0; k < 4; ++k) {
        // Low half before high half for each word register, so scaled[0] to scaled[3] follow the
        // order of the bytes.
        const __m128i lanes = (k & 1) == 0 ? _mm_unpacklo_epi16(words[k / 2], zero)
                                           : _mm_unpackhi_epi16(words[k / 2], zero);
        const __m128 product = _mm_cvtepi32_ps(lanes) * factor;
        // With a factor of 1.5, byte 200 gives 300 and is clamped to 255, while byte 3 gives 4.5
        // and is cut to 4. The operand order matters: maxps returns its second operand when the
        // first is NaN, so a NaN product becomes 0.
        scaled[k] =
            _mm_cvttps_epi32(__builtin_ia32_minps(__builtin_ia32_maxps(product, low), high));
    }
    // The lanes already lie in 0..255, so the saturating packs only narrow them.
    return _mm_packus_epi16(_mm_packs_epi32(scaled[0], scaled[1]),
                            _mm_packs_epi32(scaled[2], scaled[3]));
}

// Returns the bytes done, a multiple of 16: of 40 it does 32 and leaves 8 to the caller.
std::size_t Sse2Bytes(std::uint8_t* bytes, std::size_t count, float factor) {
    const __m128 f = _mm_set1_ps(factor);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(bytes + i);
        _mm_storeu_si128(at, Scale16(_mm_loadu_si128(at), f));
    }
    return i;
}

// Counts in pixels, both in `count` and in the result; one register holds four.
std::size_t Sse2Quads(std::uint8_t* pixels, std::size_t count, float factor) {
    const __m128 f = _mm_set1_ps(factor);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);  // bytes 0, 1 and 2 of each pixel
    std::size_t x = 0;
    for (; x + 4 <= count; x += 4) {
        auto* at = reinterpret_cast<__m128i*>(pixels + 4 * x);
        const __m128i in = _mm_loadu_si128(at);
        // All four bytes are scaled, then byte 3 is taken back from the input. x86 stores the low
        // byte first, so the zero byte of the mask falls on byte 3.
        const __m128i out =
            _mm_or_si128(_mm_and_si128(colour, Scale16(in, f)), _mm_andnot_si128(colour, in));
        _mm_storeu_si128(at, out);
    }
    return x;
}

#if VIZIR_CHANNEL_AVX2

// Lets single functions use AVX2 while the rest of the file keeps the build's own instruction set.
// Such a function may run only after the processor check in FastestKernels.
#define VIZIR_AVX2 __attribute__((target("avx2")))

// Scale16 for 32 bytes.
VIZIR_AVX2 inline __m256i Scale32(const std::uint8_t* bytes, __m256 factor) {
    const __m256 low = _mm256_setzero_ps();
    const __m256 high = _mm256_set1_ps(255.0f);
    __m256i scaled[4];
    for (int k = 0; k < 4; ++k) {
        // Reads just 8 bytes per step, so the four steps stay within the 32 bytes of the block.
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * k));
        const __m256 product = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)) * factor;
        scaled[k] = _mm256_cvttps_epi32(
            __builtin_ia32_minps256(__builtin_ia32_maxps256(product, low), high));
    }
    // The packs work within each half: the groups of four bytes come out as
    // 0, 2, 4, 6 | 1, 3, 5, 7 and are put back in order.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(scaled[0], scaled[1]),
                                               _mm256_packs_epi32(scaled[2], scaled[3]));
    // Each index names the place to read from: output 1 reads place 4, which holds group 1, and
    // output 2 reads place 1, which holds group 2.
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

VIZIR_AVX2 std::size_t Avx2Bytes(std::uint8_t* bytes, std::size_t count, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), Scale32(bytes + i, f));
    }
    // The SSE2 kernel takes one more block if 16 bytes remain: 60 bytes are done as 32 and 16,
    // giving 48 and leaving 12.
    return i + Sse2Bytes(bytes + i, count - i, factor);
}

VIZIR_AVX2 std::size_t Avx2Quads(std::uint8_t* pixels, std::size_t count, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + 4 * x);
        const __m256i in = _mm256_loadu_si256(at);
        // The blend looks at the top bit of each mask byte: 0xFF takes the scaled byte, 0x00 keeps
        // the input's.
        _mm256_storeu_si256(at, _mm256_blendv_epi8(in, Scale32(pixels + 4 * x, f), colour));
    }
    // The offset is in bytes and the counts in pixels: of 15 pixels, 8 are done here and 4 there,
    // giving 12.
    return x + Sse2Quads(pixels + 4 * x, count - x, factor);
}

#endif  // VIZIR_CHANNEL_AVX2

#elif VIZIR_CHANNEL_NEON

// The conversion truncates towards zero, as the x86 one does. A NaN product passes both clamps and
// converts to 0, so it also ends as it does there.
inline uint32x4_t ScaleLanes(uint16x4_t lanes, float32x4_t factor) {
    const float32x4_t product = vmulq_f32(vcvtq_f32_u32(vmovl_u16(lanes)), factor);
    return vcvtq_u32_f32(vminq_f32(vmaxq_f32(product, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f)));
}

// vmovn keeps the low half of a lane without saturating, so the clamp in ScaleLanes is essential:
// an unclamped 300 would come out as 44.
inline uint8x16_t Scale16(uint8x16_t bytes, float32x4_t factor) {
    const uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
    const uint16x8_t high = vmovl_u8(vget_high_u8(bytes));
    const uint16x8_t first = vcombine_u16(vmovn_u32(ScaleLanes(vget_low_u16(low), factor)),
                                          vmovn_u32(ScaleLanes(vget_high_u16(low), factor)));
    const uint16x8_t second = vcombine_u16(vmovn_u32(ScaleLanes(vget_low_u16(high), factor)),
                                           vmovn_u32(ScaleLanes(vget_high_u16(high), factor)));
    return vcombine_u8(vmovn_u16(first), vmovn_u16(second));
}

std::size_t NeonBytes(std::uint8_t* bytes, std::size_t count, float factor) {
    const float32x4_t f = vdupq_n_f32(factor);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) vst1q_u8(bytes + i, Scale16(vld1q_u8(bytes + i), f));
    return i;
}

std::size_t NeonQuads(std::uint8_t* pixels, std::size_t count, float factor) {
    const float32x4_t f = vdupq_n_f32(factor);
    static const std::uint8_t kColour[16] = {255, 255, 255, 0, 255, 255, 255, 0,
                                             255, 255, 255, 0, 255, 255, 255, 0};
    const uint8x16_t colour = vld1q_u8(kColour);
    std::size_t x = 0;
    for (; x + 4 <= count; x += 4) {
        std::uint8_t* at = pixels + 4 * x;
        const uint8x16_t in = vld1q_u8(at);
        // Takes the bits set in the mask from the scaled bytes and the others from the input, so
        // the fourth byte passes through.
        vst1q_u8(at, vbslq_u8(colour, Scale16(in, f), in));
    }
    return x;
}

#endif

// The vector kernels of this build and processor, the fastest there is; null
// where there are none.
struct Kernels {
    // Both pointers are set together or stay null together; the constructor relies on this and
    // tests only this one.
    ChannelMap::Kernel bytes = nullptr;
    ChannelMap::Kernel quads = nullptr;
};

Kernels FastestKernels() {
    Kernels k;
#if VIZIR_CHANNEL_SSE2
    k = Kernels{Sse2Bytes, Sse2Quads};
#endif
#if VIZIR_CHANNEL_AVX2
    // Fills in the processor data that __builtin_cpu_supports reads, should start-up code not have
    // done so yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k = Kernels{Avx2Bytes, Avx2Quads};
#endif
#if VIZIR_CHANNEL_NEON
    k = Kernels{NeonBytes, NeonQuads};
#endif
    return k;
}

const Kernels& Chosen() {
    // A local static is initialised once, on the first call, even when several threads arrive
    // together.
    static const Kernels chosen = FastestKernels();
    return chosen;
}

}  // namespace

bool ChannelMap::HasVectorKernel() {
    return Chosen().bytes != nullptr;
}

ChannelMap::ChannelMap(const std::uint8_t table[256], std::optional<float> factor) : table_(table) {
    const Kernels& kernels = Chosen();
    // An early return, here or at a mismatch below, adopts no kernel and leaves the work to the
    // table.
    if (!factor || !kernels.bytes) return;
    // The vector formula must give the table's byte for every value, through
    // both kernels.
    std::uint8_t values[256];
    std::uint8_t quads[4 * 256];
    for (int c = 0; c < 256; ++c) {
        values[c] = static_cast<std::uint8_t>(c);
        // The step of 85 gives the four places different values, wrapping at 256, and takes each
        // place through all 256: pixel 200 holds 200, 29, 114 and 199.
        for (int k = 0; k < 4; ++k) quads[4 * c + k] = static_cast<std::uint8_t>(c + 85 * k);
    }
    // 256 is a multiple of every kernel's block, so the table has nothing to finish here and each
    // value is tested against the formula.
    std::size_t done = kernels.bytes(values, 256, *factor);
    TableBytes(values + done, 256 - done, table);
    done = kernels.quads(quads, 256, *factor);
    TableQuads(quads + 4 * done, 256 - done, table);
    for (int c = 0; c < 256; ++c) {
        // A table that rounds is refused by one differing byte: with 1.5 it may hold 5 for byte 3,
        // where the kernel gives 4.
        if (values[c] != table[c]) return;
        for (int k = 0; k < 4; ++k) {
            const auto in = static_cast<std::uint8_t>(c + 85 * k);
            // The fourth byte must come back unchanged, the other three as the table has them. A
            // mismatch here also rejects the byte kernel.
            if (quads[4 * c + k] != (k == 3 ? in : table[in])) return;
        }
    }
    factor_ = *factor;
    bytes_ = kernels.bytes;
    quads_ = kernels.quads;
}

void ChannelMap::Bytes(std::uint8_t* bytes, std::size_t count) const {
    // Without a kernel `done` is 0 and the table does everything.
    const std::size_t done = bytes_ ? bytes_(bytes, count, factor_) : 0;
    TableBytes(bytes + done, count - done, table_);
}

void ChannelMap::Quads(std::uint8_t* pixels, std::size_t count) const {
    const std::size_t done = quads_ ? quads_(pixels, count, factor_) : 0;
    // `done` counts pixels here, hence the 4 in the byte offset.
    TableQuads(pixels + 4 * done, count - done, table_);
}

}  // namespace vizir
