// SPDX-License-Identifier: MIT
#include "test_host.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zrtest {
namespace {

thread_local TestHost* currentHost = nullptr;

ImageHandle* ZRF_CALL allocThunk(std::uint32_t kind, const void* palette, std::uint32_t width,
                                 std::uint32_t reserved, std::uint32_t height, std::uint32_t xDpi,
                                 std::uint32_t yDpi, ZRF_HostValue hostArg1, ZRF_HostValue hostArg2) {
    AllocCall call{kind, width, reserved, height, xDpi, yDpi, hostArg1, hostArg2, {}};
    const auto* bytes = static_cast<const std::uint8_t*>(palette);
    if (bytes != nullptr) call.palette.assign(bytes, bytes + 1024);
    return currentHost->onAlloc(call);
}

std::int32_t ZRF_CALL freeThunk(ImageHandle* image) { return currentHost->onFree(image); }

std::int32_t ZRF_CALL progressThunk(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue userData) {
    return currentHost->onProgress(totalRows, row, userData);
}

const HostAllocTable kTable = {allocThunk, freeThunk};

}  // namespace

OwnedImage::OwnedImage(std::uint32_t kind, std::uint32_t width, std::uint32_t height,
                       std::uint32_t stride, std::uint32_t flags) {
    pixelBytes_ = static_cast<std::size_t>(stride) * height;
    auto* record = static_cast<ImageRecord*>(std::malloc(ZRF_PIXELS_OFFSET + pixelBytes_));
    if (record == nullptr) throw std::bad_alloc();
    std::memset(record, 0xA5, ZRF_PIXELS_OFFSET + pixelBytes_);
    record->kind = kind;
    record->width = width;
    record->stride = stride;
    record->height = height;
    record->xDpi = 72;
    record->yDpi = 72;
    for (std::size_t i = 0; i < sizeof record->hostReserved; ++i) {
        record->hostReserved[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    handle_.record = record;
    handle_.flags = flags;
}

OwnedImage::~OwnedImage() { std::free(handle_.record); }

TestHost::TestHost() : previous_(currentHost) {
    currentHost = this;
    strideFor = [this](std::uint32_t kind, std::uint32_t width) {
        return (flags & FLAG_DWORD_ROWS) != 0 ? bmpRowBytes(kind, width)
                                              : packedRowBytes(kind, width);
    };
}

TestHost::~TestHost() { currentHost = previous_; }

const HostAllocTable* TestHost::table() const { return &kTable; }

ProgressCallback TestHost::progressCallback() { return progressThunk; }

ImageHandle* TestHost::onAlloc(const AllocCall& call) {
    events.push_back(Event::Alloc);
    allocs.push_back(call);
    if (returnNull) return nullptr;
    images_.push_back(std::make_unique<OwnedImage>(call.kind, call.width, call.height,
                                                   strideFor(call.kind, call.width), flags));
    OwnedImage& image = *images_.back();
    std::memcpy(image.record().palette, call.palette.data(), call.palette.size());
    image.record().xDpi = call.xDpi;
    image.record().yDpi = call.yDpi;
    if (tweakRecord) tweakRecord(image.record());
    if (nullRecord) {
        static ImageHandle empty{};
        empty = ImageHandle{nullptr, flags};
        return &empty;
    }
    return image.handle();
}

std::int32_t TestHost::onFree(ImageHandle* image) {
    events.push_back(Event::Free);
    freed.push_back(image);
    return 0;
}

std::int32_t TestHost::onProgress(std::uint32_t totalRows, std::uint32_t row, ZRF_HostValue userData) {
    events.push_back(Event::Progress);
    ProgressCall call{totalRows, row, userData, {}};
    if (snapshotOnProgress && lastImage() != nullptr) {
        call.pixels.assign(lastImage()->pixels(), lastImage()->pixels() + lastImage()->pixelBytes());
    }
    progress.push_back(std::move(call));
    if (duringProgress) duringProgress(row);
    return (cancelAtRow != 0 && row == cancelAtRow) ? 0 : 1;
}

std::int32_t TestHost::read(ZRF_ReadImageFn readFn, ImageHandle** image, const char* fileName,
                            ZRF_HostValue hostArg1, ZRF_HostValue hostArg2, bool withProgress,
                            ZRF_HostValue userData) {
    TestHost* saved = currentHost;
    currentHost = this;
    std::int32_t result = readFn(image, &kTable, fileName, 0, hostArg1, hostArg2,
                                 withProgress ? progressThunk : nullptr, userData);
    currentHost = saved;
    return result;
}

std::int32_t saveWith(TestHost& host, ZRF_SaveImageFn save, const char* fileName,
                      std::uint32_t* imagesWritten, ImageHandle* image, bool withProgress,
                      ZRF_HostValue userData) {
    TestHost* saved = currentHost;
    currentHost = &host;
    std::int32_t result = save(fileName, imagesWritten, image,
                               withProgress ? TestHost::progressCallback() : nullptr, userData);
    currentHost = saved;
    return result;
}

}  // namespace zrtest
