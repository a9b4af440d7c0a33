// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <unistd.h>

namespace zrhost {

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// Names are bytes here, shown as they are.
void useUtf8Console() {}

}  // namespace zrhost
