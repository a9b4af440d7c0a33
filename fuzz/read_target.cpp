// SPDX-License-Identifier: MIT
// Fuzz target: any bytes, as a file, through the probe, the image
// information and the load. The last four bytes of the input (which stay
// part of the file) also steer the host: its layout flags, how far its
// stride departs from the smallest one, and the row on which its progress
// callback cancels. The host allocates exactly the pixel area it promises,
// so that a write past it is caught by AddressSanitizer, and every answer is
// held against what the file's bytes say it must be.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace zrfuzz;

// The host refuses larger images, as a host short of memory would, so that
// each input stays fast.
constexpr std::uint64_t kMaxRecordBytes = 16ull << 20;
constexpr std::uint64_t kMaxRows = 1ull << 16;
constexpr std::uint32_t kHostArg1 = 0xA1B2C3D4u;
constexpr std::uint32_t kHostArg2 = 0x00C0FFEEu;
constexpr std::uint32_t kUserData = 0x5EED0001u;
constexpr std::uint8_t kRecordFill = 0x5A;

// How the host behaves for this input.
struct Control {
    std::uint32_t flags = 0;    // all eight bits: bits above 2 must change nothing
    bool withProgress = true;
    bool dwordRows = false;
    std::int32_t strideSlack = 0;  // bytes added to (or, below 0, taken from) the smallest stride
    std::uint32_t cancelRow = 0;   // 0: never cancel
};

Control controlOf(const std::uint8_t* data, std::size_t size) {
    Control c;
    if (size < 4) return c;
    const std::uint8_t* t = data + size - 4;
    c.flags = t[0];
    c.dwordRows = (t[0] & FLAG_DWORD_ROWS) != 0;
    c.withProgress = (t[1] & 0x80) == 0;
    // Mostly a stride that keeps the flag's promise; now and then a longer
    // one, and for bit 6 a shorter one, which the reader must refuse unless
    // it still keeps the promise.
    const int amount = t[1] & 0x1F;
    c.strideSlack = (t[1] & 0x40) != 0 ? -amount : ((t[1] & 0x20) != 0 ? amount : 0);
    c.cancelRow = le16(t + 2);
    return c;
}

// What the file's bytes say the header reader finds.
struct Header {
    std::int32_t probe = RESULT_FILE_ERROR;   // ZRF_GetFileInfo
    std::int32_t result = RESULT_FILE_ERROR;  // ZRF_GetImageInfo and the start of a load
    std::uint32_t kind = 0;
    std::uint32_t bits = 0;
    std::uint32_t width = 0;
    std::int32_t heightField = 0;
    std::uint32_t height = 0;
    std::int32_t xPpm = 0, yPpm = 0;
    std::uint32_t offBits = 0;
    std::uint32_t tableBytes = 0;
};

Header headerOf(const std::uint8_t* data, std::size_t size) {
    Header h;
    if (size < 54) return h;  // both headers cannot be read: a file error
    const std::uint8_t* info = data + 14;
    if (le16(data) != 0x4D42 || le32(info) != 40 || le32(info + 16) != 0) {
        h.probe = h.result = RESULT_BAD_FORMAT;
        return h;
    }
    h.probe = RESULT_OK;
    h.bits = le16(info + 14);
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) {
        h.result = RESULT_BAD_FORMAT;
        return h;
    }
    h.tableBytes = h.bits == 4 ? 64 : h.bits == 8 ? 1024 : 0;
    if (size < 54 + h.tableBytes) return h;  // the colour table comes short
    h.result = RESULT_OK;
    const bool gray = grayEntries(data + 54, h.tableBytes / 4);
    h.kind = h.bits == 1 ? KIND_BILEVEL
             : h.bits == 4 ? (gray ? KIND_GRAY4 : KIND_PALETTE4)
             : h.bits == 8 ? (gray ? KIND_GRAY8 : KIND_PALETTE8)
                           : KIND_RGB24;
    h.width = le32(info + 4);
    h.heightField = static_cast<std::int32_t>(le32(info + 8));
    h.height = h.heightField < 0 ? 0u - static_cast<std::uint32_t>(h.heightField)
                                 : static_cast<std::uint32_t>(h.heightField);
    h.xPpm = static_cast<std::int32_t>(le32(info + 24));
    h.yPpm = static_cast<std::int32_t>(le32(info + 28));
    h.offBits = le32(data + 10);
    return h;
}

