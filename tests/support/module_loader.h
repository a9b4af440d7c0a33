// SPDX-License-Identifier: MIT
// Loads the built module the way a host does: by its full path, through the
// loader zrhost uses (host/platform/module_library.h), then each entry point
// by its exported name.
#pragma once

#include <string>

#include "format_plugin.h"

namespace zrtest {

struct LoadedModule {
    void* library = nullptr;
    ZRF_GetCapabilityFn getCapability = nullptr;
    ZRF_GetFileInfoFn getFileInfo = nullptr;
    ZRF_GetImageInfoFn getImageInfo = nullptr;
    ZRF_ReadImageFn readImage = nullptr;
    ZRF_SaveImageFn saveImage = nullptr;
    ZRF_DeleteImageFn deleteImage = nullptr;

    // Looks up any exported name; null when the module does not export it.
    void* symbol(const char* name) const;
};

// The path of the module under test: $ZR_MODULE when set, else the module
// built beside the tests.
std::string modulePath();

// The module, loaded once per process; aborts the test program when it
// cannot be loaded or lacks an entry point.
const LoadedModule& module();

// The module's table after an accepted ZRF_GetCapability(1, 0), so that
// saves are possible.
const FormatFunctionTable& agreedTable();

}  // namespace zrtest
