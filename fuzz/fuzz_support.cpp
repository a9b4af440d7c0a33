// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <process.h>
#define ZRF_GETPID _getpid
#else
#include <unistd.h>
#define ZRF_GETPID getpid
#endif

namespace zrfuzz {

void fail(const char* file, int line, const char* what) {
    (void)std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    (void)std::fflush(stderr);
    // Abort runs no destructors, so a scratch file on disk stays behind after a failed check.
    std::abort();
}

std::string scratchPath(const char* tag) {
    std::error_code ignored;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ignored);
    // The error_code overload returns an empty path on failure instead of throwing; the current
    // folder then serves.
    if (dir.empty()) dir = ".";
    return (dir / ("zr_fuzz_" + std::string(tag) + "_" + std::to_string(ZRF_GETPID()) + ".bmp"))
        .string();
}

ScratchFile::ScratchFile(const char* tag) {
#ifdef __linux__
    fd_ = memfd_create(tag, MFD_CLOEXEC);
    if (fd_ >= 0) {
        // Opening this name gives a fresh file offset, so readers start at byte 0. It resolves
        // only while fd_ stays open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
#endif
    // Here fd_ is still -1, which sends write() and the destructor down their by-path branches.
    path_ = scratchPath(tag);
}

ScratchFile::~ScratchFile() {
#ifdef __linux__
    if (fd_ >= 0) {
        close(fd_);
        return;
    }
#endif
    removeFile(path_);
}

void ScratchFile::write(const std::uint8_t* data, std::size_t size) {
#ifdef __linux__
    if (fd_ >= 0) {
        // Without this, a 60-byte input after a 100-byte one would keep 40 stale bytes at its end.
        ZRF_CHECK(ftruncate(fd_, 0) == 0);
        std::size_t done = 0;
        // pwrite may store less than asked: if 6 of 10 bytes go, the next pass writes 4 at offset
        // 6. Size 0 skips the loop.
        while (done < size) {
            ssize_t put = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            ZRF_CHECK(put > 0);
            done += static_cast<std::size_t>(put);
        }
        return;
    }
#endif
    writeWholeFile(path_, std::vector<std::uint8_t>(data, data + size));
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ZRF_CHECK(in != nullptr);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and must run before
    // fclose.
    const bool failed = std::ferror(in) != 0;
    (void)std::fclose(in);
    ZRF_CHECK(!failed);
    return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ZRF_CHECK(out.good());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ZRF_CHECK(out.good());
}

void removeFile(const std::string& path) {
    std::error_code ignored;
    // A file that is already gone is no error here.
    std::filesystem::remove(path, ignored);
}

}  // namespace zrfuzz
