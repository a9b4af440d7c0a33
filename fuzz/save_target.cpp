// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary host images through the save, after an accepted
// version agreement, and the saved file read back through the load.
//
// Input layout (missing bytes count as 0):
//   0      kind selector: values below 0xF0 give kind (value % 8), others
//          give 0xFFFFFF00 | value, far out of range
//   1-2    width (10 bits)        3-4  height (9 bits; fewer rows where
//          the pixel area would pass 64 KiB)
//   5      layout flags, all eight bits
//   6      stride: bits 0-4 an amount; bit 5 adds it to the packed row
//          length, bit 6 takes it away (rows shorter than the packed
//          length); FLAG_DWORD_ROWS always gets the BMP row length
//   7-10   xDpi                   11-14  yDpi
//   15-16  row on which progress cancels (0: never)
//   17     bit 0: no progress callback; bit 1: a file of that name exists
//   18..   1024 palette bytes, then the pixel bytes; where the input ends,
//          a fixed pattern fills the rest
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace zrfuzz;

constexpr std::uint64_t kMaxPixelBytes = 64u << 10;
constexpr std::uint32_t kUserData = 0x0BADF00Du;
constexpr std::uint32_t kUntouched = 77;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t at(std::size_t i) const { return i < size ? data[i] : 0; }
    std::uint16_t u16(std::size_t i) const {
        return static_cast<std::uint16_t>(at(i) | (at(i + 1) << 8));
    }
    std::uint32_t u32(std::size_t i) const {
        return static_cast<std::uint32_t>(u16(i)) | (static_cast<std::uint32_t>(u16(i + 2)) << 16);
    }
};

struct ProgressScript {
    std::uint32_t height = 0;
    std::uint32_t cancelRow = 0;
    std::uint32_t calls = 0;
};
ProgressScript* progressState = nullptr;

std::int32_t ZRF_CALL onProgress(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue userData) {
    ZRF_CHECK(progressState != nullptr);
    ZRF_CHECK(totalRows == progressState->height && userData == kUserData);
    ++progressState->calls;
    ZRF_CHECK(row == progressState->calls);
    return row == progressState->cancelRow ? 0 : 1;
}

// A load of the saved file into a host image laid out as the file is.
struct ReadBack {
    int allocs = 0;
    std::uint32_t kind = 0, width = 0, height = 0, xDpi = 0, yDpi = 0;
    std::vector<std::uint8_t> palette;
    ImageHandle handle{};
};
ReadBack* readBack = nullptr;

ImageHandle* ZRF_CALL readBackAlloc(std::uint32_t kind, const void* palette, std::uint32_t width,
                                    std::uint32_t /*reserved*/, std::uint32_t height,
                                    std::uint32_t xDpi, std::uint32_t yDpi, ZRF_HostValue,
                                    ZRF_HostValue) {
    ReadBack& rb = *readBack;
    ++rb.allocs;
    rb.kind = kind;
    rb.width = width;
    rb.height = height;
    rb.xDpi = xDpi;
    rb.yDpi = yDpi;
    const auto* p = static_cast<const std::uint8_t*>(palette);
    rb.palette.assign(p, p + sizeof(RgbQuad) * ZRF_PALETTE_ENTRIES);
    ZRF_CHECK(kindBits(kind) != 0);
    const auto stride = static_cast<std::uint32_t>(ZRF_ROW_BYTES(kind, width));
    auto* record = static_cast<ImageRecord*>(std::malloc(ZRF_IMAGE_RECORD_BYTES(stride, height)));
    ZRF_CHECK(record != nullptr);
    std::memset(record, 0, ZRF_PIXELS_OFFSET);
    record->kind = kind;
    record->width = width;
    record->stride = stride;
    record->height = height;
    rb.handle = ImageHandle{record, FLAG_DWORD_ROWS | FLAG_BGR_ORDER | FLAG_BOTTOM_UP};
    return &rb.handle;
}

std::int32_t ZRF_CALL readBackFree(ImageHandle*) {
    fail(__FILE__, __LINE__, "a complete file's load gave its image back");
}

const HostAllocTable kReadBackTable = {readBackAlloc, readBackFree};

// An image of the host's, allocated at exactly the bytes its stride promises.
struct SourceImage {
    std::vector<std::uint8_t> bytes;  // kept for the unchanged-record check
    ImageRecord* record = nullptr;
    ImageHandle handle{};
    ~SourceImage() { std::free(record); }
};