// The host of one load: what it handed out and what the module did with it.
struct Host {
    Control control;
    int allocCalls = 0;
    int freeCalls = 0;
    std::uint32_t progressCalls = 0;
    bool refused = false;
    ImageHandle* handle = nullptr;
    std::uint32_t stride = 0;
    std::size_t recordBytes = 0;
    std::vector<std::uint8_t> recordHead;  // the record up to its pixels, as allocated
    std::uint32_t allocKind = 0, allocWidth = 0, allocHeight = 0, allocXDpi = 0, allocYDpi = 0;
    std::vector<std::uint8_t> allocPalette;
};

Host* host = nullptr;  // callbacks carry no context; libFuzzer runs one input at a time

ImageHandle* ZRF_CALL allocImage(std::uint32_t kind, const void* palette, std::uint32_t width,
                                 std::uint32_t reserved, std::uint32_t height, std::uint32_t xDpi,
                                 std::uint32_t yDpi, ZRF_HostValue hostArg1,
                                 ZRF_HostValue hostArg2) {
    ZRF_CHECK(host->allocCalls == 0);
    ++host->allocCalls;
    ZRF_CHECK(reserved == 0);
    ZRF_CHECK(hostArg1 == kHostArg1 && hostArg2 == kHostArg2);
    ZRF_CHECK(palette != nullptr);
    host->allocKind = kind;
    host->allocWidth = width;
    host->allocHeight = height;
    host->allocXDpi = xDpi;
    host->allocYDpi = yDpi;
    const auto* p = static_cast<const std::uint8_t*>(palette);
    host->allocPalette.assign(p, p + sizeof(RgbQuad) * ZRF_PALETTE_ENTRIES);

    ZRF_CHECK(kindBits(kind) != 0);
    const std::int64_t smallest = static_cast<std::int64_t>(
        host->control.dwordRows ? ZRF_ROW_BYTES(kind, width) : ZRF_PACKED_ROW_BYTES(kind, width));
    std::int64_t stride = smallest + host->control.strideSlack;
    if (stride < 0) stride = 0;
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * height;
    // The stride is capped on its own too: the reader's row buffer is as
    // long as a row, even for an image of no rows.
    if (stride > static_cast<std::int64_t>(kMaxRecordBytes) || height > kMaxRows ||
        pixelBytes > kMaxRecordBytes) {
        host->refused = true;
        return nullptr;
    }

    host->stride = static_cast<std::uint32_t>(stride);
    host->recordBytes = ZRF_IMAGE_RECORD_BYTES(stride, height);
    auto* record = static_cast<ImageRecord*>(std::malloc(host->recordBytes));
    ZRF_CHECK(record != nullptr);
    std::memset(record, kRecordFill, host->recordBytes);
    record->kind = kind;
    record->width = width;
    record->stride = static_cast<std::uint32_t>(stride);
    record->height = height;
    record->xDpi = xDpi;
    record->yDpi = yDpi;
    std::memcpy(record->palette, palette, sizeof record->palette);
    const auto* head = reinterpret_cast<const std::uint8_t*>(record);
    host->recordHead.assign(head, head + ZRF_PIXELS_OFFSET);

    host->handle = static_cast<ImageHandle*>(std::malloc(sizeof(ImageHandle)));
    ZRF_CHECK(host->handle != nullptr);
    host->handle->record = record;
    host->handle->flags = host->control.flags;
    return host->handle;
}

void release(ImageHandle* handle) {
    std::free(handle->record);
    std::free(handle);
}

