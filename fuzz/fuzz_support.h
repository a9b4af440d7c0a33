// Helpers shared by the fuzz targets: a failed check that stops the run,
// little-endian field access, a scratch file for each input, and the
// reference rules (row lengths, resolutions, the gray test) the targets
// hold the module's answers against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Bits per pixel of a kind the module reads or writes; 0 for any other.
std::uint32_t bitsOfKind(std::uint32_t kind);

// Row lengths in 64-bit arithmetic, so that nothing wraps.
inline std::uint64_t packedRow(std::uint32_t bits, std::uint32_t width) {
    return (static_cast<std::uint64_t>(width) * bits + 7) / 8;
}
inline std::uint64_t bmpRow(std::uint32_t bits, std::uint32_t width) {
    return (packedRow(bits, width) + 3) / 4 * 4;
}

// Pixels per metre to dots per inch and back, as exact integer formulas.
inline std::uint32_t dpiOfPpm(std::int32_t ppm) {
    return static_cast<std::uint32_t>(
        static_cast<std::int32_t>((127 * static_cast<std::int64_t>(ppm) + 2500) / 5000));
}
inline std::uint32_t ppmOfDpi(std::uint32_t dpi) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254);
}

// True when each of `count` RGBQUAD entries has blue = green = red.
bool grayEntries(const std::uint8_t* entries, std::uint32_t count);

}  // namespace zrfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
