// SPDX-License-Identifier: MIT
// The signals (the console events on Windows) of a run that writes:
// signals_posix.cpp and signals_win32.cpp.
#pragma once

namespace zrhost {

// Sets them up: the first SIGINT asks the running operation to stop (see
// interrupted()); SIGTERM, SIGHUP, SIGQUIT or a second SIGINT removes the
// temporary files being written and ends the program as that signal does.
// A signal ignored when the program started stays ignored (nohup, a
// background job). SIGPIPE and SIGXFSZ are ignored, so that a write to a
// pipe with no reader or past the file-size limit fails, is reported and
// cleaned up.
void catchSignals();
bool interrupted();

}  // namespace zrhost
