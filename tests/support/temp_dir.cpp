// SPDX-License-Identifier: MIT
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// Gives a test its own folder under the system's temporary directory, with helpers to write, read
// and look for files. The folder name joins the process id, a counter and a time stamp, and the
// destructor removes the whole tree.
#define ZR_PID() static_cast<unsigned long>(GetCurrentProcessId())
#else
#include <unistd.h>
#define ZR_PID() static_cast<unsigned long>(getpid())
#endif

namespace zrtest {

TempDir::TempDir() {
    // Atomic, so folders made on several threads draw different numbers.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        root_ = std::filesystem::temp_directory_path() /
                ("zr_test_" + std::to_string(ZR_PID()) + "_" + std::to_string(counter++) + "_" +
                 std::to_string(stamp % 1000000));
        std::error_code ec;
        // Returns false when the folder already exists, so a leftover is not adopted and the next
        // pass tries the next number.
        if (std::filesystem::create_directory(root_, ec)) break;
    }
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string TempDir::path(const std::string& name) const { return (root_ / name).string(); }

std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
    const std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream closes on return, so the caller finds the data flushed.
    return p;
}

std::string numberedName(const char* stem, unsigned long long n) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // literal + std::string + literal at -O3.
    std::string name(stem);
    name += std::to_string(n);
    name += ".bmp";
    return name;
}

Bytes readFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

}  // namespace zrtest
