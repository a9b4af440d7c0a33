// SPDX-License-Identifier: MIT
// The module's pause points: nothing happens at any of them.
#include "platform/pause_points.h"

namespace zr::platform::faults {

void pauseAt(Pause /*point*/) noexcept {}

}  // namespace zr::platform::faults
