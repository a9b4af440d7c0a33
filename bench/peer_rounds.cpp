// SPDX-License-Identifier: MIT
#include "peer_rounds.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "peers.h"

namespace zrbench {
namespace {

// The module's image of the shape's file in the library's layout.
void loadModuleImage(const Harness& h, HostImage& image, const std::string& path) {
    if (!loadOnce(*h.module, image, path)) {
        (void)std::fprintf(stderr, "zr_bench: the module's load of %s failed\n", path.c_str());
        std::exit(1);
    }
}

void loadRounds(const Harness& h, const PeerEntry& entry, const BenchShape& s, Report& report) {
    const std::string name = entry.name;
    if (!h.wanted(s.name, name + "_loads")) return;
    const Peer& peer = *entry.peer;
    const std::string path = ensureFile(h.dir, s);
    if (const std::string why = checkPeerLoad(*h.module, entry, s, path); !why.empty()) {
        return report.untimed(s.name, name + "_load", why);
    }
    HostImage image(s, peer.layout());
    const std::vector<Step> steps{
        {name + "_load",
         [&] {
             std::string error;
             return peer.load(path, error) != nullptr;
         },
         {}},
        {name + "_module_load", [&] { return loadOnce(*h.module, image, path); }, {}},
    };
    report.rounds(s.name, name + "_loads", describe(peer.layout()), steps, h.libraryPlan,
                  Report::OnFailure::LeaveOut);
}

void saveRounds(const Harness& h, const PeerEntry& entry, const BenchShape& s, Report& report) {
    const std::string name = entry.name;
    if (!h.wanted(s.name, name + "_saves")) return;
    const Peer& peer = *entry.peer;
    const std::string path = ensureFile(h.dir, s);
    const std::string out = inDir(h.dir, name + "_" + s.name + ".bmp");
    const std::string moduleOut = inDir(h.dir, name + "_module_" + s.name + ".bmp");
    const auto removeOut = [&out] { (void)std::remove(out.c_str()); };
    const auto removeModuleOut = [&moduleOut] { (void)std::remove(moduleOut.c_str()); };
    if (const std::string why = checkPeerSave(*h.module, entry, s, path, out); !why.empty()) {
        removeOut();
        return report.untimed(s.name, name + "_save", why);
    }
    std::string error;
    const std::unique_ptr<PeerImage> theirs = peer.load(path, error);
    HostImage image(s, peer.layout());
    loadModuleImage(h, image, path);
    const std::vector<Step> steps{
        {name + "_save",
         [&] {
             std::string failure;
             return theirs != nullptr && peer.save(*theirs, out, failure);
         },
         removeOut},
        {name + "_module_save", [&] { return saveOnce(*h.module, image, moduleOut); }, removeModuleOut},
    };
    report.rounds(s.name, name + "_saves", describe(peer.layout()), steps, h.libraryPlan,
                  Report::OnFailure::LeaveOut);
    removeOut();
    removeModuleOut();
}

}  // namespace

void listLibraries(Report& report) {
    for (const PeerEntry& entry : peerEntries()) {
        report.library(entry.name, entry.label, entry.peer != nullptr,
                       entry.peer != nullptr ? describe(entry.peer->layout()) : "");
    }
}

void libraryRounds(const Harness& h, const BenchShape& s, Report& report) {
    for (const PeerEntry& entry : peerEntries()) {
        if (entry.peer == nullptr) continue;
        loadRounds(h, entry, s, report);
        saveRounds(h, entry, s, report);
    }
}

}  // namespace zrbench
