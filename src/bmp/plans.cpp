// SPDX-License-Identifier: MIT
#include "bmp/plans.h"

#include <optional>

#include "bmp/rows.h"

namespace zr::bmp {

LoadPlan planLoad(const DecodedHeader& header, const ImageView& image) noexcept {
    LoadPlan plan{};
    const bool imageBottomUp = (image.flags & FLAG_BOTTOM_UP) != 0;
    const RowWalk walk = rowWalk(header.bottomRowFirst, imageBottomUp, image.height, image.stride);
    plan.rows = {readerRowLength(image.stride, image.flags), walk.firstOffset, image.stride,
                 walk.forward, channelsReversed(image.kind, image.flags)};

    // A stride off its flag's rule takes file rows of another length than
    // the file's, and gives a wrong picture or runs out of rows. Each row
    // copies the stride from the row buffer: the buffer must be as long,
    // which it is not where the rounding up wrapped.
    const bool bufferHoldsStride = plan.rows.rowLength >= image.stride;
    if (image.height != 0 &&
        (!strideKeepsFlagRule(image) || !bufferHoldsStride || !rowsHold(image, 0))) {
        plan.refusal = RESULT_NO_MEMORY;
    }
    return plan;
}

SavePlan planSave(const ImageView& image, bool kindAgreed) noexcept {
    SavePlan plan{};
    const std::optional<KindFacts> facts = kindFacts(image.kind);
    if (!kindAgreed || !facts || !formatHolds(image.width, image.height, facts->bitsPerPixel)) {
        plan.refusal = RESULT_UNSUPPORTED_KIND;
        return plan;
    }

    const std::uint32_t rowLength = bmpRowLength(facts->bitsPerPixel, image.width);
    plan.direct = takesDirectPath(image.kind, image.flags);
    if (plan.direct) {
        // Straight from memory, in memory order, stepping by the file's row.
        plan.rows = {rowLength, 0, rowLength, true, false};
    } else {
        // Bottom row first, whichever end of memory holds it.
        const RowWalk walk =
            rowWalk(true, (image.flags & FLAG_BOTTOM_UP) != 0, image.height, image.stride);
        plan.rows = {rowLength, walk.firstOffset, image.stride, walk.forward,
                     channelsReversed(image.kind, image.flags)};
    }
    plan.copyBytes = image.stride < rowLength ? image.stride : rowLength;

    // The direct path reads whole file rows from memory, the buffered path
    // no more than the stride of each row.
    if (!rowsHold(image, plan.direct ? rowLength : 0)) {
        plan.refusal = RESULT_UNSUPPORTED_KIND;
        return plan;
    }

    plan.headers = buildHeaders(image, *facts, rowLength);
    plan.colourTableBytes = 4 * facts->colourTableEntries;
    buildColourTable(image.kind, image.palette, plan.colourTable);
    plan.fileBytes = kHeadersBytes + plan.colourTableBytes +
                     static_cast<std::uint64_t>(rowLength) * image.height;
    return plan;
}

}  // namespace zr::bmp
