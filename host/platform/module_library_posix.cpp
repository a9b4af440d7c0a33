// SPDX-License-Identifier: MIT
#include "module_library.h"

#include <cstddef>

#include <dlfcn.h>
#include <unistd.h>

namespace zrhost {

void* openModuleLibrary(const std::string& path, std::string& error) {
    // dlopen searches the library path for a name without a slash.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = "cannot load module " + named + (why != nullptr ? std::string(": ") + why : "");
    }
    return library;
}

void closeModuleLibrary(void* library) noexcept {
    if (library != nullptr) dlclose(library);
}

void* moduleSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string programPath() {
    std::string p;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) p.assign(buffer, static_cast<std::size_t>(n));
    return p;
}

}  // namespace zrhost
