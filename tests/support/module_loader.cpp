// SPDX-License-Identifier: MIT
#include "module_loader.h"

#include <cstdio>
#include <cstdlib>

#include "module_library.h"

namespace zrtest {
namespace {

// Loads the module and resolves its six entry points into a LoadedModule, which module() builds on
// first use and then shares. A library that does not open or a name that is not found prints a
// message and aborts, so callers need no null checks on the slots. agreedTable repeats the version
// request on each call.
template <typename Fn>
void bind(void* library, Fn& slot, const char* name) {
    void* address = zrhost::moduleSymbol(library, name);
    if (address == nullptr) {
        (void)std::fprintf(stderr, "module lacks %s\n", name);
        std::abort();
    }
    // The cast takes its type from the slot and nothing checks it, so name and slot must be paired
    // correctly in load().
    slot = reinterpret_cast<Fn>(address);
}

LoadedModule load() {
    LoadedModule m;
    std::string path = modulePath();
    std::string error;
    m.library = zrhost::openModuleLibrary(path, error);
    if (m.library == nullptr) {
        (void)std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    bind(m.library, m.getCapability, "ZRF_GetCapability");
    bind(m.library, m.getFileInfo, "ZRF_GetFileInfo");
    bind(m.library, m.getImageInfo, "ZRF_GetImageInfo");
    bind(m.library, m.readImage, "ZRF_ReadImage");
    bind(m.library, m.saveImage, "ZRF_SaveImage");
    bind(m.library, m.deleteImage, "ZRF_DeleteImage");
    return m;
}

}  // namespace

void* LoadedModule::symbol(const char* name) const { return zrhost::moduleSymbol(library, name); }

std::string modulePath() {
    // An empty ZR_MODULE counts as unset.
    if (const char* fromEnv = std::getenv("ZR_MODULE"); fromEnv != nullptr && *fromEnv != '\0') {
        return fromEnv;
    }
#ifdef _WIN32
    return zrhost::programFolder() + "\\ZR_BMP.fmt";  // beside the test program
#else
    return ZR_MODULE_PATH;
#endif
}

const LoadedModule& module() {
    // Initialisation of a local static is thread-safe, so simultaneous first callers still load
    // once.
    static const LoadedModule loaded = load();
    return loaded;
}

const FormatFunctionTable& agreedTable() {
    CapabilityRecord caps{};
    const FormatFunctionTable* table = module().getCapability(1, 0, &caps);
    if (table == nullptr) {
        (void)std::fprintf(stderr, "module refused version 1.0\n");
        std::abort();
    }
    return *table;
}

}  // namespace zrtest
