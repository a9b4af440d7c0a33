// SPDX-License-Identifier: MIT
#include "bmp/writer.h"

#include <algorithm>
#include <cstring>

#include "bmp/image_view.h"
#include "bmp/plans.h"
#include "bmp/rows.h"
#include "platform/guards.h"

namespace zr::bmp {
namespace {

using platform::CreatedFile;
using platform::RowBuffer;

// Calls progress after a row; false when it cancels.
bool goOn(ProgressCallback progress, std::uint32_t height, std::uint32_t row,
          ZRF_HostValue userData) noexcept {
    return progress == nullptr || progress(height, row, userData) != 0;
}

// One write per header, one for the colour table when the kind has one.
bool writeHeaders(platform::FileHandle file, const SavePlan& plan) noexcept {
    return platform::writeBlock(file, plan.headers.file, sizeof plan.headers.file) &&
           platform::writeBlock(file, plan.headers.info, sizeof plan.headers.info) &&
           (plan.colourTableBytes == 0 ||
            platform::writeBlock(file, plan.colourTable, plan.colourTableBytes));
}

// Writes the rows straight from the image's memory, bottom row first.
std::int32_t writeDirect(platform::FileHandle file, const ImageView& image, const RowPlan& rows,
                         ProgressCallback progress, ZRF_HostValue userData) noexcept {
    const std::uint8_t* row = image.pixels + rows.firstOffset;
    for (std::uint32_t n = 1; n <= image.height; ++n, row += rows.rowStep) {
        if (!platform::writeBlock(file, row, rows.rowLength)) return RESULT_FILE_ERROR;
        if (!goOn(progress, image.height, n, userData)) return RESULT_CANCELLED;
    }
    return RESULT_OK;
}

// Hands one source row to the file layer in the file's form: red-green-blue
// channels reversed, straight into the layer's buffer when it has room for
// the row (padded with zeros, as the row buffer is), otherwise through the
// row buffer; a row that fills the whole file row from where it lies; any
// other through the row buffer. True when the layer accepted the row.
bool writeRow(platform::FileHandle file, const ImageView& image, const SavePlan& plan,
              const std::uint8_t* row, std::uint8_t* buffer, bool fillsRow) noexcept {
    const RowPlan& rows = plan.rows;
    if (rows.reverseChannels) {
        if (std::uint8_t* room = platform::writeSpace(file, rows.rowLength)) {
            const std::size_t pixelBytes =
                std::min<std::size_t>(3ull * image.width, rows.rowLength);
            reverseChannels(room, row, image.width);
            std::memset(room + pixelBytes, 0, rows.rowLength - pixelBytes);
            return true;
        }
        reverseChannels(buffer, row, image.width);
        return platform::writeBlock(file, buffer, rows.rowLength);
    }
    if (fillsRow) return platform::writeBlock(file, row, rows.rowLength);
    std::memcpy(buffer, row, plan.copyBytes);
    return platform::writeBlock(file, buffer, rows.rowLength);
}

// Writes the rows through a zero-filled row buffer that puts them into the
// file's order and, for red-green-blue images, the file's channel order.
std::int32_t writeBuffered(platform::FileHandle file, const ImageView& image, const SavePlan& plan,
                           ProgressCallback progress, ZRF_HostValue userData) noexcept {
    const RowPlan& rows = plan.rows;
    RowBuffer buffer(rows.rowLength);
    if (!buffer) return RESULT_NO_MEMORY;
    std::memset(buffer.data(), 0, rows.rowLength);

    // A source row that fills the whole file row would only be copied into
    // the buffer and out again: it goes out from where it lies, the same bytes.
    const bool fillsRow = !rows.reverseChannels && plan.copyBytes == rows.rowLength;
    std::size_t offset = rows.firstOffset;
    for (std::uint32_t n = 1; n <= image.height; ++n) {
        if (!writeRow(file, image, plan, image.pixels + offset, buffer.data(), fillsRow)) {
            return RESULT_FILE_ERROR;
        }
        if (!goOn(progress, image.height, n, userData)) return RESULT_CANCELLED;
        offset = rows.forward ? offset + rows.rowStep : offset - rows.rowStep;
    }
    return RESULT_OK;
}

}  // namespace

std::int32_t saveImage(const char* fileName, std::uint32_t* imagesWritten, const ImageHandle* image,
                       ProgressCallback progress, ZRF_HostValue userData,
                       CapabilitySlotFn capabilitySlot) noexcept {
    // Check: a handle with a record, of a kind the capability record allows.
    const std::optional<ImageView> view = viewOf(image);
    if (!view) return RESULT_UNSUPPORTED_KIND;
    const bool kindAgreed = view->kind < kKindCount && capabilitySlot(view->kind) != 0;

    // Plan: headers, colour table and row path, all in memory before the
    // file exists, so that a refused image creates nothing.
    const SavePlan plan = planSave(*view, kindAgreed);
    if (plan.refusal != RESULT_OK) return plan.refusal;

    // A file that this process's limit on file sizes would cut short is
    // never begun: nothing is created or changed, and no signal comes.
    if (!platform::fileSizeAllowed(plan.fileBytes)) return RESULT_FILE_ERROR;

    // Create the file; from here on a save that does not succeed deletes it.
    CreatedFile file(fileName);
    if (!file) return RESULT_FILE_ERROR;

    // Headers, then the rows, bottom row first.
    std::int32_t result = writeHeaders(file.get(), plan) ? RESULT_OK : RESULT_FILE_ERROR;
    if (result == RESULT_OK) {
        result = plan.direct ? writeDirect(file.get(), *view, plan.rows, progress, userData)
                             : writeBuffered(file.get(), *view, plan, progress, userData);
    }

    // Verdict: complete only when every byte reached the file. The guard
    // closes the file as it goes, and deletes it unless it was kept.
    if (result == RESULT_OK && !platform::completeWrites(file.get())) result = RESULT_FILE_ERROR;
    if (result == RESULT_OK) {
        file.keep();
        if (imagesWritten != nullptr) *imagesWritten = 1;
    }
    return result;
}

}  // namespace zr::bmp
