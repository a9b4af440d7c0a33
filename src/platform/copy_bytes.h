// SPDX-License-Identifier: MIT
// Copying a block between two distinct places in memory at memcpy speed,
// and short blocks (narrow rows, headers) without a library call: a copy of
// n bytes is two fixed-size copies that overlap in the middle.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZR_COPY_SSE2 1
#else
#define ZR_COPY_SSE2 0
#endif

namespace zr::platform {

// The strategy for a copy of n bytes, by its length; a caller that copies
// many blocks of one length chooses it once.
enum class CopyClass { UpTo3, From4, From8, From16, Long };

constexpr CopyClass copyClassOf(std::uint32_t n) noexcept {
    return n > 32 ? CopyClass::Long
           : n >= 16 ? CopyClass::From16
           : n >= 8  ? CopyClass::From8
           : n >= 4  ? CopyClass::From4
                     : CopyClass::UpTo3;
}

// Copies n bytes, n in the range of class K.
template <CopyClass K>
inline void copyOfClass(unsigned char* to, const unsigned char* from, std::uint32_t n) noexcept {
    if constexpr (K == CopyClass::Long) {
        std::memcpy(to, from, n);
    } else if constexpr (K == CopyClass::From16) {
        unsigned char head[16];
        unsigned char tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if constexpr (K == CopyClass::From8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if constexpr (K == CopyClass::From4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// Tests in order of length rather than a switch, which compilers may turn
// into an indirect jump on every call.
inline void copyBytes(unsigned char* to, const unsigned char* from, std::uint32_t n) noexcept {
    if (n > 32) {
        copyOfClass<CopyClass::Long>(to, from, n);
    } else if (n >= 16) {
        copyOfClass<CopyClass::From16>(to, from, n);
    } else if (n >= 8) {
        copyOfClass<CopyClass::From8>(to, from, n);
    } else if (n >= 4) {
        copyOfClass<CopyClass::From4>(to, from, n);
    } else {
        copyOfClass<CopyClass::UpTo3>(to, from, n);
    }
}

// Rows at least this long are copied with the look-ahead below.
constexpr std::uint32_t kLookAheadRow = 256;

// Copies one of a run of rows into memory that is mostly not in the cache,
// and asks for the lines of a later row (`ahead`, null when there is none)
// on the way: a store to a line the cache lacks waits for it, and the
// processor's own prefetching does not follow rows that go from the last to
// the first, nor across page boundaries, as well as this does.
inline void copyRowAhead(unsigned char* to, const unsigned char* from, std::uint32_t n,
                         const unsigned char* ahead) noexcept {
#if ZR_COPY_SSE2
    if (n >= kLookAheadRow && ahead != nullptr) {
        std::uint32_t i = 0;
        for (; i + 64 <= n; i += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
        }
        copyBytes(to + i, from + i, n - i);
        return;
    }
#else
    (void)ahead;
#endif
    copyBytes(to, from, n);
}

}  // namespace zr::platform
