// SPDX-License-Identifier: MIT
// What the benchmark programs share: the image shapes of bench/cases.json,
// BMP files of those shapes written by our own small encoder, and a host
// that hands the module one preallocated image per shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format_plugin.h"
#include "layout.h"

namespace zrbench {

struct BenchShape {
    const char* name;     // short name used in case names and the tables
    std::uint32_t bits;   // 1, 4, 8 or 24
    std::uint32_t width;
    std::uint32_t height;
};

// The shapes of bench/cases.json, in its order; with ZR_BENCH_SWEEP=1 the
// table's 8-bit sweep files after them, for the row width at which the
// direct reads win.
const std::vector<BenchShape>& shapes();
const BenchShape* findShape(const std::string& name);

std::uint32_t kindOf(const BenchShape& s);
// The BMP row length and the packed row length of a shape.
std::uint32_t bmpRowBytes(const BenchShape& s);
std::uint32_t packedRowBytes(const BenchShape& s);
std::uint64_t fileBytes(const BenchShape& s);
std::uint64_t pixelBytes(const BenchShape& s);
// Where the pixel data starts in the shape's file: after the headers and
// the colour table.
std::uint64_t pixelOffset(const BenchShape& s);

// A bottom-up BMP file of the shape with pseudo-random pixels; written
// once into `dir` (kept when it exists with the right size).
std::string ensureFile(const std::string& dir, const BenchShape& s);
// `name` in the folder `dir`, as the system writes a path.
std::string inDir(const std::string& dir, const std::string& name);

// The image handle's flags and the record's stride for a layout.
std::uint32_t flagsOf(const HostLayout& layout);
std::uint32_t strideOf(const BenchShape& s, const HostLayout& layout);

// One image record the host owns, touched once so that its pages exist.
// Allocated with malloc, as a host allocates it; with ZR_BENCH_IMAGE_LIKE_FILE=1
// placed instead so that its pixels lie where the file's pixel data lies
// within a page (a measurement of what the host's memory costs a load).
class HostImage {
public:
    HostImage(const BenchShape& s, const HostLayout& layout);
    ~HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
    ImageHandle* handle() { return &handle_; }
    std::uint8_t* pixels();
    std::size_t bytes() const { return bytes_; }

private:
    ImageHandle handle_{};
    std::size_t bytes_ = 0;
    void* block_ = nullptr;  // what was allocated, at or before the record
};
// Whether ZR_BENCH_IMAGE_LIKE_FILE=1 places the host's images.
bool imagesLikeFile();

// The host's callbacks: allocImage hands out the current image (set with
// useImage), freeImage and progress do nothing that costs.
void useImage(HostImage* image);
const HostAllocTable* hostTable();
ProgressCallback hostProgress();
// How many times allocImage and freeImage ran since the last reset.
std::uint32_t allocCount();
std::uint32_t freeCount();

// The module's table after an accepted version agreement: dlopen / LoadLibrary
// of the built module file, as a host does. Aborts when it cannot be had.
const FormatFunctionTable& moduleTable(const std::string& modulePath);

// While `on`, every load of that module reads all its rows through the
// read-ahead window: the row path its direct reads are measured against.
// The switch ZRBench_SetWindowRowsOnly, which only a benchmark tree's module
// exports (src/platform/variants/bench/window_rows.h); aborts without it.
void windowRowsOnly(bool on);

// A block of memory that starts on a page boundary, every page touched: the
// buffer of every baseline, since the system copies into and out of such
// memory much faster than into memory a few bytes past a page boundary
// (where malloc puts large blocks).
class PageBuffer {
public:
    explicit PageBuffer(std::size_t bytes);
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// A folder for the generated files: $ZR_BENCH_DIR, else one under the
// system's temporary folder.
std::string benchDir();

}  // namespace zrbench