// The file rows the save must write, bottom row first, from the record.
std::vector<std::uint8_t> expectedRows(const ImageRecord& r, std::uint32_t flags,
                                       std::uint32_t rowLength) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowLength) * r.height, 0);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(&r) + ZRF_PIXELS_OFFSET;
    const bool bottomUp = (flags & FLAG_BOTTOM_UP) != 0;
    const bool reverse = r.kind == KIND_RGB24 && (flags & FLAG_BGR_ORDER) == 0;
    for (std::size_t n = 0; n < r.height; ++n) {
        const std::size_t memoryRow = bottomUp ? n : r.height - 1 - n;
        const std::uint8_t* from = pixels + memoryRow * r.stride;
        std::uint8_t* to = rows.data() + n * rowLength;
        if (reverse) {
            for (std::size_t x = 0; x < r.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        } else if (rowLength != 0) {
            std::memcpy(to, from, r.stride < rowLength ? r.stride : rowLength);
        }
    }
    return rows;
}

// The colour table the save must write for the record.
std::vector<std::uint8_t> expectedTable(const ImageRecord& r) {
    const auto* palette = reinterpret_cast<const std::uint8_t*>(r.palette);
    switch (r.kind) {
        case KIND_BILEVEL: return {0, 0, 0, 0, 255, 255, 255, 0};
        case KIND_GRAY4:
        case KIND_PALETTE4: return {palette, palette + 64};
        case KIND_GRAY8: {
            std::vector<std::uint8_t> ramp(1024);
            for (std::size_t i = 0; i < 256; ++i) {
                ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = static_cast<std::uint8_t>(i);
                ramp[4 * i + 3] = 0;
            }
            return ramp;
        }
        case KIND_PALETTE8: return {palette, palette + 1024};
        default: return {};
    }
}

