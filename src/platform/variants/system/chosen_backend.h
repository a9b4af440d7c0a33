// SPDX-License-Identifier: MIT
// The backend under the buffered file of the shipped module: the system's
// own calls (os_backend.h), as they are. Each variant of the build has a
// header of this name in its folder of variants/, which CMake puts on the
// include path of the buffered file it builds.
#pragma once

#include "platform/os_backend.h"

namespace zr::platform {

namespace backend = os;

}  // namespace zr::platform
