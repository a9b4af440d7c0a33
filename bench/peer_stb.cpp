// SPDX-License-Identifier: MIT
// stb_image and stb_image_write (Debian's libstb-dev): stbi_load and
// stbi_write_bmp, which writes 24-bit files (32-bit with alpha) whatever
// the file it was loaded from.
#include <cstdint>

#include "peer.h"
#include "stb.h"

namespace zrbench {
namespace {

class StbImage final : public PeerImage {
public:
    StbImage(stbi_uc* pixels, int width, int height, int channels)
        : pixels_(pixels), width_(width), height_(height), channels_(channels) {}
    ~StbImage() override { stbi_image_free(pixels_); }
    StbImage(const StbImage&) = delete;
    StbImage& operator=(const StbImage&) = delete;

    bool view(PixelView& out, std::string& error) override {
        if (channels_ != 3 && channels_ != 4) {
            error = "an image of " + std::to_string(channels_) + " channels";
            return false;
        }
        out = PixelView::topDown(channels_ == 3 ? PixelFormat::Rgb24 : PixelFormat::Rgba32,
                                 static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_),
                                 pixels_, static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_));
        return true;
    }

    bool write(const std::string& path) const {
        return stbi_write_bmp(path.c_str(), width_, height_, channels_, pixels_) != 0;
    }

private:
    stbi_uc* pixels_;
    int width_;
    int height_;
    int channels_;
};

class StbPeer final : public Peer {
public:
    std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const override {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
        if (pixels == nullptr) {
            error = stbi_failure_reason();
            return nullptr;
        }
        return std::make_unique<StbImage>(pixels, width, height, channels);
    }

    bool save(PeerImage& image, const std::string& path, std::string& error) const override {
        if (static_cast<StbImage&>(image).write(path)) return true;
        error = "stbi_write_bmp failed";
        return false;
    }

    // RGB rows top-down, packed.
    HostLayout layout() const override { return {false, false, false}; }
};

}  // namespace

const Peer* stbPeer() {
    static const StbPeer peer;
    return &peer;
}

}  // namespace zrbench
