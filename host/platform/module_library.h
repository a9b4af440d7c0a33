// SPDX-License-Identifier: MIT
// Loading a module, for zrhost and for the test programs alike (the CMake
// target zr_module_loader, which needs nothing of zrhost's): by its full
// path only, as the README advises, and the folder of the running program
// to find it in. module_library_posix.cpp (dlopen of a path with a slash)
// and module_library_win32.cpp (LoadLibraryExA of the GetFullPathNameA
// path, the DLLs the module needs taken from its own folder and System32).
// A bare name would let the system search for the module (on Windows the
// current folder and the PATH, on Linux the library path), where anyone who
// can write a file may have planted one.
#pragma once

#include <string>

namespace zrhost {

// Loads the module at `path`, relative to the current folder unless it is
// absolute. Null, with `error` set ("cannot load module ..."), on failure.
void* openModuleLibrary(const std::string& path, std::string& error);
// Unloads it; nothing for null.
void closeModuleLibrary(void* library) noexcept;
// The address of an exported name; null when the module lacks it.
void* moduleSymbol(void* library, const char* name);

// The running program's own file; empty when the system does not say.
std::string programPath();

// The folder of the running program; empty when it has none to tell (no
// /proc, say), never the current folder, where anyone may have put a
// module.
inline std::string programFolder() {
    const std::string p = programPath();
    const std::size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace zrhost
