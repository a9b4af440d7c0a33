// SPDX-License-Identifier: MIT
#include <csignal>

#include <windows.h>

#include "signals.h"
#include "temporary_files.h"

namespace zrhost {
namespace {

volatile std::sig_atomic_t interruptFlag = 0;

// Windows calls this on a thread of its own. The first Ctrl-C or Ctrl-Break only sets the flag; a
// second, or any other event such as closing the console, removes the pending files.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interruptFlag == 0) {
        interruptFlag = 1;
        return TRUE;
    }
    removePending();
    return FALSE;  // the default handler ends the program
}

}  // namespace

void catchSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() { return interruptFlag != 0; }

}  // namespace zrhost
