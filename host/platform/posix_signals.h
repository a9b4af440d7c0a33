// SPDX-License-Identifier: MIT
// The terminating signals of a POSIX run, for the POSIX sources of this
// folder alone (signals_posix.cpp, output_posix.cpp).
#pragma once

#include <csignal>

#include <signal.h>

namespace zrhost {

// The signals that end a run (and remove its temporary files first).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the terminating signals while a temporary file is created and
// entered among the pending ones, so that no signal finds a file its handler
// does not know of, and while a target is overwritten in place, so that none
// leaves it half written; one that came in the meantime arrives at the end.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_{};
};

}  // namespace zrhost
