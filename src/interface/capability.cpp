// SPDX-License-Identifier: MIT
#include "interface/capability.h"

#include <atomic>

namespace zr::interface {
namespace {

std::atomic<std::uint32_t> moduleRecord[ZRF_CAPABILITY_SLOTS];  // zero until agreed

}  // namespace

// The slots are filled before the null check, so a host that passes no record still turns saving
// on; repeating the call rewrites the same values.
void agreeCapabilities(CapabilityRecord* out) noexcept {
    for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        moduleRecord[slot].store(agreedSlotValue(slot), std::memory_order_release);
    }
    if (out == nullptr) return;
    for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        out->slots[slot] = moduleRecord[slot].load(std::memory_order_acquire);
    }
}

std::uint32_t capabilitySlot(std::uint32_t kind) noexcept {
    // A kind past the last slot reads as 0, unsupported, instead of indexing outside the array.
    return kind < ZRF_CAPABILITY_SLOTS ? moduleRecord[kind].load(std::memory_order_acquire) : 0;
}

}  // namespace zr::interface
