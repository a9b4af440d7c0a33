// SPDX-License-Identifier: MIT
#include "peers.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "stb.h"

namespace zrbench {
namespace {

// The module's image of a file, top-down RGB with the packed stride (the
// layout a host that wants RGB asks for), with the colours its pixels show:
// the palette handed to allocImage for 4- and 8-bit files, the file's own
// two table entries (bytes 54-61) for 1-bit ones, as a host reads them.
class ModuleImage {
public:
    explicit ModuleImage(const BenchShape& s) : shape_(s), image_(s, kTopDownRgb) {}

    std::string load(const FormatFunctionTable& module, const std::string& path) {
        filling = this;
        ImageHandle* got = nullptr;
        const HostAllocTable table{onAlloc, nullptr};
        const bool ok =
            module.readImage(&got, &table, path.c_str(), 0, 0, 0, nullptr, 0) == RESULT_OK &&
            got == image_.handle();
        filling = nullptr;
        if (!ok) return "the module's load failed";
        if (shape_.bits == 1) {
            std::uint8_t table2[8] = {};
            std::FILE* in = std::fopen(path.c_str(), "rb");
            const bool read = in != nullptr && std::fseek(in, 54, SEEK_SET) == 0 &&
                              std::fread(table2, 1, sizeof table2, in) == sizeof table2;
            if (in != nullptr) (void)std::fclose(in);
            if (!read) return "cannot read the colour table of " + path;
            palette_ = paletteFromBgrx(table2, 2);
        }
        return {};
    }

    PixelView view() {
        PixelFormat format = PixelFormat::Rgb24;
        if (shape_.bits == 1) format = PixelFormat::Index1;
        if (shape_.bits == 4) format = PixelFormat::Index4;
        if (shape_.bits == 8) format = PixelFormat::Index8;
        PixelView v = PixelView::topDown(format, shape_.width, shape_.height, image_.pixels(),
                                         image_.handle()->record->stride);
        v.palette = palette_;
        return v;
    }

private:
    static ImageHandle* ZRF_CALL onAlloc(std::uint32_t kind, const void* palette, std::uint32_t,
                                         std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                         ZRF_HostValue, ZRF_HostValue) {
        if (filling == nullptr) return nullptr;
        const std::size_t entries = kind == KIND_GRAY8 || kind == KIND_PALETTE8   ? 256
                                    : kind == KIND_GRAY4 || kind == KIND_PALETTE4 ? 16
                                                                                  : 0;
        filling->palette_ = paletteFromBgrx(static_cast<const std::uint8_t*>(palette), entries);
        return filling->image_.handle();
    }

