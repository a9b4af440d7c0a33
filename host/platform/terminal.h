// SPDX-License-Identifier: MIT
// The console zrhost reports on: terminal_posix.cpp, terminal_win32.cpp.
#pragma once

namespace zrhost {

// Whether stderr is a terminal.
bool stderrIsTerminal();

// On Windows, sets the console's output code page to UTF-8, the code page
// zrhost's manifest (zrhost.rc) gives the process, so that the names it
// prints show as they were given; nothing elsewhere, where they are bytes.
void useUtf8Console();

}  // namespace zrhost
