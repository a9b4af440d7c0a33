// SPDX-License-Identifier: MIT
// The block copies the codec moves rows with: every length a row can have
// in the ranges where the copies change strategy, into memory with guard
// bytes on both sides, with and without a later row to prefetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/copy_bytes.h"

namespace platform = zr::platform;

namespace {

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

std::vector<std::uint32_t> lengths() {
    std::vector<std::uint32_t> all;
    for (std::uint32_t n = 0; n <= 600; ++n) all.push_back(n);
    for (std::uint32_t n : {4095u, 4096u, 4097u, 12288u + 13u}) all.push_back(n);
    return all;
}

using Copy = void (*)(unsigned char*, const unsigned char*, std::uint32_t, const unsigned char*);

void plainCopy(unsigned char* to, const unsigned char* from, std::uint32_t n, const unsigned char*) {
    platform::copyBytes(to, from, n);
}

void copyWithoutAhead(unsigned char* to, const unsigned char* from, std::uint32_t n,
                      const unsigned char*) {
    platform::copyRowAhead(to, from, n, nullptr);
}

void copyWithAhead(unsigned char* to, const unsigned char* from, std::uint32_t n,
                   const unsigned char* ahead) {
    platform::copyRowAhead(to, from, n, ahead);
}

TEST(CopyBytes, EveryLengthCopiesExactlyItsBytes) {
    const struct {
        const char* name;
        Copy copy;
    } copies[] = {
        {"copyBytes", plainCopy},
        {"copyRowAhead, no later row", copyWithoutAhead},
        {"copyRowAhead, a later row", copyWithAhead},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t n : lengths()) {
            SCOPED_TRACE(n);
            // An odd start, so that no length lines up with the vector width.
            std::vector<std::uint8_t> source(n + 3);
            for (std::size_t i = 0; i < source.size(); ++i) {
                source[i] = static_cast<std::uint8_t>(i * 13 + 1);
            }
            const std::uint8_t* from = source.data() + 3;
            std::vector<std::uint8_t> target(kGuard + n + 1 + kGuard, kGuardByte);
            std::vector<std::uint8_t> later(n + 1, 0x3C);
            unsigned char* to = target.data() + kGuard + 1;
            c.copy(to, from, n, later.data());
            EXPECT_TRUE(std::equal(from, from + n, to));
            for (std::size_t i = 0; i < kGuard + 1; ++i) ASSERT_EQ(target[i], kGuardByte) << i;
            for (std::size_t i = kGuard + 1 + n; i < target.size(); ++i) {
                ASSERT_EQ(target[i], kGuardByte) << i;
            }
            // The prefetched row is only read.
            EXPECT_EQ(later, std::vector<std::uint8_t>(n + 1, 0x3C));
        }
    }
}

}  // namespace
