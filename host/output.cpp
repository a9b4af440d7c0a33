// SPDX-License-Identifier: MIT
// What both systems do alike in writing an output: the file written is
// flushed and closed, and checked, before this system's way puts it in
// place (platform/output_target.h); a scratch file is copied whole.
#include "output.h"

#include <cerrno>
#include <vector>

namespace zrhost {

std::FILE* Output::open(std::string& error) {
    if (!direct() && !reserve(error)) return nullptr;
    std::FILE* f = way_.openForWriting();
    if (f == nullptr) {
        error = "cannot create " + writeName() + ": " + systemReason(errno);
        abandon();
    }
    return f;
}

bool Output::commit(std::FILE* file, std::string& error) {
    if (file != nullptr) {
        const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
        const int flushError = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            error = "cannot write " + target() + ": " + systemReason(written ? errno : flushError);
            abandon();
            return false;
        }
    }
    if (direct()) return true;
    return way_.putInPlace(error);
}

bool copyInto(const std::string& from, std::FILE* to, const std::string& toName,
              std::string& error) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot read " + from + ": " + systemReason(errno);
        return false;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    bool ok = true;
    std::size_t n = 0;
    while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        ok = std::fwrite(buffer.data(), 1, n, to) == n;
    }
    if (!ok) error = "cannot write " + toName + ": " + systemReason(errno);
    if (ok && std::ferror(in) != 0) {
        error = "cannot read " + from;
        ok = false;
    }
    (void)std::fclose(in);
    return ok;
}

}  // namespace zrhost
