// SPDX-License-Identifier: MIT
#include "module_library.h"

#include <windows.h>

namespace zrhost {

void* openModuleLibrary(const std::string& path, std::string& error) {
    // An absolute path, which LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires; the
    // DLLs the module needs then come from its own folder and System32 only.
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) {
        error = "cannot load module " + path + ": no full path for it";
        return nullptr;
    }
    HMODULE library =
        LoadLibraryExA(full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        error = "cannot load module " + std::string(full) + " (Windows error " +
                std::to_string(static_cast<unsigned long>(GetLastError())) + ")";
    }
    return reinterpret_cast<void*>(library);
}

void closeModuleLibrary(void* library) noexcept {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void* moduleSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string programPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n < MAX_PATH ? n : 0);
}

}  // namespace zrhost
