// SPDX-License-Identifier: MIT
#include "bmp/rows.h"

#include "format_plugin.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZR_ROWS_SSE2 1
#else
#define ZR_ROWS_SSE2 0
#endif

// The byte shuffle of SSSE3, chosen at run time where the processor has it
// (compilers that can build a function for an instruction set beyond the
// build's own).
#if ZR_ROWS_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define ZR_ROWS_SSSE3 1
#else
#define ZR_ROWS_SSSE3 0
#endif

namespace zr::bmp {

RowWalk rowWalk(bool fileBottomUp, bool imageBottomUp, std::uint32_t height,
                std::uint32_t stride) noexcept {
    if (fileBottomUp == imageBottomUp || height == 0) return {0, true};
    return {static_cast<std::size_t>(height - 1) * stride, false};
}

std::uint32_t readerRowLength(std::uint32_t stride, std::uint32_t flags) noexcept {
    return (flags & FLAG_DWORD_ROWS) != 0 ? stride : (stride + 3u) & ~3u;
}

namespace {

// Exchanges the first and third byte of each of `pixels` 3-byte pixels,
// from `src` into `dst` (the same block, or one that does not overlap).
void swapPixelsPortable(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) noexcept {
    for (std::size_t j = 0; j < pixels; ++j, dst += 3, src += 3) {
        const std::uint8_t first = src[0];
        const std::uint8_t second = src[1];
        dst[0] = src[2];
        dst[1] = second;
        dst[2] = first;
    }
}

#if ZR_ROWS_SSE2
// kMasks[kind][reg]: the bytes of register `reg` whose place in their pixel
// is `kind` (0 first, 1 middle, 2 last).
struct MaskBytes {
    alignas(16) std::uint8_t bytes[3][3][16];
};

constexpr MaskBytes makeMasks() noexcept {
    MaskBytes m{};
    for (int kind = 0; kind < 3; ++kind) {
        for (int reg = 0; reg < 3; ++reg) {
            for (int t = 0; t < 16; ++t) {
                m.bytes[kind][reg][t] = (16 * reg + t) % 3 == kind ? 0xFF : 0x00;
            }
        }
    }
    return m;
}

constexpr MaskBytes kMasks = makeMasks();

inline __m128i mask(int kind, int reg) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.bytes[kind][reg]));
}

inline __m128i pick(int reg, __m128i x, __m128i next, __m128i prev) noexcept {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(next, mask(0, reg)),
                                     _mm_and_si128(x, mask(1, reg))),
                        _mm_and_si128(prev, mask(2, reg)));
}

// Asks the cache for the bytes a pass reaches kPrefetchAhead bytes on, when
// the pass goes that far (`pixels` are left from `at`): a pass over a whole
// image meets lines the cache lacks, and the processor's own prefetching
// stops at each page boundary.
constexpr std::size_t kPrefetchAhead = 2048;

inline void prefetchAhead(const std::uint8_t* at, std::size_t pixels) noexcept {
    if (pixels > kPrefetchAhead / 3) {
        _mm_prefetch(reinterpret_cast<const char*>(at + kPrefetchAhead), _MM_HINT_T0);
    }
}

// 16 pixels are 48 bytes, three 16-byte registers. Byte b of a group takes
// its value from byte b + 2, b or b - 2 as b is the first, middle or last
// byte of its pixel; the registers shifted by two bytes, with the bytes
// that cross from the neighbouring register, supply the moved bytes. The
// bytes that cross the group's edges are never selected, so a group reads
// and writes only its own 48 bytes, and all three loads come before the
// stores (which makes it safe in place).
void swapPixelsSse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) noexcept {
    for (; pixels >= 16; pixels -= 16, src += 48, dst += 48) {
        prefetchAhead(src, pixels);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        // Byte t of aNext is byte t + 2 of the group, of aPrev byte t - 2.
        const __m128i aNext = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
        const __m128i bNext = _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14));
        const __m128i cNext = _mm_srli_si128(c, 2);
        const __m128i aPrev = _mm_slli_si128(a, 2);
        const __m128i bPrev = _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14));
        const __m128i cPrev = _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), pick(0, a, aNext, aPrev));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), pick(1, b, bNext, bPrev));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), pick(2, c, cNext, cPrev));
    }
    swapPixelsPortable(dst, src, pixels);
}
#else
void swapPixelsSse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) noexcept {
    swapPixelsPortable(dst, src, pixels);
}
#endif

