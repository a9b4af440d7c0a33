// SPDX-License-Identifier: MIT
#include "module_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/module_library.h"

namespace zrhost {
namespace {

// What the host keeps with each handle it hands out: the handle first, so
// that the module's ImageHandle pointer is the block's address.
struct HostBlock {
    ImageHandle handle;
    std::uint32_t tag;
};
constexpr std::uint32_t kBlockTag = 0x5A524849;    // marks blocks of this host
constexpr ZRF_HostValue kRequestTag = 0x5A524852;  // hostArg2 of every load

// Atomic because loads on several threads may allocate and release at the same time.
std::atomic<std::size_t> liveCount{0};

// Serves both the module's allocImage and Image::create. The record and its pixels share one
// calloc block, while the handle lives in a separate HostBlock. Every failure returns null with
// nothing left allocated or counted.
ImageHandle* allocate(std::uint32_t kind, std::uint32_t width, std::uint32_t height,
                      const Layout& layout, std::uint32_t xDpi, std::uint32_t yDpi,
                      const void* palette) {
    // An unknown kind has 0 bits per pixel and would otherwise pass as an image with empty rows.
    if (bitsPerPixel(kind) == 0) return nullptr;
    const std::optional<std::uint32_t> stride = strideFor(layout, kind, width);
    if (!stride) return nullptr;
    // Stride and height are both 32-bit values, so their product cannot wrap in 64 bits.
    const std::uint64_t bytes = ZRF_PIXELS_OFFSET + std::uint64_t{*stride} * height;
    if (bytes > SIZE_MAX) return nullptr;  // the pixels would not fit this address space
    // With few or no pixel bytes the total can be smaller than the structure itself; the larger
    // size keeps the field writes below inside the block.
    const std::size_t recordBytes =
        bytes < sizeof(ImageRecord) ? sizeof(ImageRecord) : static_cast<std::size_t>(bytes);
    // calloc leaves the pixels zeroed, and the palette too when the caller passes none.
    auto* record = static_cast<ImageRecord*>(std::calloc(1, recordBytes));
    if (record == nullptr) return nullptr;
    // The nothrow form turns a failed allocation into a null return, so no exception from it
    // passes through the module that called allocImage.
    auto* block = new (std::nothrow) HostBlock{{record, layout.flags}, kBlockTag};
    if (block == nullptr) {
        std::free(record);
        return nullptr;
    }
    record->kind = kind;
    record->width = width;
    record->stride = *stride;
    record->height = height;
    record->xDpi = xDpi;
    record->yDpi = yDpi;
    // Copies the full palette field whatever the kind, so a non-null source must hold that many
    // bytes.
    if (palette != nullptr) std::memcpy(record->palette, palette, sizeof record->palette);
    ++liveCount;
    return &block->handle;
}

std::int32_t release(ImageHandle* handle) {
    auto* block = reinterpret_cast<HostBlock*>(handle);
    // The handle is the block's first member, so the cast recovers the block. Null, or a block
    // without this host's tag, is refused before anything is freed.
    if (block == nullptr || block->tag != kBlockTag) return RESULT_FILE_ERROR;
    block->tag = 0;
    // The record came from calloc and the block from new, so each goes back its own way, the
    // record first because the block holds its pointer.
    std::free(block->handle.record);
    delete block;
    --liveCount;
    return RESULT_OK;
}

// hostArg1 is the load's own layout, so that loads on several threads each
// get theirs; hostArg2 marks the loads of this host.
ImageHandle* ZRF_CALL allocImageCallback(std::uint32_t kind, const void* palette,
                                         std::uint32_t width, std::uint32_t /*reserved*/,
                                         std::uint32_t height, std::uint32_t xDpi,
                                         std::uint32_t yDpi, ZRF_HostValue hostArg1,
                                         ZRF_HostValue hostArg2) {
    // The cast below relies on hostArg1 being the Layout address that Module::load passed, so a
    // request without load's tag, or with a zero address, gets no image.
    if (hostArg2 != kRequestTag || hostArg1 == 0) return nullptr;
    const auto* layout = reinterpret_cast<const Layout*>(hostArg1);  // NOLINT(performance-no-int-to-ptr): our own pointer, handed back
    return allocate(kind, width, height, *layout, xDpi, yDpi, palette);
}

std::int32_t ZRF_CALL freeImageCallback(ImageHandle* image) { return release(image); }

const HostAllocTable kAllocTable = {allocImageCallback, freeImageCallback};

}  // namespace

std::string resultName(std::int32_t code) {
    switch (code) {
        case RESULT_OK: return "RESULT_OK";
        case RESULT_CANCELLED: return "RESULT_CANCELLED";
        case RESULT_NO_MEMORY: return "RESULT_NO_MEMORY";
        case RESULT_FILE_ERROR: return "RESULT_FILE_ERROR";
        case RESULT_BAD_FORMAT: return "RESULT_BAD_FORMAT";
        case RESULT_UNSUPPORTED_KIND: return "RESULT_UNSUPPORTED_KIND";
        default: return "result " + std::to_string(code);
    }
}

std::string kindName(std::uint32_t kind) {
    switch (kind) {
        case KIND_BILEVEL: return "bilevel";
        case KIND_GRAY4: return "gray4";
        case KIND_PALETTE4: return "palette4";
        case KIND_GRAY8: return "gray8";
        case KIND_PALETTE8: return "palette8";
        case KIND_RGB24: return "rgb24";
        default: return "kind " + std::to_string(kind);
    }
}

// The public header's rules, as functions for the host's own callers.
std::uint32_t bitsPerPixel(std::uint32_t kind) { return ZRF_KIND_BITS(kind); }

std::uint64_t packedRowBytes(std::uint32_t kind, std::uint32_t width) {
    return ZRF_PACKED_ROW_BYTES(kind, width);
}

std::uint64_t bmpRowBytes(std::uint32_t kind, std::uint32_t width) {
    return ZRF_ROW_BYTES(kind, width);
}

std::optional<std::uint32_t> strideFor(const Layout& layout, std::uint32_t kind,
                                       std::uint32_t width) {
    const std::uint64_t packed = packedRowBytes(kind, width);
    const std::uint64_t bmp = bmpRowBytes(kind, width);
    // The packed length never exceeds the BMP length, so this one test shows that both fit the
    // 32-bit stride field.
    if (bmp > UINT32_MAX) return std::nullopt;
    const bool dwordRows = (layout.flags & FLAG_DWORD_ROWS) != 0;
    const std::uint64_t stride = layout.stride ? *layout.stride : (dwordRows ? bmp : packed);
    // With a packed length of 30 and a BMP length of 32, dword rows accept only 32. Otherwise 30,
    // 31 and 32 pass, 29 is too short, and 33 fails because it rounds up to 36. The rounding is
    // done in 64 bits, so a stride near the 32-bit limit does not wrap.
    if (dwordRows ? stride != bmp : (stride < packed || (stride + 3) / 4 * 4 != bmp)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(stride);
}

std::string allowedStrides(std::uint32_t kind, std::uint32_t width, std::uint32_t flags) {
    const std::uint64_t bmp = bmpRowBytes(kind, width);
    if ((flags & FLAG_DWORD_ROWS) != 0) return std::to_string(bmp);
    const std::uint64_t packed = packedRowBytes(kind, width);
    // bmp - 3 is the smallest value that rounds up to bmp, and a stride may not be below the
    // packed length either. Packed 30 and BMP 32 give "30 to 32"; when both are 32 the text is
    // just "32". Testing bmp >= 3 first keeps the unsigned subtraction from wrapping at width 0.
    const std::uint64_t low = bmp >= 3 && bmp - 3 > packed ? bmp - 3 : packed;
    return low == bmp ? std::to_string(bmp) : std::to_string(low) + " to " + std::to_string(bmp);
}

Image& Image::operator=(Image&& other) noexcept {
    // Without this test a self-move would free the image and then lose its handle.
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Image Image::create(std::uint32_t kind, std::uint32_t width, std::uint32_t height,
                    const Layout& layout, std::uint32_t xDpi, std::uint32_t yDpi) {
    return Image(allocate(kind, width, height, layout, xDpi, yDpi, nullptr));
}

std::uint8_t* Image::pictureRow(std::uint32_t y) const noexcept {
    const ImageRecord& r = record();
    // In a bottom-up image of 4 rows, picture row 0 is memory row 3. y must be below the height,
    // or the result lies outside the pixels.
    const std::uint32_t memoryRow = bottomUp() ? r.height - 1 - y : y;
    // Widening before the multiplication lets offsets pass 4 GiB where size_t is 64 bits.
    return reinterpret_cast<std::uint8_t*>(handle_->record) + ZRF_PIXELS_OFFSET +
           static_cast<std::size_t>(memoryRow) * r.stride;
}

// Hands ownership to the caller without freeing; the image stays in liveImages until its handle
// goes back through freeImage.
ImageHandle* Image::release() noexcept {
    ImageHandle* handle = handle_;
    handle_ = nullptr;
    return handle;
}

void Image::reset() noexcept {
    // The qualification matters: a plain release() would name the member function, which gives the
    // handle up and frees nothing.
    if (handle_ != nullptr) zrhost::release(handle_);
    handle_ = nullptr;
}

const HostAllocTable& allocTable() { return kAllocTable; }

std::size_t liveImages() { return liveCount.load(); }

std::unique_ptr<Module> Module::open(const std::string& path, std::string& error) {
    void* library = openModuleLibrary(path, error);
    if (library == nullptr) return nullptr;
    auto getCapability = reinterpret_cast<ZRF_GetCapabilityFn>(moduleSymbol(library, "ZRF_GetCapability"));
    if (getCapability == nullptr) {
        error = path + " exports no ZRF_GetCapability";
        // No Module owns the library yet, so it is unloaded by hand here.
        closeModuleLibrary(library);
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module);
    // Set before anything else can fail, so that each later early return unloads the library
    // through the destructor.
    module->library_ = library;
    module->table_ = getCapability(ZRF_INTERFACE_MAJOR, ZRF_INTERFACE_MINOR, &module->caps_);
    if (module->table_ == nullptr) {
        error = path + " does not speak interface version " + std::to_string(ZRF_INTERFACE_MAJOR) +
                "." + std::to_string(ZRF_INTERFACE_MINOR);
        return nullptr;  // the destructor unloads the library
    }
    const FormatFunctionTable& t = *module->table_;
    // Checked once here, which lets the wrappers below call through the table without testing each
    // pointer.
    if (t.getFileInfo == nullptr || t.getImageInfo == nullptr || t.readImage == nullptr ||
        t.saveImage == nullptr || t.deleteImage == nullptr) {
        error = path + " returned an incomplete function table";
        return nullptr;
    }
    return module;
}

// The function table came from the library and must not be used after this. Images come from the
// host's own allocator, so they can outlive the module.
Module::~Module() { closeModuleLibrary(library_); }

std::int32_t Module::fileInfo(const std::string& file, FileInfo& info) const {
    return table_->getFileInfo(file.c_str(), &info);
}

std::int32_t Module::imageInfo(const std::string& file, ImageInfo& info) const {
    return table_->getImageInfo(file.c_str(), 0, &info);
}

// The address of `layout` travels through the module as hostArg1 and returns in
// allocImageCallback, so the object must stay alive and unchanged until readImage returns.
std::int32_t Module::load(const std::string& file, const Layout& layout, ProgressCallback progress,
                          ZRF_HostValue userData, Image& out) const {
    ImageHandle* handle = nullptr;
    const std::int32_t code =
        table_->readImage(&handle, &kAllocTable, file.c_str(), 0, reinterpret_cast<ZRF_HostValue>(&layout),
                          kRequestTag, progress, userData);
    // The move assignment frees whatever image `out` held before; on any other code `out` keeps
    // it.
    if (code == RESULT_OK) out = Image(handle);
    return code;
}

std::int32_t Module::save(const std::string& file, const Image& image, ProgressCallback progress,
                          ZRF_HostValue userData) const {
    std::uint32_t written = 0;
    const std::int32_t code =
        table_->saveImage(file.c_str(), &written, image.handle(), progress, userData);
    // A module that reports success but a count other than 1 is treated as a failed save.
    if (code == RESULT_OK && written != 1) return RESULT_FILE_ERROR;
    return code;
}

std::int32_t Module::remove(const std::string& file) const {
    return table_->deleteImage(file.c_str(), 0);
}

}  // namespace zrhost
