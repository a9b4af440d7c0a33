// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <cstdio>
#include <cstdlib>

#include <io.h>
#include <windows.h>

namespace zrhost {
namespace {
UINT consoleCodePageBefore = 0;
void restoreConsoleCodePage() { (void)SetConsoleOutputCP(consoleCodePageBefore); }
}  // namespace

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void useUtf8Console() {
    // The console is shared with the shell that started zrhost: it gets its
    // own code page back when zrhost exits. Without a console (output to a
    // file or a pipe, which take the bytes as they are) there is nothing to
    // set.
    consoleCodePageBefore = GetConsoleOutputCP();
    if (consoleCodePageBefore != 0 && consoleCodePageBefore != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        (void)std::atexit(restoreConsoleCodePage);
    }
}

}  // namespace zrhost
