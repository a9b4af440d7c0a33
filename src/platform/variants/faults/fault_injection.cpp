// SPDX-License-Identifier: MIT
#include "fault_injection.h"

#include <array>

namespace zr::platform::faults {
namespace {

constexpr auto kOps = static_cast<unsigned>(Op::Count);
constexpr auto kPauses = static_cast<unsigned>(Pause::Count);

struct PauseHook {
    PauseAction action = nullptr;
    void* context = nullptr;
};

struct State {
    std::array<std::uint64_t, kOps> calls{};
    std::array<std::uint64_t, kOps> failAt{};
    std::int64_t openFiles = 0;
    std::int64_t rowBuffers = 0;
    std::array<PauseHook, kPauses> pauses{};
};

thread_local State state;

}  // namespace

void failNth(Op op, std::uint64_t nth) noexcept {
    auto i = static_cast<unsigned>(op);
    state.failAt[i] = nth == 0 ? 0 : state.calls[i] + nth;
}

void reset() noexcept { state = State{}; }

std::uint64_t calls(Op op) noexcept { return state.calls[static_cast<unsigned>(op)]; }

std::int64_t openFiles() noexcept { return state.openFiles; }
std::int64_t liveRowBuffers() noexcept { return state.rowBuffers; }

bool shouldFail(Op op) noexcept {
    auto i = static_cast<unsigned>(op);
    ++state.calls[i];
    return state.failAt[i] != 0 && state.calls[i] == state.failAt[i];
}

void onPause(Pause point, PauseAction action, void* context) noexcept {
    state.pauses[static_cast<unsigned>(point)] = PauseHook{action, context};
}

void pauseAt(Pause point) noexcept {
    const PauseHook hook = state.pauses[static_cast<unsigned>(point)];
    if (hook.action != nullptr) hook.action(hook.context);
}

void noteOpened(int delta) noexcept { state.openFiles += delta; }
void noteRowBuffer(int delta) noexcept { state.rowBuffers += delta; }

}  // namespace zr::platform::faults
