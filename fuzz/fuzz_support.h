// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a failed check that stops the run,
// little-endian field access, a scratch file for each input, and the
// reference rules (the tests' independent oracle) the targets hold the
// module's answers against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/bmp_oracle.h"
#include "format_plugin.h"

namespace zrfuzz {

// Prints where and what failed, then aborts, so that libFuzzer keeps the
// input and the replay program fails.
[[noreturn]] void fail(const char* file, int line, const char* what);

#define ZRF_CHECK(cond)                                          \
    do {                                                         \
        if (!(cond)) ::zrfuzz::fail(__FILE__, __LINE__, #cond);  \
    } while (0)

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// memcmp that also takes empty ranges, whose pointers may be null.
inline bool sameBytes(const void* a, const void* b, std::size_t count) {
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// A file name whose content each input replaces. On Linux it names an
// in-memory file (/proc/self/fd/N of a memfd); elsewhere a file in the
// temporary folder, unique to the process.
class ScratchFile {
public:
    explicit ScratchFile(const char* tag);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size);
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    int fd_ = -1;
};

// A path in the temporary folder, unique to the process, for files that
// the module itself creates and deletes.
std::string scratchPath(const char* tag);

bool fileExists(const std::string& path);
std::vector<std::uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
void removeFile(const std::string& path);

// The reference rules (bits per kind, the gray test, the resolution
// conversions) are the tests' own, stated apart from the module's code.
using zrtest::dpiOfPpm;
using zrtest::grayEntries;
using zrtest::kindBits;
using zrtest::ppmOfDpi;

}  // namespace zrfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
