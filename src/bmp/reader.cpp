// SPDX-License-Identifier: MIT
#include "bmp/reader.h"

#include <optional>

#include "bmp/header_rules.h"
#include "bmp/image_view.h"
#include "bmp/layout.h"
#include "bmp/plans.h"
#include "bmp/probe.h"
#include "bmp/rows.h"
#include "platform/copy_bytes.h"
#include "platform/guards.h"
#include "platform/platform.h"

namespace zr::bmp {
namespace {

using platform::FileGuard;
using platform::RowBuffer;

// An image the host allocated for this call: given back through freeImage
// when the guard goes, unless it was handed to the caller.
class AllocatedImage {
public:
    AllocatedImage(const HostAllocTable& table, ImageHandle* handle) noexcept
        : freeImage_(table.freeImage), handle_(handle) {}
    AllocatedImage(const AllocatedImage&) = delete;
    AllocatedImage& operator=(const AllocatedImage&) = delete;
    ~AllocatedImage() {
        if (handle_ != nullptr && freeImage_ != nullptr) freeImage_(handle_);
    }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    const ImageHandle* get() const noexcept { return handle_; }
    ImageHandle* release() noexcept {
        ImageHandle* handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    FreeImageFn freeImage_;
    ImageHandle* handle_;
};

// How far ahead of the row being copied the cache is asked for the image's
// memory, in rows.
constexpr std::uint32_t kRowsAhead = 2;

// The offset of the row `rowsLater` rows after the one at `offset`.
std::size_t aheadOf(std::size_t offset, const RowPlan& rows, std::uint32_t rowsLater) noexcept {
    const std::size_t distance = static_cast<std::size_t>(rows.rowStep) * rowsLater;
    return rows.forward ? offset + distance : offset - distance;
}

// The progress call after row `row`; false when the host cancels.
bool reportRow(const ImageView& image, std::uint64_t row, ProgressCallback progress,
               ZRF_HostValue userData) noexcept {
    return progress == nullptr ||
           progress(image.height, static_cast<std::uint32_t>(row), userData) != 0;
}

// Reads the rows into the image, in the order the plan gives, each with one
// copy from where the file layer holds it: the rows its window holds in
// full straight from there, a row that crosses the window's edge through
// `scratch` (the row buffer) or, where `direct` says, the rows after it
// straight from the file into their places in the image (readRowsInto), a
// window's worth at a time. True when every row arrived and no progress
// call cancelled. Wide rows ask the cache for the image's memory a few rows
// ahead; narrow ones gain nothing from it, and are copied in the way their
// length calls for, chosen once.
template <bool kLookAhead, platform::CopyClass kCopy = platform::CopyClass::Long>
bool copyRows(platform::FileHandle file, const ImageView& image, const RowPlan& rows, bool direct,
              std::uint8_t* scratch, ProgressCallback progress, ZRF_HostValue userData) noexcept {
    const std::ptrdiff_t step = rows.forward ? static_cast<std::ptrdiff_t>(rows.rowStep)
                                             : -static_cast<std::ptrdiff_t>(rows.rowStep);
    // 64 bits wide, so that the count can pass a height of 0xFFFFFFFF: the
    // image is complete when the counter ends above the height.
    std::uint64_t row = 1;
    std::size_t offset = rows.firstOffset;
    while (row <= image.height) {
        std::uint32_t run = 0;
        const std::uint8_t* bytes =
            platform::viewHeldBlocks(file, rows.rowLength, image.height - row + 1, &run);
        if (run == 0 && direct) {
            // The rows of this read are in place before the first of their
            // progress calls; a short read ends the load after the whole
            // rows it brought, a cancel after the read that held its row.
            std::uint32_t asked = 0;
            std::uint32_t arrived = 0;
            const platform::RowRun target{image.pixels + offset, step, image.stride, rows.rowLength};
            if (!platform::readRowsInto(file, target, image.height - row + 1, &asked, &arrived)) {
                return false;
            }
            for (std::uint32_t i = 0; i < arrived; ++i, ++row) {
                if (!reportRow(image, row, progress, userData)) return false;
            }
            offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) +
                                              step * static_cast<std::ptrdiff_t>(arrived));
            if (arrived < asked) return false;
            continue;
        }
        if (run == 0) {
            bytes = platform::readView(file, scratch, rows.rowLength);
            if (bytes == nullptr) break;
            run = 1;
        }
        for (; run > 0; --run, ++row, bytes += rows.rowLength) {
            if constexpr (kLookAhead) {
                platform::copyRowAhead(image.pixels + offset, bytes, image.stride,
                                       row + kRowsAhead <= image.height
                                           ? image.pixels + aheadOf(offset, rows, kRowsAhead)
                                           : nullptr);
            } else {
                platform::copyOfClass<kCopy>(image.pixels + offset, bytes, image.stride);
            }
            if (!reportRow(image, row, progress, userData)) return false;
            offset = rows.forward ? offset + rows.rowStep : offset - rows.rowStep;
        }
    }
    return row > image.height;
}

// Whether the rows go straight from the file into the image: rows at least
// as wide as the system's crossover for their layout (a run of rows in
// file order, or rows anywhere else), with no more dropped bytes a row than
// a direct read takes.
bool readsDirect(const ImageView& image, const RowPlan& rows) noexcept {
    if (image.height == 0 || rows.rowLength - image.stride > platform::kRowDiscardBytes) {
        return false;
    }
    const bool fileOrder = rows.forward && image.stride == rows.rowLength &&
                           rows.rowStep == rows.rowLength;
    return rows.rowLength >= platform::directRowsFrom(fileOrder);
}

// The rows through one row buffer. The buffer is this function's, so it is
// released before the caller gives a failed image back through freeImage;
// the direct reads need it only for a row that the window's last fill cut,
// but it is allocated (and its failure fails the load) all the same.
// Without a buffer no row is read, which completes an image of no rows.
bool readRows(platform::FileHandle file, const ImageView& image, const RowPlan& rows,
              ProgressCallback progress, ZRF_HostValue userData) noexcept {
    RowBuffer buffer(rows.rowLength);
    if (!buffer) return image.height == 0;
    using platform::CopyClass;
    std::uint8_t* scratch = buffer.data();
    const bool direct = readsDirect(image, rows);
    if (image.stride >= platform::kLookAheadRow) {
        return copyRows<true>(file, image, rows, direct, scratch, progress, userData);
    }
    switch (platform::copyClassOf(image.stride)) {
        case CopyClass::Long: break;
        case CopyClass::From16:
            return copyRows<false, CopyClass::From16>(file, image, rows, direct, scratch, progress,
                                                      userData);
        case CopyClass::From8:
            return copyRows<false, CopyClass::From8>(file, image, rows, direct, scratch, progress,
                                                     userData);
        case CopyClass::From4:
            return copyRows<false, CopyClass::From4>(file, image, rows, direct, scratch, progress,
                                                     userData);
        case CopyClass::UpTo3:
            return copyRows<false, CopyClass::UpTo3>(file, image, rows, direct, scratch, progress,
                                                     userData);
    }
    return copyRows<false, CopyClass::Long>(file, image, rows, direct, scratch, progress, userData);
}

}  // namespace

