#include "bmp/reader.h"

#include "bmp/header_rules.h"
#include "bmp/layout.h"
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
class HostImage {
public:
    HostImage(const HostAllocTable& table, ImageHandle* handle) noexcept
        : freeImage_(table.freeImage), handle_(handle) {}
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
    ~HostImage() {
        if (handle_ != nullptr && freeImage_ != nullptr) freeImage_(handle_);
    }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    const ImageHandle& operator*() const noexcept { return *handle_; }
    ImageHandle* release() noexcept {
        ImageHandle* handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    FreeImageFn freeImage_;
    ImageHandle* handle_;
};

// The layout of the image as the host filled it in, read once.
struct Layout {
    std::uint32_t kind;
    std::uint32_t width;
    std::uint32_t stride;
    std::uint32_t height;
    std::uint32_t flags;
    std::uint8_t* pixels;
};

Layout layoutOf(const ImageHandle& handle) noexcept {
    ImageRecord& record = *handle.record;
    return {record.kind,  record.width, record.stride,
            record.height, handle.flags, reinterpret_cast<std::uint8_t*>(&record) + ZRF_PIXELS_OFFSET};
}

}  // namespace

std::int32_t readImage(ImageHandle** image, const HostAllocTable* allocTable, const char* fileName,
                       std::uint32_t hostArg1, std::uint32_t hostArg2, ProgressCallback progress,
                       std::uint32_t userData) noexcept {
    // 1. Classify the file. Palette entries the file does not fill stay zero.
    std::uint8_t infoCopy[kInfoHeaderBytes];
    std::uint8_t palette[kPaletteBytes] = {};
    if (std::int32_t header = readBmpHeader(fileName, infoCopy, palette); header != RESULT_OK) {
        return header;
    }

    // 2. Open the file once more.
    FileGuard file(platform::openForRead(fileName));
    if (!file) return RESULT_FILE_ERROR;

    // 3. Go to the pixel data.
    std::uint8_t fileHeader[kFileHeaderBytes];
    if (!platform::readExactly(file.get(), fileHeader, sizeof fileHeader) ||
        !platform::seekFromStart(file.get(), load32(fileHeader + fh::kOffBits))) {
        return RESULT_FILE_ERROR;
    }

    // 4. Ask the host for the image.
    if (image == nullptr || allocTable == nullptr || allocTable->allocImage == nullptr) {
        return RESULT_NO_MEMORY;
    }
    const std::int32_t fileHeight = loadSigned32(infoCopy + ih::kHeight);
    const auto dpiAt = [&infoCopy](std::size_t field) {
        return static_cast<std::uint32_t>(ppmToDpi(loadSigned32(infoCopy + field)));
    };
    HostImage host(*allocTable,
                   allocTable->allocImage(load16(infoCopy + ih::kBitCount), palette,
                                          load32(infoCopy + ih::kWidth), 0, absoluteHeight(fileHeight),
                                          dpiAt(ih::kXPelsPerMeter), dpiAt(ih::kYPelsPerMeter),
                                          hostArg1, hostArg2));
    if (!host) return RESULT_NO_MEMORY;
    if ((*host).record == nullptr) return RESULT_NO_MEMORY;
    const Layout layout = layoutOf(*host);
    if (!readerCanFill(layout.kind, layout.width, layout.stride, layout.flags)) {
        return RESULT_NO_MEMORY;
    }

    // 5. The bytes of one file row, from the host's stride.
    const std::uint32_t rowLength = readerRowLength(layout.stride, layout.flags);

    // 6-8. Read the rows through one row buffer, in the order the flags ask.
    std::uint64_t row = 1;
    {
        RowBuffer buffer(rowLength);
        if (buffer) {
            const RowWalk walk = rowWalk(fileHeight > 0, (layout.flags & FLAG_BOTTOM_UP) != 0,
                                         layout.height, layout.stride);
            std::size_t offset = walk.firstOffset;
            for (; row <= layout.height; ++row) {
                if (!platform::readExactly(file.get(), buffer.data(), rowLength)) break;
                platform::copyBytes(layout.pixels + offset, buffer.data(), layout.stride);
                if (progress != nullptr &&
                    progress(layout.height, static_cast<std::uint32_t>(row), userData) == 0) {
                    break;
                }
                offset = walk.forward ? offset + layout.stride : offset - layout.stride;
            }
        }
    }

    // 9. Verdict: the image goes back to the host unless every row arrived.
    if (row <= layout.height) return RESULT_FILE_ERROR;

    // 10. Into the host's channel order, in one pass over the finished image.
    if (channelsReversed(layout.kind, layout.flags)) {
        swapRedBlueRows(layout.pixels, layout.height, layout.stride, layout.width);
    }
    *image = host.release();
    return RESULT_OK;
    // 11. The file closes as the guard goes.
}

}  // namespace zr::bmp
