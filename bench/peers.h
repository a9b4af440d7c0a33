// SPDX-License-Identifier: MIT
// The libraries a host could use instead of the module (peer.h), and the
// checks that come before any of their cases is timed. Only the libraries
// found at configure time are built in (ZR_PEER_* definitions); the others
// are listed as not built.
#pragma once

#include <string>
#include <vector>

#include "bench_common.h"
#include "peer.h"

namespace zrbench {

struct PeerEntry {
    const char* name;   // prefix of the case names: gdkpixbuf_load, sdl_save...
    const char* label;  // as the tables name it
    const Peer* peer;   // null when the library was not found at configure time
};

// Every peer the benchmark knows, built or not, in the tables' order.
const std::vector<PeerEntry>& peerEntries();
const PeerEntry* findPeer(const std::string& name);

// The checks before timing, each an empty string when the case may be
// timed, else the reason it is not (as the tables show it):
//   load: the library loads `path` and its pixels are the module's
//         ("refuses: ...", "pixels differ at X,Y", ...);
//   save: the library's image of `path`, written by the library, is an
//         uncompressed BMP of the shape's bit count whose pixels are the
//         module's ("writes 24-bit BMP, not 1-bit", ...). `out` is left
//         holding that file.
// Each check runs once per process and case; later calls return its answer.
std::string checkPeerLoad(const FormatFunctionTable& module, const PeerEntry& peer,
                          const BenchShape& s, const std::string& path);
std::string checkPeerSave(const FormatFunctionTable& module, const PeerEntry& peer,
                          const BenchShape& s, const std::string& path, const std::string& out);

// What a written file is, from its headers: the bit count (0 when the
// file is no BMP) and the compression (0: none, 1 and 2: run lengths).
struct BmpKind {
    unsigned bits = 0;
    unsigned compression = 0;
};
BmpKind bmpKind(const std::string& path);

// Why a file written for the shape is not the same work as the module's
// save (a BMP of the shape's bit count, uncompressed); empty when it is.
std::string otherBmp(const BenchShape& s, const std::string& path);

}  // namespace zrbench
