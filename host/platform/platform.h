// SPDX-License-Identifier: MIT
// host/platform/: the host's bottom layer, where POSIX and Windows differ,
// as src/platform/ is for the module. One header per concern and one whole
// source per system for each, which CMake picks (NAME_posix.cpp,
// NAME_win32.cpp); no preprocessor branch on the system anywhere else in
// host/. What the two systems' sources share is in temporary_files.cpp.
// May use the C++ library, the system's own API and nothing of the host
// above it. The module loader (module_library.h) is a library of its own,
// zr_module_loader, which the test programs use too.
#pragma once

#include "input_files.h"      // opening inputs, the length of an open file
#include "module_library.h"   // loading a module, the program's own folder
#include "output_target.h"    // how an output is written, replaced or removed
#include "signals.h"          // signals and console events of a run that writes
#include "system_reason.h"    // the text of an errno value
#include "temporary_files.h"  // temporary names, the files a signal removes
#include "terminal.h"         // the console