void checkSavedFile(const std::string& path, const ImageRecord& r, std::uint32_t flags) {
    const std::uint32_t bits = kindBits(r.kind);
    const auto rowLength = static_cast<std::uint32_t>(ZRF_ROW_BYTES(r.kind, r.width));
    const std::vector<std::uint8_t> table = expectedTable(r);
    const std::vector<std::uint8_t> rows = expectedRows(r, flags, rowLength);
    const std::vector<std::uint8_t> file = readWholeFile(path);
    const std::size_t offBits = 54 + table.size();
    ZRF_CHECK(file.size() == offBits + rows.size());
    ZRF_CHECK(le32(file.data() + 10) == offBits);
    ZRF_CHECK(sameBytes(file.data() + 54, table.data(), table.size()));
    ZRF_CHECK(sameBytes(file.data() + offBits, rows.data(), rows.size()));

    // The load must give back the picture: the kind that its colour table
    // classifies as, the size, the resolution and the rows as saved.
    std::uint32_t kind = r.kind;
    if (bits == 4) kind = grayEntries(table.data(), 16) ? KIND_GRAY4 : KIND_PALETTE4;
    if (bits == 8) kind = grayEntries(table.data(), 256) ? KIND_GRAY8 : KIND_PALETTE8;
    ReadBack rb;
    readBack = &rb;
    ImageHandle* loaded = nullptr;
    const std::int32_t result =
        ZRF_ReadImage(&loaded, &kReadBackTable, path.c_str(), 0, 0, 0, nullptr, 0);
    readBack = nullptr;
    ZRF_CHECK(result == RESULT_OK && loaded == &rb.handle && rb.allocs == 1);
    ZRF_CHECK(rb.kind == kind && rb.width == r.width && rb.height == r.height);
    ZRF_CHECK(rb.xDpi == dpiOfPpm(static_cast<std::int32_t>(ppmOfDpi(r.xDpi))));
    ZRF_CHECK(rb.yDpi == dpiOfPpm(static_cast<std::int32_t>(ppmOfDpi(r.yDpi))));
    if (bits == 4 || bits == 8) {
        ZRF_CHECK(sameBytes(rb.palette.data(), table.data(), table.size()));
    }
    ZRF_CHECK(sameBytes(reinterpret_cast<const std::uint8_t*>(rb.handle.record) +
                              ZRF_PIXELS_OFFSET,
                          rows.data(), rows.size()));
    std::free(rb.handle.record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool agreed = [] {
        CapabilityRecord caps{};
        return ZRF_GetCapability(1, 0, &caps) != nullptr;
    }();
    ZRF_CHECK(agreed);
    static const std::string path = scratchPath("save");

    const Input in{data, size};
    const std::uint8_t selector = in.at(0);
    const std::uint32_t kind = selector < 0xF0 ? selector % 8u : 0xFFFFFF00u | selector;
    const std::uint32_t width = in.u16(1) & 0x3FFu;
    std::uint32_t height = in.u16(3) & 0x1FFu;
    const std::uint32_t flags = in.at(5);
    const std::uint8_t strideByte = in.at(6);
    const std::uint32_t cancelRow = in.u16(15);
    const bool withProgress = (in.at(17) & 1) == 0;
    const bool fileBefore = (in.at(17) & 2) != 0;

    // A stride the flags allow, or one that departs from them as byte 6 asks.
    const std::uint32_t rowKind = kindBits(kind) != 0 ? kind : KIND_GRAY8;  // 8 bits for the others
    const auto packed = static_cast<std::uint32_t>(ZRF_PACKED_ROW_BYTES(rowKind, width));
    const std::uint32_t amount = strideByte & 0x1Fu;
    std::uint32_t stride = packed;
    if ((flags & FLAG_DWORD_ROWS) != 0) {
        stride = static_cast<std::uint32_t>(ZRF_ROW_BYTES(rowKind, width));
    } else if ((strideByte & 0x40) != 0) {
        stride = amount < packed ? packed - amount : 0;
    } else if ((strideByte & 0x20) != 0) {
        stride = packed + amount;
    }
    if (stride != 0 && static_cast<std::uint64_t>(stride) * height > kMaxPixelBytes) {
        height = static_cast<std::uint32_t>(kMaxPixelBytes / stride);
    }

    SourceImage source;
    const std::size_t recordBytes = ZRF_IMAGE_RECORD_BYTES(stride, height);
    source.record = static_cast<ImageRecord*>(std::malloc(recordBytes));
    ZRF_CHECK(source.record != nullptr);
    auto* raw = reinterpret_cast<std::uint8_t*>(source.record);
    // Palette and pixels from byte 18 of the input on, then the pattern.
    const std::size_t paletteAt = offsetof(ImageRecord, palette);
    for (std::size_t i = 0; i < recordBytes; ++i) {
        const std::size_t from = 18 + (i - paletteAt);
        raw[i] = i >= paletteAt && from < size ? data[from] : static_cast<std::uint8_t>(i * 131 + 7);
    }
    source.record->kind = kind;
    source.record->width = width;
    source.record->stride = stride;
    source.record->height = height;
    source.record->xDpi = in.u32(7);
    source.record->yDpi = in.u32(11);
    source.handle = ImageHandle{source.record, flags};
    source.bytes.assign(raw, raw + recordBytes);

    const std::vector<std::uint8_t> oldContent = {'o', 'l', 'd'};
    if (fileBefore) {
        writeWholeFile(path, oldContent);
    } else {
        removeFile(path);
    }

    ProgressScript progress{height, cancelRow, 0};
    progressState = &progress;
    std::uint32_t written = kUntouched;
    const std::int32_t r = ZRF_SaveImage(path.c_str(), &written, &source.handle,
                                         withProgress ? onProgress : nullptr, kUserData);
    progressState = nullptr;

    // The host's image is only read.
    ZRF_CHECK(sameBytes(raw, source.bytes.data(), recordBytes));
    ZRF_CHECK(source.handle.record == source.record && source.handle.flags == flags);

    const bool supported = kind <= KIND_RGB24 && kind != 5;
    const bool cancels = withProgress && cancelRow >= 1 && cancelRow <= height;
    if (!supported) {
        ZRF_CHECK(r == RESULT_UNSUPPORTED_KIND && written == kUntouched && progress.calls == 0);
        ZRF_CHECK(fileBefore ? readWholeFile(path) == oldContent : !fileExists(path));
        return 0;
    }
    const bool swaps = kind == KIND_RGB24 && (flags & FLAG_BGR_ORDER) == 0;
    if (swaps && height != 0 && stride < 3ull * width) {
        // Rows too short to hold the pixels that the reordering reads: the
        // save must refuse before it creates anything.
        ZRF_CHECK(r < 0 && written == kUntouched && progress.calls == 0);
        ZRF_CHECK(fileBefore ? readWholeFile(path) == oldContent : !fileExists(path));
        return 0;
    }
    if (cancels) {
        ZRF_CHECK(r == RESULT_CANCELLED && written == kUntouched && progress.calls == cancelRow);
        ZRF_CHECK(!fileExists(path));
        return 0;
    }
    ZRF_CHECK(r == RESULT_OK && written == 1);
    ZRF_CHECK(progress.calls == (withProgress ? height : 0));
    checkSavedFile(path, *source.record, flags);
    // Each half on its own, with the system's error, so that a failure says
    // what the delete met.
    errno = 0;
    const std::int32_t deleted = ZRF_DeleteImage(path.c_str(), 0);
    const int deleteError = errno;
    if (deleted != RESULT_OK) {
        char what[160];
        std::snprintf(what, sizeof what, "ZRF_DeleteImage(path) == %d after a complete save, errno %d (%s)",
                      static_cast<int>(deleted), deleteError, std::strerror(deleteError));
        fail(__FILE__, __LINE__, what);
    }
    if (fileExists(path)) {
        char what[160];
        std::snprintf(what, sizeof what, "the file is still there after ZRF_DeleteImage(path) == RESULT_OK, errno %d (%s)",
                      deleteError, std::strerror(deleteError));
        fail(__FILE__, __LINE__, what);
    }
    return 0;
}