std::int32_t ZRF_CALL freeImage(ImageHandle* image) {
    ZRF_CHECK(host->allocCalls == 1 && host->freeCalls == 0);
    ZRF_CHECK(image == host->handle);
    ++host->freeCalls;
    release(image);  // any later use by the module is a use after free
    return 0;
}

std::int32_t ZRF_CALL progress(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue userData) {
    ZRF_CHECK(host->handle != nullptr && host->freeCalls == 0);
    ZRF_CHECK(totalRows == host->handle->record->height);
    ZRF_CHECK(userData == kUserData);
    ++host->progressCalls;
    ZRF_CHECK(row == host->progressCalls);
    return row == host->control.cancelRow ? 0 : 1;
}

const HostAllocTable kTable = {allocImage, freeImage};

void checkProbe(const char* path, const Header& expected) {
    FileInfo info{0xDEAD, 0xBEEF};
    const std::int32_t r = ZRF_GetFileInfo(path, &info);
    ZRF_CHECK(r == expected.probe);
    if (r == RESULT_OK) {
        ZRF_CHECK(info.imageCount == 1 && info.reserved == 0);
    } else {
        ZRF_CHECK(info.imageCount == 0xDEAD && info.reserved == 0xBEEF);
    }
}

void checkImageInfo(const char* path, const Header& expected) {
    const ImageInfo before{11, 12, 13, 14, 15, 16};
    ImageInfo info = before;
    const std::int32_t r = ZRF_GetImageInfo(path, 7, &info);
    ZRF_CHECK(r == expected.result);
    if (r != RESULT_OK) {
        ZRF_CHECK(sameBytes(&info, &before, sizeof info));
        return;
    }
    ZRF_CHECK(info.kind == expected.kind);
    ZRF_CHECK(info.width == expected.width);
    ZRF_CHECK(info.height == expected.height);
    ZRF_CHECK(info.depthBytes == (expected.kind == KIND_RGB24 ? 3u : 1u));
    ZRF_CHECK(info.xDpi == dpiOfPpm(expected.xPpm));
    ZRF_CHECK(info.yDpi == dpiOfPpm(expected.yPpm));
}

// The rows a complete load must leave in the record, worked out from the
// file's bytes and the record's layout.
std::vector<std::uint8_t> expectedPixels(const std::uint8_t* data, const Header& h,
                                         const ImageRecord& record, std::uint32_t flags,
                                         std::uint32_t rowLength) {
    const std::size_t stride = record.stride;
    std::vector<std::uint8_t> pixels(stride * record.height, kRecordFill);
    const bool fileBottomUp = h.heightField > 0;
    const bool imageBottomUp = (flags & FLAG_BOTTOM_UP) != 0;
    for (std::size_t i = 0; stride != 0 && i < record.height; ++i) {
        const std::size_t to = fileBottomUp == imageBottomUp ? i : record.height - 1 - i;
        std::memcpy(pixels.data() + to * stride, data + h.offBits + i * rowLength, stride);
    }
    if (record.kind == KIND_RGB24 && (flags & FLAG_BGR_ORDER) == 0) {
        for (std::size_t y = 0; y < record.height; ++y) {
            for (std::size_t x = 0; x < record.width; ++x) {
                std::uint8_t* p = pixels.data() + y * stride + 3 * x;
                std::swap(p[0], p[2]);
            }
        }
    }
    return pixels;
}

