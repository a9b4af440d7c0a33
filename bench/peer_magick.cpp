// SPDX-License-Identifier: MIT
// ImageMagick's MagickCore (Debian's libmagickcore-6.q16-dev): ReadImage and
// WriteImage to a .bmp name, under the system's policy (its size limits
// included, as every program that links the library gets them). The pixels
// for the check come out through ExportImagePixels, outside any timing.
// Saves ask for no compression: by default the library writes 8-bit files
// with run lengths, which is other work than the module's plain rows.
#include <magick/MagickCore.h>

#include "peer.h"

namespace zrbench {
namespace {

// The library's start and end, once a process.
struct Runtime {
    Runtime() { MagickCoreGenesis("zr_bench", MagickFalse); }
    ~Runtime() { MagickCoreTerminus(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

void startLibrary() { static const Runtime runtime; }

std::string reasonOf(const ExceptionInfo* e, const char* otherwise) {
    std::string text = e != nullptr && e->reason != nullptr ? e->reason : otherwise;
    if (e != nullptr && e->description != nullptr) text += std::string(" (") + e->description + ")";
    return text;
}

class MagickImage final : public PeerImage {
public:
    explicit MagickImage(Image* image) : image_(image) {}
    ~MagickImage() override { DestroyImage(image_); }
    MagickImage(const MagickImage&) = delete;
    MagickImage& operator=(const MagickImage&) = delete;

    Image* image() const { return image_; }

    bool view(PixelView& out, std::string& error) override {
        const auto width = static_cast<std::uint32_t>(image_->columns);
        const auto height = static_cast<std::uint32_t>(image_->rows);
        rgb_.resize(3 * static_cast<std::size_t>(width) * height);
        ExceptionInfo* e = AcquireExceptionInfo();
        const bool ok = ExportImagePixels(image_, 0, 0, image_->columns, image_->rows, "RGB",
                                          CharPixel, rgb_.data(), e) != MagickFalse;
        if (!ok) error = reasonOf(e, "ExportImagePixels failed");
        DestroyExceptionInfo(e);
        out = PixelView::topDown(PixelFormat::Rgb24, width, height, rgb_.data(),
                                 3 * static_cast<std::size_t>(width));
        return ok;
    }

private:
    Image* image_;
    std::vector<std::uint8_t> rgb_;
};

class MagickPeer final : public Peer {
public:
    std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const override {
        startLibrary();
        ImageInfo* info = AcquireImageInfo();
        (void)CopyMagickString(info->filename, path.c_str(), MaxTextExtent);
        ExceptionInfo* e = AcquireExceptionInfo();
        Image* image = ReadImage(info, e);
        if (image == nullptr) error = reasonOf(e, "no image");
        DestroyExceptionInfo(e);
        DestroyImageInfo(info);
        return image == nullptr ? nullptr : std::make_unique<MagickImage>(image);
    }

    bool save(PeerImage& peerImage, const std::string& path, std::string& error) const override {
        startLibrary();
        Image* image = static_cast<MagickImage&>(peerImage).image();
        (void)CopyMagickString(image->filename, path.c_str(), MaxTextExtent);
        ImageInfo* info = AcquireImageInfo();
        info->compression = NoCompression;
        const bool ok = WriteImage(info, image) != MagickFalse;
        if (!ok) error = reasonOf(&image->exception, "no file");
        DestroyImageInfo(info);
        return ok;
    }

    // Its own pixel cache, rows top-down, RGB; the nearest of the module's
    // layouts is top-down RGB, packed.
    HostLayout layout() const override { return {false, false, false}; }
};

}  // namespace

const Peer* magickPeer() {
    static const MagickPeer peer;
    return &peer;
}

}  // namespace zrbench
