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

// Reads the rows into the image, in the order the plan gives, each with one
// copy from where the file layer holds it: the rows its window holds in
// full straight from there, a row that crosses the window's edge through
// `scratch` (the row buffer). True when every row arrived and no progress
// call cancelled. Wide rows ask the cache for the image's memory a few rows
// ahead; narrow ones gain nothing from it, and are copied in the way their
// length calls for, chosen once.
template <bool kLookAhead, platform::CopyClass kCopy = platform::CopyClass::Long>
bool copyRows(platform::FileHandle file, const ImageView& image, const RowPlan& rows,
              std::uint8_t* scratch, ProgressCallback progress, ZRF_HostValue userData) noexcept {
    // 64 bits wide, so that the count can pass a height of 0xFFFFFFFF: the
    // image is complete when the counter ends above the height.
    std::uint64_t row = 1;
    std::size_t offset = rows.firstOffset;
    while (row <= image.height) {
        std::uint32_t run = 0;
        const std::uint8_t* bytes =
            platform::viewHeldBlocks(file, rows.rowLength, image.height - row + 1, &run);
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
            if (progress != nullptr &&
                progress(image.height, static_cast<std::uint32_t>(row), userData) == 0) {
                return false;
            }
            offset = rows.forward ? offset + rows.rowStep : offset - rows.rowStep;
        }
    }
    return row > image.height;
}

// The rows through one row buffer. The buffer is this function's, so it is
// released before the caller gives a failed image back through freeImage.
// Without a buffer no row is read, which completes an image of no rows.
bool readRows(platform::FileHandle file, const ImageView& image, const RowPlan& rows,
              ProgressCallback progress, ZRF_HostValue userData) noexcept {
    RowBuffer buffer(rows.rowLength);
    if (!buffer) return image.height == 0;
    using platform::CopyClass;
    std::uint8_t* scratch = buffer.data();
    if (image.stride >= platform::kLookAheadRow) {
        return copyRows<true>(file, image, rows, scratch, progress, userData);
    }
    switch (platform::copyClassOf(image.stride)) {
        case CopyClass::Long: break;
        case CopyClass::From16:
            return copyRows<false, CopyClass::From16>(file, image, rows, scratch, progress, userData);
        case CopyClass::From8:
            return copyRows<false, CopyClass::From8>(file, image, rows, scratch, progress, userData);
        case CopyClass::From4:
            return copyRows<false, CopyClass::From4>(file, image, rows, scratch, progress, userData);
        case CopyClass::UpTo3:
            return copyRows<false, CopyClass::UpTo3>(file, image, rows, scratch, progress, userData);
    }
    return copyRows<false, CopyClass::Long>(file, image, rows, scratch, progress, userData);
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

    // Rows; the image goes back to the host unless every one arrived.
    if (!readRows(file.get(), *view, plan.rows, progress, userData)) return RESULT_FILE_ERROR;

    // Verdict: into the host's channel order, in one pass over the finished
    // image, and the image to the caller. The file closes as its guard goes.
    if (plan.rows.reverseChannels) {
        swapRedBlueRows(view->pixels, view->height, view->stride, view->width);
    }
    *image = host.release();
    return RESULT_OK;
}

}  // namespace zr::bmp
