// SPDX-License-Identifier: MIT
// The plans of a load and a save: everything their I/O needs, worked out
// from the header and the host's image before any row moves. Pure
// functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bmp/encode.h"
#include "bmp/header_rules.h"
#include "bmp/image_view.h"
#include "bmp/layout.h"

namespace zr::bmp {

// How the rows move between the file and the image's memory: each file row
// is rowLength bytes; the first lies firstOffset bytes from the pixels, and
// each next one rowStep bytes further on (forward) or before.
struct RowPlan {
    std::uint32_t rowLength;
    std::size_t firstOffset;
    std::uint32_t rowStep;
    bool forward;
    bool reverseChannels;  // 24-bit channels change order between file and image
};

struct LoadPlan {
    std::int32_t refusal;  // RESULT_OK, or the result the load ends with before any row
    RowPlan rows;
};

// The plan of reading the file that `header` describes into `image`, the
// record the host returned. The rows go as the sign of biHeight and
// FLAG_BOTTOM_UP ask, each stride bytes apart; the file row is the stride,
// rounded up to a multiple of 4 without FLAG_DWORD_ROWS. A record of at
// least one row is refused (RESULT_NO_MEMORY) when its stride breaks the
// rule of its flag (strideKeepsFlagRule), when that rounding wraps, or
// when its rows are too short for the red-blue exchange.
LoadPlan planLoad(const DecodedHeader& header, const ImageView& image) noexcept;

struct SavePlan {
    std::int32_t refusal;  // RESULT_OK, or the result the save ends with before the create
    RowPlan rows;
    bool direct;              // rows go out straight from the image's memory
    std::uint32_t copyBytes;  // bytes of a source row a buffered save copies without reordering
    Headers headers;
    std::uint32_t colourTableBytes;
    std::uint8_t colourTable[kPaletteBytes];
    std::uint64_t fileBytes;  // the whole file: headers, colour table and rows
};

// The plan of saving `image` as a bottom-up BMP file. `kindAgreed` is
// whether the module's capability record has a nonzero slot for the
// image's kind. Refused (RESULT_UNSUPPORTED_KIND) are: a kind not agreed,
// kind 5 and kinds above 6, a picture the header fields cannot hold, and
// rows too short for the path they take out.
SavePlan planSave(const ImageView& image, bool kindAgreed) noexcept;

}  // namespace zr::bmp
