// SPDX-License-Identifier: MIT
#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <system_error>

#include "bench_cases.h"
#include "system.h"

namespace zrbench {
namespace {

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFFu);
    put16(p + 2, v >> 16);
}

std::uint32_t colourEntries(const BenchShape& s) { return s.bits == 24 ? 0u : 1u << s.bits; }

std::uint64_t fileSizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

constexpr std::size_t kPage = 4096;

// Keeps the compiler from treating the filled record as dead.
void benchmarkTouch(volatile void* p) { (void)p; }

HostImage* current = nullptr;
std::uint32_t allocs = 0;
std::uint32_t frees = 0;

ImageHandle* ZRF_CALL onAlloc(std::uint32_t, const void*, std::uint32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, std::uint32_t, ZRF_HostValue,
                              ZRF_HostValue) {
    ++allocs;
    return current == nullptr ? nullptr : current->handle();
}
std::int32_t ZRF_CALL onFree(ImageHandle*) {
    ++frees;
    return 0;
}
std::int32_t ZRF_CALL onProgress(std::uint32_t, std::uint32_t, ZRF_HostValue) { return 1; }

const HostAllocTable kTable{onAlloc, onFree};

}  // namespace

const std::vector<BenchShape>& shapes() {
    static const std::vector<BenchShape> all(std::begin(cases::kShapes), std::end(cases::kShapes));
    static const std::vector<BenchShape> withSweep = [] {
        std::vector<BenchShape> both = all;
        both.insert(both.end(), std::begin(cases::kSweep), std::end(cases::kSweep));
        return both;
    }();
    const char* sweep = std::getenv("ZR_BENCH_SWEEP");
    return sweep != nullptr && std::strcmp(sweep, "1") == 0 ? withSweep : all;
}

