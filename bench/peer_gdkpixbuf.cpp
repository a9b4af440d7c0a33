// SPDX-License-Identifier: MIT
// gdk-pixbuf (Debian's libgdk-pixbuf-2.0-dev): gdk_pixbuf_new_from_file and
// gdk_pixbuf_save(..., "bmp", ...), through the library's BMP module.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "peer.h"

namespace zrbench {
namespace {

std::string takeMessage(GError* error, const char* otherwise) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : otherwise;
    g_clear_error(&error);
    return text;
}

class PixbufImage final : public PeerImage {
public:
    explicit PixbufImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
    ~PixbufImage() override { g_object_unref(pixbuf_); }
    PixbufImage(const PixbufImage&) = delete;
    PixbufImage& operator=(const PixbufImage&) = delete;

    GdkPixbuf* pixbuf() const { return pixbuf_; }

    bool view(PixelView& out, std::string& error) override {
        const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
        if (gdk_pixbuf_get_colorspace(pixbuf_) != GDK_COLORSPACE_RGB ||
            gdk_pixbuf_get_bits_per_sample(pixbuf_) != 8 || (channels != 3 && channels != 4)) {
            error = "a pixbuf of " + std::to_string(channels) + " channels of " +
                    std::to_string(gdk_pixbuf_get_bits_per_sample(pixbuf_)) + " bits";
            return false;
        }
        out = PixelView::topDown(channels == 3 ? PixelFormat::Rgb24 : PixelFormat::Rgba32,
                                 static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf_)),
                                 static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf_)),
                                 gdk_pixbuf_read_pixels(pixbuf_),
                                 static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_)));
        return true;
    }

private:
    GdkPixbuf* pixbuf_;
};

class GdkPixbufPeer final : public Peer {
public:
    std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const override {
        GError* failure = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &failure);
        if (pixbuf == nullptr) {
            error = takeMessage(failure, "no image");
            return nullptr;
        }
        g_clear_error(&failure);
        return std::make_unique<PixbufImage>(pixbuf);
    }

    bool save(PeerImage& image, const std::string& path, std::string& error) const override {
        GError* failure = nullptr;
        if (gdk_pixbuf_save(static_cast<PixbufImage&>(image).pixbuf(), path.c_str(), "bmp",
                            &failure, nullptr) == FALSE) {
            error = takeMessage(failure, "no file");
            return false;
        }
        g_clear_error(&failure);
        return true;
    }

    // RGB rows top-down, each padded to 4 bytes (the pixbuf's row stride).
    HostLayout layout() const override { return {false, false, true}; }
};

}  // namespace

const Peer* gdkPixbufPeer() {
    static const GdkPixbufPeer peer;
    return &peer;
}

}  // namespace zrbench