    static ModuleImage* filling;
    const BenchShape& shape_;
    HostImage image_;
    std::vector<Rgb> palette_;
};

ModuleImage* ModuleImage::filling = nullptr;

std::map<std::string, std::string>& answers() {
    static std::map<std::string, std::string> all;
    return all;
}

// A check's answer, run the first time its key is asked for and kept.
template <typename Check>
std::string answerOnce(const std::string& key, Check&& check) {
    const auto found = answers().find(key);
    if (found != answers().end()) return found->second;
    return answers()[key] = check();
}

std::string runLoadCheck(const FormatFunctionTable& module, const PeerEntry& peer,
                         const BenchShape& s, const std::string& path) {
    if (peer.peer == nullptr) return "not built";
    ModuleImage reference(s);
    if (std::string failed = reference.load(module, path); !failed.empty()) return failed;
    std::string error;
    std::unique_ptr<PeerImage> image = peer.peer->load(path, error);
    if (image == nullptr) return "refuses: " + error;
    PixelView view;
    if (!image->view(view, error)) return "refuses: " + error;
    return firstDifference(reference.view(), view);
}

std::string runSaveCheck(const FormatFunctionTable& module, const PeerEntry& peer,
                         const BenchShape& s, const std::string& path, const std::string& out) {
    if (std::string loaded = checkPeerLoad(module, peer, s, path); !loaded.empty()) {
        return loaded.rfind("refuses", 0) == 0 || loaded == "not built" ? loaded
                                                                        : "its load: " + loaded;
    }
    std::string error;
    std::unique_ptr<PeerImage> image = peer.peer->load(path, error);
    if (image == nullptr) return "refuses: " + error;
    (void)std::remove(out.c_str());
    if (!peer.peer->save(*image, out, error)) return "cannot write BMP: " + error;
    image.reset();
    if (std::string other = otherBmp(s, out); !other.empty()) return other;
    // What the library wrote, read back by an independent decoder (the
    // module reads 40-byte info headers only, and some libraries write
    // longer ones).
    int w = 0, h = 0, n = 0;
    stbi_uc* rgb = stbi_load(out.c_str(), &w, &h, &n, 3);
    if (rgb == nullptr)
        return std::string("writes a BMP stb_image cannot read: ") + stbi_failure_reason();
    ModuleImage reference(s);
    std::string result = reference.load(module, path);
    if (result.empty()) {
        const PixelView written =
            PixelView::topDown(PixelFormat::Rgb24, static_cast<std::uint32_t>(w),
                               static_cast<std::uint32_t>(h), rgb, 3 * static_cast<std::size_t>(w));
        result = firstDifference(reference.view(), written);
        if (!result.empty()) result = "writes " + result;
    }
    stbi_image_free(rgb);
    return result;
}

}  // namespace

const std::vector<PeerEntry>& peerEntries() {
    static const std::vector<PeerEntry> all{
        {"stb", "stb_image", stbPeer()},
        {"gdkpixbuf", "gdk-pixbuf", gdkPixbufPeer()},
        {"sdl", "SDL2", sdlPeer()},
        {"opencv", "OpenCV", openCvPeer()},
        {"magick", "MagickCore", magickPeer()},
    };
    return all;
}

const PeerEntry* findPeer(const std::string& name) {
    const std::vector<PeerEntry>& all = peerEntries();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const PeerEntry& p) { return name == p.name; });
    return found == all.end() ? nullptr : &*found;
}

std::string checkPeerLoad(const FormatFunctionTable& module, const PeerEntry& peer,
                          const BenchShape& s, const std::string& path) {
    return answerOnce(std::string(peer.name) + "/load/" + path,
                      [&] { return runLoadCheck(module, peer, s, path); });
}

std::string checkPeerSave(const FormatFunctionTable& module, const PeerEntry& peer,
                          const BenchShape& s, const std::string& path, const std::string& out) {
    return answerOnce(std::string(peer.name) + "/save/" + path,
                      [&] { return runSaveCheck(module, peer, s, path, out); });
}

BmpKind bmpKind(const std::string& path) {
    std::uint8_t header[34] = {};
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return {};
    const bool read = std::fread(header, 1, sizeof header, in) == sizeof header;
    (void)std::fclose(in);
    if (!read || header[0] != 'B' || header[1] != 'M') return {};
    BmpKind kind;
    kind.bits = header[28] | static_cast<unsigned>(header[29]) << 8;
    kind.compression = header[30] | static_cast<unsigned>(header[31]) << 8 |
                       static_cast<unsigned>(header[32]) << 16 |
                       static_cast<unsigned>(header[33]) << 24;
    return kind;
}

std::string otherBmp(const BenchShape& s, const std::string& path) {
    const BmpKind kind = bmpKind(path);
    if (kind.bits == 0) return "writes no BMP";
    if (kind.bits != s.bits) {
        return "writes " + std::to_string(kind.bits) + "-bit BMP, not " + std::to_string(s.bits) +
               "-bit";
    }
    if (kind.compression != 0) {
        return "writes a compressed BMP (compression " + std::to_string(kind.compression) + ")";
    }
    return {};
}

#ifndef ZR_PEER_GDKPIXBUF
const Peer* gdkPixbufPeer() { return nullptr; }
#endif
#ifndef ZR_PEER_SDL
const Peer* sdlPeer() { return nullptr; }
#endif
#ifndef ZR_PEER_OPENCV
const Peer* openCvPeer() { return nullptr; }
#endif
#ifndef ZR_PEER_MAGICK
const Peer* magickPeer() { return nullptr; }
#endif

}  // namespace zrbench
