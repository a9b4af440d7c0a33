// SPDX-License-Identifier: MIT
#include "input_files.h"

#include <cstdio>

namespace zrhost {

// Windows opens the name as it always has.
std::FILE* openInput(const std::string& path, std::string& why) {
    why.clear();
    return std::fopen(path.c_str(), "rb");
}

std::uint64_t fileLength(std::FILE* f) {
    const long long end = _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
    return end < 0 ? UINT64_MAX : static_cast<std::uint64_t>(end);
}

}  // namespace zrhost
