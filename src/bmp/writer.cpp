#include "bmp/writer.h"

#include <cstring>

#include "bmp/encode.h"
#include "bmp/layout.h"
#include "bmp/rows.h"
#include "interface/capability.h"
#include "platform/guards.h"

namespace zr::bmp {
namespace {

using platform::CreatedFile;
using platform::RowBuffer;

constexpr std::uint32_t kHighestKind = KIND_RGB24;

// What the writer reads of the host's image, read once.
struct Source {
    std::uint32_t kind;
    std::uint32_t width;
    std::uint32_t stride;
    std::uint32_t height;
    std::uint32_t xDpi;
    std::uint32_t yDpi;
    std::uint32_t flags;
    const RgbQuad* palette;
    const std::uint8_t* pixels;
};

Source sourceOf(const ImageHandle& handle) noexcept {
    const ImageRecord& r = *handle.record;
    return {r.kind,  r.width, r.stride, r.height, r.xDpi, r.yDpi, handle.flags, r.palette,
            reinterpret_cast<const std::uint8_t*>(&r) + ZRF_PIXELS_OFFSET};
}

// Calls progress after a row; false when it cancels.
bool goOn(ProgressCallback progress, std::uint32_t height, std::uint32_t row,
          std::uint32_t userData) noexcept {
    return progress == nullptr || progress(height, row, userData) != 0;
}

// Writes the rows straight from the image's memory, bottom row first.
std::int32_t writeDirect(platform::FileHandle file, const Source& source, std::uint32_t rowLength,
                         ProgressCallback progress, std::uint32_t userData) noexcept {
    const std::uint8_t* row = source.pixels;
    for (std::uint32_t n = 1; n <= source.height; ++n, row += rowLength) {
        if (!platform::writeBlock(file, row, rowLength)) return RESULT_FILE_ERROR;
        if (!goOn(progress, source.height, n, userData)) return RESULT_CANCELLED;
    }
    return RESULT_OK;
}

// Writes the rows through a zero-filled row buffer that puts them into the
// file's order and, for red-green-blue images, the file's channel order.
std::int32_t writeBuffered(platform::FileHandle file, const Source& source,
                           std::uint32_t rowLength, ProgressCallback progress,
                           std::uint32_t userData) noexcept {
    RowBuffer buffer(rowLength);
    if (!buffer) return RESULT_NO_MEMORY;
    std::memset(buffer.data(), 0, rowLength);

    const RowWalk walk = rowWalk(true, (source.flags & FLAG_BOTTOM_UP) != 0, source.height,
                                 source.stride);
    const bool reverse = channelsReversed(source.kind, source.flags);
    const std::uint32_t copyBytes = source.stride < rowLength ? source.stride : rowLength;
    // A source row that fills the whole file row would only be copied into
    // the buffer and out again: it goes out from where it lies, the same bytes.
    const bool fillsRow = !reverse && copyBytes == rowLength;
    std::size_t offset = walk.firstOffset;
    for (std::uint32_t n = 1; n <= source.height; ++n) {
        const std::uint8_t* row = source.pixels + offset;
        const std::uint8_t* out = buffer.data();
        if (reverse) {
            reverseChannels(buffer.data(), row, source.width);
        } else if (fillsRow) {
            out = row;
        } else {
            std::memcpy(buffer.data(), row, copyBytes);
        }
        if (!platform::writeBlock(file, out, rowLength)) return RESULT_FILE_ERROR;
        if (!goOn(progress, source.height, n, userData)) return RESULT_CANCELLED;
        offset = walk.forward ? offset + source.stride : offset - source.stride;
    }
    return RESULT_OK;
}

}  // namespace

std::int32_t saveImage(const char* fileName, std::uint32_t* imagesWritten, const ImageHandle* image,
                       ProgressCallback progress, std::uint32_t userData) noexcept {
    if (image == nullptr || image->record == nullptr) return RESULT_UNSUPPORTED_KIND;
    const Source source = sourceOf(*image);

    // 1. Kind test against the module's own capability record.
    if (source.kind > kHighestKind || interface::capabilitySlot(source.kind) == 0) {
        return RESULT_UNSUPPORTED_KIND;
    }

    // 2. Per-kind settings; kind 5 is never saved. A picture the header
    // fields cannot describe, or whose row length would wrap, is refused too.
    const std::optional<KindSettings> settings = writerSettings(source.kind);
    if (!settings || !formatHolds(source.width, source.height, settings->bitsPerPixel)) {
        return RESULT_UNSUPPORTED_KIND;
    }
    // A record whose stride is too short for the path the rows take would
    // be read past its rows.
    const std::uint32_t rowLength = bmpRowLength(settings->bitsPerPixel, source.width);
    if (!writerStaysInsideRows({source.kind, source.width, source.stride, source.height, source.flags},
                               rowLength)) {
        return RESULT_UNSUPPORTED_KIND;
    }

    // 3. Headers and colour table, in memory.
    const Headers headers =
        buildHeaders({source.width, source.height, source.xDpi, source.yDpi}, *settings, rowLength);
    std::uint8_t colourTable[kPaletteBytes];
    buildColourTable(source.kind, source.palette, colourTable);

    // 4. Create the file; from here on a save that does not succeed deletes it.
    CreatedFile file(fileName);
    if (!file) return RESULT_FILE_ERROR;

    // 5. One write per header, one for the colour table.
    std::int32_t result = RESULT_OK;
    if (!platform::writeBlock(file.get(), headers.file, sizeof headers.file) ||
        !platform::writeBlock(file.get(), headers.info, sizeof headers.info) ||
        (settings->colourTableBytes != 0 &&
         !platform::writeBlock(file.get(), colourTable, settings->colourTableBytes))) {
        result = RESULT_FILE_ERROR;
    }

    // 6-8. The rows, bottom row first.
    if (result == RESULT_OK) {
        result = takesDirectPath(source.kind, source.flags)
                     ? writeDirect(file.get(), source, rowLength, progress, userData)
                     : writeBuffered(file.get(), source, rowLength, progress, userData);
    }

    // 9. Complete only when every byte reached the file.
    if (result == RESULT_OK && !platform::completeWrites(file.get())) result = RESULT_FILE_ERROR;
    if (result == RESULT_OK) {
        file.keep();
        if (imagesWritten != nullptr) *imagesWritten = 1;
    }
    return result;
    // 10. The file closes as the guard goes, and is deleted unless kept.
}

}  // namespace zr::bmp