std::int32_t readImage(ImageHandle** image, const HostAllocTable* allocTable, const char* fileName,
                       ZRF_HostValue hostArg1, ZRF_HostValue hostArg2, ProgressCallback progress,
                       ZRF_HostValue userData) noexcept {
    // Classify the file. Palette entries the file does not fill stay zero.
    std::uint8_t infoCopy[kInfoHeaderBytes];
    std::uint8_t palette[kPaletteBytes] = {};
    std::uint16_t bitCount = 0;
    if (std::int32_t classified = readBmpHeader(fileName, infoCopy, palette, &bitCount);
        classified != RESULT_OK) {
        return classified;
    }
    const DecodedHeader header = decodeInfoCopy(infoCopy);

    // Open the file once more. Another file may have taken the name since
    // it was classified: the headers and colour table are read again on this
    // open and must be the ones classified, or the file changed under the
    // load. Then to the pixel data.
    FileGuard file(platform::openForRead(fileName));
    if (!file) return RESULT_FILE_ERROR;
    std::uint8_t headers[kHeadersBytes + kPaletteBytes];
    const std::uint32_t tableBytes = colourTableBytes(bitCount).value_or(0);
    if (!platform::readExactly(file.get(), headers, kHeadersBytes + tableBytes)) {
        return RESULT_FILE_ERROR;
    }
    const std::uint8_t* infoHeader = headers + kFileHeaderBytes;
    if (checkProbeHeaders(headers, infoHeader) != RESULT_OK ||
        !matchesClassified(infoHeader, headers + kHeadersBytes, infoCopy, palette, bitCount)) {
        return RESULT_FILE_ERROR;
    }
    if (!platform::seekFromStart(file.get(), load32(headers + fh::kOffBits))) {
        return RESULT_FILE_ERROR;
    }

    // Check the host's arguments only now: a file that cannot be read gives
    // the same result and the same file operations whatever the host passed,
    // and no image is asked for before the file is positioned.
    if (image == nullptr || allocTable == nullptr || allocTable->allocImage == nullptr) {
        return RESULT_NO_MEMORY;
    }

    // Ask the host for the image, then plan the rows from its record.
    AllocatedImage host(*allocTable,
                        allocTable->allocImage(header.kind, palette, header.width, 0, header.height,
                                               header.xDpi, header.yDpi, hostArg1, hostArg2));
    if (!host) return RESULT_NO_MEMORY;
    const std::optional<ImageView> view = viewOf(host.get());
    if (!view) return RESULT_NO_MEMORY;
    const LoadPlan plan = planLoad(header, *view);
    if (plan.refusal != RESULT_OK) return plan.refusal;

    // Rows; the image goes back to the host unless every one arrived, from
    // a file that no one changed meanwhile (a program that writes it in
    // place without the module's locks could have torn the picture).
    if (!readRows(file.get(), *view, plan.rows, progress, userData) ||
        !platform::unchangedSinceOpen(file.get())) {
        return RESULT_FILE_ERROR;
    }

    // Verdict: into the host's channel order, in one pass over the finished
    // image, and the image to the caller. The file closes as its guard goes.
    if (plan.rows.reverseChannels) {
        swapRedBlueRows(view->pixels, view->height, view->stride, view->width);
    }
    *image = host.release();
    return RESULT_OK;
}

}  // namespace zr::bmp
