// SPDX-License-Identifier: MIT
// How an image's rows lie in memory, for the module's host images and for
// what another library hands back: apart from the module's header (whose
// names some of those libraries use for types of their own).
#pragma once

#include <string>

namespace zrbench {

struct HostLayout {
    bool bottomUp = false;   // the first row in memory is the picture's bottom row
    bool bgr = false;        // 24-bit pixels blue, green, red (no meaning for other kinds)
    bool dwordRows = false;  // each row padded to a multiple of 4 bytes, as in a BMP file

    bool operator==(const HostLayout&) const = default;
};

// The file's own layout, and the one a host that wants RGB rows top-down
// and packed asks for.
inline constexpr HostLayout kFileLayout{true, true, true};
inline constexpr HostLayout kTopDownRgb{false, false, false};

// "bottom-up BGR, rows padded to 4 bytes", as the tables print it.
inline std::string describe(const HostLayout& layout) {
    return std::string(layout.bottomUp ? "bottom-up " : "top-down ") + (layout.bgr ? "BGR" : "RGB") +
           (layout.dwordRows ? ", rows padded to 4 bytes" : ", packed rows");
}

}  // namespace zrbench
