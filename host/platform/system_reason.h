// SPDX-License-Identifier: MIT
// The text of an errno value, in the words every layer of zrhost reports.
#pragma once

#include <cstring>
#include <string>

namespace zrhost {

// The text of errno's reason ("No space left on device").
inline std::string systemReason(int error) {
    const char* text = std::strerror(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

}  // namespace zrhost
