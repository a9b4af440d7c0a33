// SPDX-License-Identifier: MIT
#include "temporary_files.h"

#include <csignal>
#include <cstring>

namespace zrhost {
namespace {

// The temporary files that a terminating signal removes: the output's and a
// scratch file's. Written only outside the handlers; each slot's flag is set
// after its name and cleared before it changes.
constexpr std::size_t kSlotBytes = 4096;
struct Pending {
    char name[kSlotBytes];
    int folder;
    volatile std::sig_atomic_t set;
};
Pending pending[2];

constexpr std::size_t kTempTailBytes = sizeof kTempTail - 1;

}  // namespace

int remember(const std::string& name, int folder) {
    for (int i = 0; i < 2; ++i) {
        if (pending[i].set == 0 && name.size() < kSlotBytes) {
            std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
            pending[i].folder = folder;
            pending[i].set = 1;
            return i;
        }
    }
    return -1;
}

void forget(const std::string& name, int folder) {
    for (Pending& p : pending) {
        if (p.set != 0 && p.folder == folder && name == p.name) p.set = 0;
    }
}

void removePending() noexcept {
    for (Pending& p : pending) {
        if (p.set != 0) removeTemporaryFile(p.folder, p.name);
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryStem(const std::string& name, std::size_t nameMax) {
    const std::size_t room = nameMax > 1 + kTempTailBytes ? nameMax - 1 - kTempTailBytes : 1;
    if (name.size() <= room) return name;
    std::size_t cut = room;
    // Back up over UTF-8 continuation bytes to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
    return name.substr(0, cut > 0 ? cut : room);
}

}  // namespace zrhost
