// SPDX-License-Identifier: MIT
#include <csignal>

#include <signal.h>

#include "posix_signals.h"
#include "signals.h"
#include "temporary_files.h"

namespace zrhost {
namespace {

volatile std::sig_atomic_t interruptFlag = 0;

void onSignal(int signal) {
    if (signal == SIGINT && interruptFlag == 0) {
        interruptFlag = 1;
        return;
    }
    removePending();
    (void)std::signal(signal, SIG_DFL);
    (void)raise(signal);
}

}  // namespace

HeldSignals::HeldSignals() {
    sigset_t held;
    (void)sigemptyset(&held);
    for (int signal : kEndingSignals) (void)sigaddset(&held, signal);
    (void)sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() { (void)sigprocmask(SIG_SETMASK, &before_, nullptr); }

void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // a write under way goes on after the first Ctrl-C
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) {
        struct sigaction before {};
        // Ignored by whoever started the program (nohup, a background job):
        // it stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    // A write to a pipe with no reader, or past the file-size limit, fails
    // with EPIPE or EFBIG instead of ending the program: it is reported and
    // its temporary file removed.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupted() { return interruptFlag != 0; }

}  // namespace zrhost
