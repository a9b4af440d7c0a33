#include "console.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zrhost {
namespace {

volatile std::sig_atomic_t interruptFlag = 0;

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interruptFlag != 0) return FALSE;  // the second one ends the program
    interruptFlag = 1;
    return TRUE;
}
#else
void onInterrupt(int) { interruptFlag = 1; }
#endif

struct Progress {
    ProgressPlan plan;
    bool stopped = false;
    int drawn = -1;  // the percentage on screen, -1 for none
};
Progress current;

void draw(std::uint32_t totalRows, std::uint32_t row) {
    const int percent = totalRows == 0 ? 100 : static_cast<int>(std::uint64_t{row} * 100 / totalRows);
    if (percent == current.drawn) return;
    current.drawn = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
    bar[kWidth] = '\0';
    (void)std::fprintf(stderr, "\r%s [%s] %3d%%", current.plan.label.c_str(), bar, percent);
    (void)std::fflush(stderr);
}

std::int32_t ZRF_CALL onProgress(std::uint32_t totalRows, std::uint32_t row, std::uint32_t) {
    if (interruptFlag != 0 || (current.plan.cancelAtRow != 0 && row == current.plan.cancelAtRow)) {
        current.stopped = true;
        return 0;
    }
    if (current.plan.bar && totalRows >= kProgressBarMinRows) draw(totalRows, row);
    return 1;
}

}  // namespace

void catchInterrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool interrupted() { return interruptFlag != 0; }

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void startProgress(const ProgressPlan& plan) {
    current.plan = plan;
    current.stopped = false;
    current.drawn = -1;
}

bool finishProgress() {
    if (current.drawn >= 0) {
        (void)std::fprintf(stderr, "\r%*s\r", static_cast<int>(current.plan.label.size()) + 48, "");
        (void)std::fflush(stderr);
    }
    current.drawn = -1;
    return current.stopped || interruptFlag != 0;
}

ProgressCallback progressCallback() { return onProgress; }

}  // namespace zrhost
