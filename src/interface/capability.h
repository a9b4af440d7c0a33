// SPDX-License-Identifier: MIT
// src/interface/: the top of the module, its six exported entry points
// (entry_points.cpp), DllMain (dll_main.cpp) and this capability record.
// May use the codec (src/bmp/), the file layer (src/platform/platform.h)
// and the public header (include/format_plugin.h); nothing uses it.
//
// The module's capability record: all zero from load until the first
// accepted version agreement, then the fixed values below, stored slot by
// slot with their final value so that a concurrent reader never sees a
// supported kind at 0 once the first agreement has returned.
#pragma once

#include <cstdint>

#include "format_plugin.h"

namespace zr::interface {

// Whether a host speaking this interface version may use the module:
// major 0 with any minor, or exactly 1.0.
constexpr bool versionAccepted(std::uint32_t major, std::uint32_t minor) noexcept {
    return major == 0 || (major == 1 && minor == 0);
}

// The value every accepted agreement stores in each slot: 1 for the kinds
// the writer saves (0 to 4 and 6) and for slot 16, 0 elsewhere.
constexpr std::uint32_t agreedSlotValue(unsigned slot) noexcept {
    return (slot <= 4 || slot == 6 || slot == 16) ? 1u : 0u;
}

// Sets the module's record to the agreed values and copies it to `out`.
void agreeCapabilities(CapabilityRecord* out) noexcept;

// Slot `kind` (0 to 6) of the module's record as it stands now.
std::uint32_t capabilitySlot(std::uint32_t kind) noexcept;

}  // namespace zr::interface
