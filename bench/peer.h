// SPDX-License-Identifier: MIT
// The interface of one library a host could use instead of the module:
// load a BMP file into the library's own image type, write that image to a
// BMP file, show its pixels for the check that comes before any timing,
// and say how the rows of what it hands back lie, which the module's load
// it is compared with fills. Apart from the module's header (whose names some of these
// libraries use for types of their own), so that each library's file
// includes this and the library alone.
#pragma once

#include <memory>
#include <string>

#include "layout.h"
#include "pixel_check.h"

namespace zrbench {

// An image in a library's own type (a GdkPixbuf, an SDL_Surface...).
class PeerImage {
public:
    PeerImage() = default;
    virtual ~PeerImage() = default;
    PeerImage(const PeerImage&) = delete;
    PeerImage& operator=(const PeerImage&) = delete;
    // The pixels for the check; may copy them out of the library into
    // memory the image keeps (and never in a timed region).
    virtual bool view(PixelView& out, std::string& error) = 0;
};

class Peer {
public:
    Peer() = default;
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // The library's own load of a file: null, with the library's error
    // text in `error`, when it refuses the file.
    virtual std::unique_ptr<PeerImage> load(const std::string& path, std::string& error) const = 0;
    // The library's own BMP writer; false, with its error text, when it
    // writes nothing.
    virtual bool save(PeerImage& image, const std::string& path, std::string& error) const = 0;
    // How the rows of the library's image of a 24-bit file lie: top-down or
    // bottom-up, RGB or BGR, packed or padded to 4 bytes.
    virtual HostLayout layout() const = 0;
};

// Factories of the peers built in (peer_*.cpp).
const Peer* stbPeer();
const Peer* gdkPixbufPeer();
const Peer* sdlPeer();
const Peer* openCvPeer();
const Peer* magickPeer();

}  // namespace zrbench
