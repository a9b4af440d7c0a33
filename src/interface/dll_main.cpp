// SPDX-License-Identifier: MIT
// Loading and unloading the module does no work: attach and detach report
// success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
