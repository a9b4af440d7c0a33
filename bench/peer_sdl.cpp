// SPDX-License-Identifier: MIT
// SDL2 (Debian's libsdl2-dev): SDL_LoadBMP and SDL_SaveBMP.
#include <SDL.h>

#include "peer.h"

namespace zrbench {
namespace {

class SurfaceImage final : public PeerImage {
public:
    explicit SurfaceImage(SDL_Surface* surface) : surface_(surface) {}
    ~SurfaceImage() override {
        SDL_FreeSurface(converted_);
        SDL_FreeSurface(surface_);
    }
    SurfaceImage(const SurfaceImage&) = delete;
    SurfaceImage& operator=(const SurfaceImage&) = delete;

    SDL_Surface* surface() const { return surface_; }

    bool view(PixelView& out, std::string& error) override {
        const SDL_Surface* s = surface_;
        PixelFormat format = PixelFormat::Rgb24;
        switch (s->format->format) {
            case SDL_PIXELFORMAT_INDEX1MSB:
                format = PixelFormat::Index1;
                break;
            case SDL_PIXELFORMAT_INDEX4MSB:
                format = PixelFormat::Index4;
                break;
            case SDL_PIXELFORMAT_INDEX8:
                format = PixelFormat::Index8;
                break;
            case SDL_PIXELFORMAT_RGB24:
                format = PixelFormat::Rgb24;
                break;
            case SDL_PIXELFORMAT_BGR24:
                format = PixelFormat::Bgr24;
                break;
            default:
                // Any other layout is brought to bytes R, G, B by SDL itself.
                if (converted_ == nullptr) {
                    converted_ = SDL_ConvertSurfaceFormat(surface_, SDL_PIXELFORMAT_RGB24, 0);
                }
                if (converted_ == nullptr) {
                    error = SDL_GetError();
                    return false;
                }
                s = converted_;
                break;
        }
        out = PixelView::topDown(
            format, static_cast<std::uint32_t>(s->w), static_cast<std::uint32_t>(s->h),
            static_cast<const std::uint8_t*>(s->pixels), static_cast<std::size_t>(s->pitch));
        if (const SDL_Palette* palette = s->format->palette; palette != nullptr) {
            out.palette.resize(static_cast<std::size_t>(palette->ncolors));
            for (std::size_t i = 0; i < out.palette.size(); ++i) {
                out.palette[i] = {palette->colors[i].r, palette->colors[i].g, palette->colors[i].b};
            }
        }
        return true;
    }

private:
    SDL_Surface* surface_;
    SDL_Surface* converted_ = nullptr;
};

class SdlPeer final : public Peer {
public:
    std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const override {
        SDL_Surface* surface = SDL_LoadBMP(path.c_str());
        if (surface == nullptr) {
            error = SDL_GetError();
            return nullptr;
        }
        return std::make_unique<SurfaceImage>(surface);
    }

    bool save(PeerImage& image, const std::string& path, std::string& error) const override {
        if (SDL_SaveBMP(static_cast<SurfaceImage&>(image).surface(), path.c_str()) != 0) {
            error = SDL_GetError();
            return false;
        }
        return true;
    }

    // The file's BGR bytes, rows top-down, each padded to 4 bytes (the
    // surface's pitch).
    HostLayout layout() const override { return {false, true, true}; }
};

}  // namespace

const Peer* sdlPeer() {
    static const SdlPeer peer;
    return &peer;
}

}  // namespace zrbench
