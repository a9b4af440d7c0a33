// SPDX-License-Identifier: MIT
// host/: the reference host's core, the library zr_host that zrhost is
// built on: this module host, the pictures (picture.h), outputs that are
// complete or absent (output.h), the console (console.h) and zrhost's own
// look at BMP headers (bmp_look.h). May use the codecs (codecs/codecs.h),
// the platform layer (platform/platform.h) and the public header; never
// zrhost's command line (cli/), which is built on it.
//
// A host of image-format modules: loads a module by its full path, agrees
// on the interface version of format_plugin.h, reaches the working entry points only through the
// table the module returns, and owns every image the way a host must
// (records allocated on the module's request through allocImage, given back
// through freeImage, and images of its own handed to saves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format_plugin.h"

namespace zrhost {

// "RESULT_BAD_FORMAT" and so on; "result N" for a code the interface lacks.
std::string resultName(std::int32_t code);
// "bilevel", "gray4", "palette4", "gray8", "palette8", "rgb24"; "kind N" else.
std::string kindName(std::uint32_t kind);

// Bits per pixel of a kind the module knows, 0 for any other.
std::uint32_t bitsPerPixel(std::uint32_t kind);
// (width x bits + 7) / 8, and that rounded up to a multiple of 4, in 64 bits
// so that no width wraps.
std::uint64_t packedRowBytes(std::uint32_t kind, std::uint32_t width);
std::uint64_t bmpRowBytes(std::uint32_t kind, std::uint32_t width);

// The layout of the images the host hands out and builds.
struct Layout {
    std::uint32_t flags = 0;               // FLAG_DWORD_ROWS | FLAG_BGR_ORDER | FLAG_BOTTOM_UP
    std::optional<std::uint32_t> stride;   // default: the BMP row length with
                                           // FLAG_DWORD_ROWS, else the packed one
};

// The stride an image of this kind and width gets in `layout`, or nothing
// when the layout's stride breaks the rule of its flags: with
// FLAG_DWORD_ROWS the stride is the BMP row length; without it, it is at
// least the packed row length and rounds up to the BMP row length.
std::optional<std::uint32_t> strideFor(const Layout& layout, std::uint32_t kind,
                                       std::uint32_t width);
// The strides a layout without FLAG_DWORD_ROWS may ask for, as text
// ("30 to 32"), for messages.
std::string allowedStrides(std::uint32_t kind, std::uint32_t width, std::uint32_t flags);

// One host image: its handle and record, released when the owner goes.
// Images the module allocates through allocImage and images the host builds
// for a save come from the same allocator.
class Image {
public:
    Image() = default;
    // Adopts a handle that this host's allocImage returned.
    explicit Image(ImageHandle* handle) noexcept : handle_(handle) {}
    ~Image() { reset(); }
    Image(Image&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // A zeroed image in `layout`; an empty Image when the layout does not
    // fit the kind and width, or the memory is not there.
    static Image create(std::uint32_t kind, std::uint32_t width, std::uint32_t height,
                        const Layout& layout, std::uint32_t xDpi, std::uint32_t yDpi);

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    ImageHandle* handle() const noexcept { return handle_; }
    ImageRecord& record() const noexcept { return *handle_->record; }
    std::uint32_t flags() const noexcept { return handle_->flags; }
    bool bottomUp() const noexcept { return (handle_->flags & FLAG_BOTTOM_UP) != 0; }
    // Row y of the picture (0 the top row), wherever the flags put it.
    std::uint8_t* pictureRow(std::uint32_t y) const noexcept;
    ImageHandle* release() noexcept;
    void reset() noexcept;

private:
    ImageHandle* handle_ = nullptr;
};

// The host's two callbacks, for modules that want them.
const HostAllocTable& allocTable();
// Number of images this host has handed out and not yet got back.
std::size_t liveImages();

// A loaded module after an accepted version agreement.
class Module {
public:
    // Loads the module at `path`, relative to the current folder unless it
    // is absolute (by its full path: LoadLibraryExA searching only the
    // module's folder and System32 for what it needs, or dlopen of a path
    // with a slash), finds ZRF_GetCapability and agrees on version
    // ZRF_INTERFACE_MAJOR.ZRF_INTERFACE_MINOR. Null, with `error` set, when
    // any of it fails.
    static std::unique_ptr<Module> open(const std::string& path, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const FormatFunctionTable& table() const noexcept { return *table_; }
    const CapabilityRecord& capabilities() const noexcept { return caps_; }
    bool savesKind(std::uint32_t kind) const noexcept {
        return kind < ZRF_CAPABILITY_SLOTS && caps_.slots[kind] != 0;
    }

    std::int32_t fileInfo(const std::string& file, FileInfo& info) const;
    std::int32_t imageInfo(const std::string& file, ImageInfo& info) const;
    // Loads `file` into an image of `layout`; `out` is set on success only.
    std::int32_t load(const std::string& file, const Layout& layout, ProgressCallback progress,
                      ZRF_HostValue userData, Image& out) const;
    std::int32_t save(const std::string& file, const Image& image, ProgressCallback progress,
                      ZRF_HostValue userData) const;
    std::int32_t remove(const std::string& file) const;

private:
    Module() = default;
    void* library_ = nullptr;
    const FormatFunctionTable* table_ = nullptr;
    CapabilityRecord caps_{};
};

}  // namespace zrhost