#if ZR_ROWS_SSSE3
// kShuffles[out][in]: for each byte of output register `out` of a 48-byte
// group, where it lies in input register `in` (0x80, which gives zero,
// where it lies in another register). Output byte b takes input byte b + 2,
// b or b - 2 as b is the first, middle or last byte of its pixel.
struct ShuffleBytes {
    alignas(16) std::uint8_t bytes[3][3][16];
};

constexpr ShuffleBytes makeShuffles() noexcept {
    ShuffleBytes m{};
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) {
            for (int t = 0; t < 16; ++t) {
                const int b = 16 * out + t;
                const int from = b % 3 == 0 ? b + 2 : b % 3 == 1 ? b : b - 2;
                m.bytes[out][in][t] =
                    from / 16 == in ? static_cast<std::uint8_t>(from % 16) : std::uint8_t{0x80};
            }
        }
    }
    return m;
}

constexpr ShuffleBytes kShuffles = makeShuffles();

__attribute__((target("ssse3"))) inline __m128i shuffled(__m128i x, int out, int in) noexcept {
    return _mm_shuffle_epi8(
        x, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.bytes[out][in])));
}

// The same groups of 16 pixels with one shuffle per pair of registers that
// share bytes; all three loads come before the stores, as above.
__attribute__((target("ssse3"))) void swapPixelsSsse3(std::uint8_t* dst, const std::uint8_t* src,
                                                      std::size_t pixels) noexcept {
    for (; pixels >= 16; pixels -= 16, src += 48, dst += 48) {
        prefetchAhead(src, pixels);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i outA = _mm_or_si128(shuffled(a, 0, 0), shuffled(b, 0, 1));
        const __m128i outB = _mm_or_si128(_mm_or_si128(shuffled(a, 1, 0), shuffled(b, 1, 1)),
                                          shuffled(c, 1, 2));
        const __m128i outC = _mm_or_si128(shuffled(b, 2, 1), shuffled(c, 2, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), outA);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), outB);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), outC);
    }
    swapPixelsPortable(dst, src, pixels);
}

bool hasSsse3() noexcept { return static_cast<bool>(__builtin_cpu_supports("ssse3")); }
#endif

// The fastest form the processor runs.
void swapPixels(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) noexcept {
#if ZR_ROWS_SSSE3
    if (hasSsse3()) {
        swapPixelsSsse3(dst, src, pixels);
        return;
    }
#endif
    swapPixelsSse2(dst, src, pixels);
}

template <void (*Swap)(std::uint8_t*, const std::uint8_t*, std::size_t)>
void swapRows(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
              std::uint32_t width) noexcept {
    if (static_cast<std::uint64_t>(stride) == 3ull * width) {
        // Rows that follow one another without a gap are one run of pixels.
        Swap(rows, rows, static_cast<std::size_t>(height) * width);
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y, rows += stride) Swap(rows, rows, width);
}

}  // namespace

// The processor is asked once for the whole image, not once per row.
void swapRedBlueRows(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                     std::uint32_t width) noexcept {
#if ZR_ROWS_SSSE3
    if (hasSsse3()) {
        swapRows<swapPixelsSsse3>(rows, height, stride, width);
        return;
    }
#endif
    swapRows<swapPixelsSse2>(rows, height, stride, width);
}

void reverseChannels(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) noexcept {
    swapPixels(dst, src, width);
}

void swapRedBlueRowsSse2(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                         std::uint32_t width) noexcept {
    swapRows<swapPixelsSse2>(rows, height, stride, width);
}

void reverseChannelsSse2(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t width) noexcept {
    swapPixelsSse2(dst, src, width);
}

void swapRedBlueRowsPortable(std::uint8_t* rows, std::uint32_t height, std::uint32_t stride,
                             std::uint32_t width) noexcept {
    swapRows<swapPixelsPortable>(rows, height, stride, width);
}

void reverseChannelsPortable(std::uint8_t* dst, const std::uint8_t* src,
                             std::uint32_t width) noexcept {
    swapPixelsPortable(dst, src, width);
}

bool rowKernelsVectorised() noexcept { return ZR_ROWS_SSE2 != 0; }

}  // namespace zr::bmp
