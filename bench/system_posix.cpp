// SPDX-License-Identifier: MIT
// The benchmark's system calls on POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_files.h"
#include "system.h"

namespace zrbench::sys {
namespace {

bool readAllAt(int fd, std::uint8_t* to, std::size_t n, off_t from) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, to + done, n - done, from + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* from, std::size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, from, n);
        if (put <= 0) return false;
        from += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

const char* name() { return "linux"; }

void* loadLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* exportOf(void* library, const char* name) { return dlsym(library, name); }

OpenFile::OpenFile(const std::string& path) : handle_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
OpenFile::~OpenFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}
bool OpenFile::isOpen() const { return handle_ >= 0; }
bool OpenFile::readAt(std::uint64_t offset, std::uint8_t* to, std::size_t count) const {
    return readAllAt(static_cast<int>(handle_), to, count, static_cast<off_t>(offset));
}

bool openReadClose(const std::string& path, std::uint8_t* to, std::size_t count) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && readAllAt(fd, to, count, 0);
    if (fd >= 0) close(fd);
    return ok;
}

bool threeOpens(const std::string& path) {
    namespace posix = zr::platform::posix;
    for (int i = 0; i < 3; ++i) {
        struct stat held {};
        const posix::Descriptor fd(posix::openRegular(path.c_str(), O_RDONLY, true, &held));
        struct stat now {};
        if (fd.get() < 0 || !posix::lockWholeFile(fd.get(), false) ||
            posix::statAt(AT_FDCWD, path.c_str(), &now, 0) != 0 || !posix::sameFile(held, now)) {
            return false;
        }
    }
    return true;
}

bool createWriteClose(const std::string& path, const std::uint8_t* from, std::size_t count) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && writeAll(fd, from, count);
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace zrbench::sys
