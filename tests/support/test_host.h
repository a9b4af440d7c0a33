// SPDX-License-Identifier: MIT
// A host for tests: allocates image records of any layout the flags allow,
// records every callback the module makes (arguments, order), and cancels or
// refuses on request. Callbacks reach the host that is current on the
// calling thread (HostScope), since they carry no context pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bmp_oracle.h"
#include "format_plugin.h"

namespace zrtest {

// A host-owned image: the handle and its record, allocated at exactly
// ZRF_IMAGE_RECORD_BYTES(stride, height) bytes so that sanitizers catch any
// write beyond it.
class OwnedImage {
public:
    OwnedImage(std::uint32_t kind, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
               std::uint32_t flags);
    ~OwnedImage();
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;

    ImageHandle* handle() { return &handle_; }
    ImageRecord& record() { return *handle_.record; }
    std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(handle_.record) + ZRF_PIXELS_OFFSET; }
    std::uint8_t* row(std::uint32_t memoryRow) { return pixels() + static_cast<std::size_t>(memoryRow) * record().stride; }
    std::size_t pixelBytes() const { return pixelBytes_; }

private:
    ImageHandle handle_{};
    std::size_t pixelBytes_ = 0;
};

struct AllocCall {
    std::uint32_t kind, width, reserved, height, xDpi, yDpi;
    ZRF_HostValue hostArg1, hostArg2;
    std::vector<std::uint8_t> palette;  // the 1024 bytes seen during the call
};
struct ProgressCall {
    std::uint32_t totalRows, row;
    ZRF_HostValue userData;
    std::vector<std::uint8_t> pixels;  // snapshot of the image's rows at the call, when asked
};

enum class Event { Alloc, Free, Progress };

class TestHost {
public:
    TestHost();
    ~TestHost();

    // What allocImage hands out.
    std::uint32_t flags = 0;
    // The stride for a request; defaults to the BMP row length with
    // FLAG_DWORD_ROWS, else the packed row length.
    std::function<std::uint32_t(std::uint32_t kind, std::uint32_t width)> strideFor;
    bool returnNull = false;          // allocImage returns null
    bool nullRecord = false;          // allocImage returns a handle whose record is null
    // Edits a record after allocation (wrong kinds, strides...).
    std::function<void(ImageRecord&)> tweakRecord;

    // Progress: return 0 on this 1-based row (0: never cancel).
    std::uint32_t cancelAtRow = 0;
    bool snapshotOnProgress = false;
    // Runs at each progress call, with its 1-based row (another program's
    // act in the middle of a call).
    std::function<void(std::uint32_t row)> duringProgress;

    // What the module did.
    std::vector<Event> events;
    std::vector<AllocCall> allocs;
    std::vector<ProgressCall> progress;
    std::vector<ImageHandle*> freed;

    const HostAllocTable* table() const;
    static ProgressCallback progressCallback();

    // The image of the last allocImage, owned by the host until it is freed.
    OwnedImage* lastImage() const { return images_.empty() ? nullptr : images_.back().get(); }

    // Calls ZRF_ReadImage through `read` with this host current.
    std::int32_t read(ZRF_ReadImageFn read, ImageHandle** image, const char* fileName,
                      ZRF_HostValue hostArg1 = 0, ZRF_HostValue hostArg2 = 0,
                      bool withProgress = true, ZRF_HostValue userData = 0);

    // Internal: the callbacks.
    ImageHandle* onAlloc(const AllocCall& call);
    std::int32_t onFree(ImageHandle* image);
    std::int32_t onProgress(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue userData);

private:
    std::vector<std::unique_ptr<OwnedImage>> images_;
    TestHost* previous_;
};

// Saves through `save` with `host` current for progress calls.
std::int32_t saveWith(TestHost& host, ZRF_SaveImageFn save, const char* fileName,
                      std::uint32_t* imagesWritten, ImageHandle* image, bool withProgress = true,
                      ZRF_HostValue userData = 0);

}  // namespace zrtest