void checkLoad(const char* path, const std::uint8_t* data, std::size_t size, const Header& h,
               const Control& control) {
    Host state;
    state.control = control;
    host = &state;
    static ImageHandle notAnImage;
    ImageHandle* const sentinel = &notAnImage;
    ImageHandle* image = sentinel;
    const std::int32_t r = ZRF_ReadImage(&image, &kTable, path, 3, kHostArg1, kHostArg2,
                                         control.withProgress ? progress : nullptr, kUserData);
    host = nullptr;

    ZRF_CHECK(r == RESULT_OK || r == RESULT_FILE_ERROR || r == RESULT_BAD_FORMAT ||
              r == RESULT_NO_MEMORY);
    ZRF_CHECK(r == RESULT_OK ? image == state.handle : image == sentinel);
    if (r == RESULT_OK) ZRF_CHECK(state.freeCalls == 0);

    // Refused before any image is asked for.
    if (h.result != RESULT_OK || h.offBits >= 0x80000000u) {
        ZRF_CHECK(r == (h.result != RESULT_OK ? h.result : RESULT_FILE_ERROR));
        ZRF_CHECK(state.allocCalls == 0 && state.progressCalls == 0);
        return;
    }

    ZRF_CHECK(state.allocCalls == 1);
    ZRF_CHECK(state.allocKind == h.kind && state.allocWidth == h.width &&
              state.allocHeight == h.height);
    ZRF_CHECK(state.allocXDpi == dpiOfPpm(h.xPpm) && state.allocYDpi == dpiOfPpm(h.yPpm));
    ZRF_CHECK(sameBytes(state.allocPalette.data(), data + 54, h.tableBytes));
    if (state.refused) {
        ZRF_CHECK(r != RESULT_OK && state.freeCalls == 0 && state.progressCalls == 0);
        return;
    }

    // The record is the host's again after freeImage: judge by what was handed out.
    const std::uint32_t stride = state.stride;
    const std::uint32_t height = h.height;
    const bool swaps = h.kind == KIND_RGB24 && (control.flags & FLAG_BGR_ORDER) == 0;
    if (swaps && stride < 3ull * h.width && height != 0) {
        // Rows too short for the red-blue swap: the reader must not fill
        // them. A record of no rows has nothing filled or swapped.
        ZRF_CHECK(r != RESULT_OK && state.freeCalls == 1 && state.progressCalls == 0);
        return;
    }

    // A stride off the rule of its flag: refused before any row.
    const std::uint64_t bmpRow = ZRF_ROW_BYTES(h.kind, h.width);
    const bool keepsRule = control.dwordRows
                               ? stride == bmpRow
                               : stride >= ZRF_PACKED_ROW_BYTES(h.kind, h.width) &&
                                     (std::uint64_t{stride} + 3) / 4 * 4 == bmpRow;
    if (!keepsRule && height != 0) {
        ZRF_CHECK(r == RESULT_NO_MEMORY && state.freeCalls == 1 && state.progressCalls == 0);
        return;
    }

    const std::uint32_t rowLength = control.dwordRows ? stride : (stride + 3u) & ~3u;
    const std::uint64_t available = size > h.offBits ? size - h.offBits : 0;
    const std::uint64_t rowsInFile = rowLength == 0 ? ~0ull : available / rowLength;
    std::uint64_t rowsSeen = rowsInFile < height ? rowsInFile : height;
    const bool cancels = control.withProgress && control.cancelRow >= 1 &&
                         control.cancelRow <= rowsSeen;
    if (cancels) rowsSeen = control.cancelRow;
    const bool complete = rowsInFile >= height && !cancels;

    ZRF_CHECK(state.progressCalls == (control.withProgress ? rowsSeen : 0));
    if (!complete) {
        ZRF_CHECK(r == RESULT_FILE_ERROR && state.freeCalls == 1);
        return;
    }
    ZRF_CHECK(r == RESULT_OK);
    const ImageRecord& record = *state.handle->record;
    // Only the rows are written: the header, hostReserved and palette stay.
    ZRF_CHECK(sameBytes(&record, state.recordHead.data(), ZRF_PIXELS_OFFSET));
    const std::vector<std::uint8_t> want = expectedPixels(data, h, record, control.flags, rowLength);
    ZRF_CHECK(sameBytes(reinterpret_cast<const std::uint8_t*>(&record) + ZRF_PIXELS_OFFSET,
                          want.data(), want.size()));
    release(state.handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file("read");
    file.write(data, size);
    const Header h = headerOf(data, size);
    checkProbe(file.path(), h);
    checkImageInfo(file.path(), h);
    checkLoad(file.path(), data, size, h, controlOf(data, size));
    return 0;
}