const BenchShape* findShape(const std::string& name) {
    for (const BenchShape& s : shapes()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

std::uint32_t kindOf(const BenchShape& s) {
    switch (s.bits) {
        case 1: return KIND_BILEVEL;
        case 4: return KIND_PALETTE4;
        case 8: return KIND_GRAY8;
        default: return KIND_RGB24;
    }
}

std::uint32_t packedRowBytes(const BenchShape& s) {
    return static_cast<std::uint32_t>(ZRF_PACKED_ROW_BYTES(kindOf(s), s.width));
}
std::uint32_t bmpRowBytes(const BenchShape& s) {
    return static_cast<std::uint32_t>(ZRF_ROW_BYTES(kindOf(s), s.width));
}
std::uint64_t pixelBytes(const BenchShape& s) {
    return static_cast<std::uint64_t>(bmpRowBytes(s)) * s.height;
}
std::uint64_t pixelOffset(const BenchShape& s) { return 54 + 4ull * colourEntries(s); }
std::uint64_t fileBytes(const BenchShape& s) { return pixelOffset(s) + pixelBytes(s); }

std::string inDir(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

std::string ensureFile(const std::string& dir, const BenchShape& s) {
    std::string path = inDir(dir, std::string(s.name) + ".bmp");
    if (fileSizeOf(path) == fileBytes(s)) return path;

    std::uint8_t header[54 + 1024] = {};
    const std::uint32_t entries = colourEntries(s);
    const std::uint32_t offBits = 54 + 4 * entries;
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<std::uint32_t>(fileBytes(s)));
    put32(header + 10, offBits);
    put32(header + 14, 40);
    put32(header + 18, s.width);
    put32(header + 22, s.height);
    put16(header + 26, 1);
    put16(header + 28, s.bits);
    put32(header + 34, static_cast<std::uint32_t>(pixelBytes(s)));
    put32(header + 38, 2835);
    put32(header + 42, 2835);
    put32(header + 46, entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // A gray ramp for the 8-bit shape, colours otherwise.
        std::uint8_t* q = header + 54 + std::size_t{4} * i;
        const std::uint32_t level = entries == 256 ? i : i * 255 / (entries - 1);
        q[0] = static_cast<std::uint8_t>(level);
        q[1] = static_cast<std::uint8_t>(s.bits == 8 ? level : 255 - level);
        q[2] = static_cast<std::uint8_t>(s.bits == 8 ? level : level / 2);
    }

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        (void)std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::abort();
    }
    bool ok = std::fwrite(header, 1, offBits, out) == offBits;
    std::vector<std::uint8_t> row(bmpRowBytes(s));
    std::uint32_t state = 0x9E3779B9u ^ s.width ^ (s.height << 7);
    const std::uint32_t packed = packedRowBytes(s);
    for (std::uint32_t y = 0; ok && y < s.height; ++y) {
        for (std::uint32_t x = 0; x < packed; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[x] = static_cast<std::uint8_t>(state >> 11);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        (void)std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

std::uint32_t flagsOf(const HostLayout& layout) {
    return (layout.dwordRows ? FLAG_DWORD_ROWS : 0u) | (layout.bgr ? FLAG_BGR_ORDER : 0u) |
           (layout.bottomUp ? FLAG_BOTTOM_UP : 0u);
}

std::uint32_t strideOf(const BenchShape& s, const HostLayout& layout) {
    return layout.dwordRows ? bmpRowBytes(s) : packedRowBytes(s);
}

PageBuffer::PageBuffer(std::size_t bytes) : bytes_(bytes) {
    const std::size_t size = bytes == 0 ? 1 : bytes;
    data_ = static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{kPage}, std::nothrow));
    if (data_ == nullptr) {
        (void)std::fprintf(stderr, "no memory for a baseline buffer of %zu bytes\n", bytes);
        std::abort();
    }
    std::memset(data_, 0x22, size);
    benchmarkTouch(data_);
}

PageBuffer::~PageBuffer() { ::operator delete(data_, std::align_val_t{kPage}); }

bool imagesLikeFile() {
    const char* likeFile = std::getenv("ZR_BENCH_IMAGE_LIKE_FILE");
    return likeFile != nullptr && std::strcmp(likeFile, "1") == 0;
}

HostImage::HostImage(const BenchShape& s, const HostLayout& layout) {
    const std::uint32_t stride = strideOf(s, layout);
    bytes_ = ZRF_IMAGE_RECORD_BYTES(stride, s.height);
    ImageRecord* record = nullptr;
    if (imagesLikeFile()) {
        const std::uintptr_t pixelsAt = pixelOffset(s);
        block_ = std::malloc(bytes_ + 2 * kPage);
        if (block_ != nullptr) {
            // The first page boundary in the block, then the record so far
            // into its page that the pixels start at the file's offset
            // within a page.
            const auto start = reinterpret_cast<std::uintptr_t>(block_);
            const std::uintptr_t toPage = (kPage - start % kPage) % kPage;
            const std::uintptr_t into = (pixelsAt + kPage - ZRF_PIXELS_OFFSET % kPage) % kPage;
            record = reinterpret_cast<ImageRecord*>(static_cast<char*>(block_) + toPage + into);
        }
    } else {
        block_ = std::malloc(bytes_);
        record = static_cast<ImageRecord*>(block_);
    }
    if (record == nullptr) {
        (void)std::fprintf(stderr, "no memory for the %s image\n", s.name);
        std::abort();
    }
    // A byte other than zero, so that the allocation is not turned into a
    // calloc that leaves the pages untouched.
    std::memset(record, 0x11, bytes_);
    benchmarkTouch(record);
    record->kind = kindOf(s);
    record->width = s.width;
    record->stride = stride;
    record->height = s.height;
    record->xDpi = record->yDpi = 72;
    handle_.record = record;
    handle_.flags = flagsOf(layout);
}

HostImage::~HostImage() { std::free(block_); }

std::uint8_t* HostImage::pixels() {
    return reinterpret_cast<std::uint8_t*>(handle_.record) + ZRF_PIXELS_OFFSET;
}

void useImage(HostImage* image) { current = image; }
const HostAllocTable* hostTable() { return &kTable; }
ProgressCallback hostProgress() { return onProgress; }
std::uint32_t allocCount() { return allocs; }
std::uint32_t freeCount() { return frees; }

namespace {

// The benchmark's switch of the module moduleTable loaded last, if it has one.
using SetWindowRowsOnlyFn = void (*)(int on);
SetWindowRowsOnlyFn setWindowRowsOnly = nullptr;

}  // namespace

void windowRowsOnly(bool on) {
    if (setWindowRowsOnly == nullptr) {
        (void)std::fprintf(stderr, "the module has no ZRBench_SetWindowRowsOnly: "
                                   "load the module of a benchmark tree (ZR_BUILD_BENCH)\n");
        std::abort();
    }
    setWindowRowsOnly(on ? 1 : 0);
}

const FormatFunctionTable& moduleTable(const std::string& modulePath) {
    void* library = sys::loadLibrary(modulePath);
    if (library == nullptr) {
        (void)std::fprintf(stderr, "cannot load %s\n", modulePath.c_str());
        std::abort();
    }
    auto getCapability =
        reinterpret_cast<ZRF_GetCapabilityFn>(sys::exportOf(library, "ZRF_GetCapability"));
    setWindowRowsOnly = reinterpret_cast<SetWindowRowsOnlyFn>(sys::exportOf(library, "ZRBench_SetWindowRowsOnly"));
    CapabilityRecord caps{};
    const FormatFunctionTable* table = getCapability == nullptr ? nullptr : getCapability(1, 0, &caps);
    if (table == nullptr) {
        (void)std::fprintf(stderr, "%s: no version agreement\n", modulePath.c_str());
        std::abort();
    }
    return *table;
}

std::string benchDir() {
    if (const char* dir = std::getenv("ZR_BENCH_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error) / "zr_bmp_bench";
    std::filesystem::create_directories(dir, error);
    return dir.string();
}

}  // namespace zrbench
