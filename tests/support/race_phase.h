// SPDX-License-Identifier: MIT
// How long a free-running race runs at least: the suites keep short phases;
// ZR_RACE_SECONDS (whole seconds) sets a longer run for acceptance.
#pragma once

#include <chrono>
#include <cstdlib>

namespace zrtest {

inline std::chrono::milliseconds racePhase(std::chrono::milliseconds normal = std::chrono::milliseconds(1500)) {
    const char* seconds = std::getenv("ZR_RACE_SECONDS");  // NOLINT(concurrency-mt-unsafe): read before threads start
    const long asked = seconds == nullptr ? 0 : std::strtol(seconds, nullptr, 10);
    return asked > 0 ? std::chrono::milliseconds(asked * 1000) : normal;
}

}  // namespace zrtest
