// SPDX-License-Identifier: MIT
// The backend under the buffered file of a benchmark tree's module: the
// system's own calls (os_backend.h), but for the width from which rows go
// straight into the image, which the benchmark's switch can make never
// (window_rows.h).
#pragma once

#include "platform/os_backend.h"
#include "window_rows.h"

namespace zr::platform::backend {

using namespace os;

inline std::uint32_t directRowsFrom(bool fileOrder) noexcept {
    return bench::windowRowsOnly() ? kNeverDirect : os::directRowsFrom(fileOrder);
}

}  // namespace zr::platform::backend
