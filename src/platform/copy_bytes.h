// Copying a block between two distinct places in memory at memcpy speed,
// and short blocks (narrow rows, headers) without a library call: a copy of
// n bytes is two fixed-size copies that overlap in the middle.
#pragma once

#include <cstdint>
#include <cstring>

namespace zr::platform {

inline void copyBytes(unsigned char* to, const unsigned char* from, std::uint32_t n) noexcept {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        unsigned char head[16];
        unsigned char tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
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

}  // namespace zr::platform
