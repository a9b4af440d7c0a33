// SPDX-License-Identifier: MIT
// PBM, PGM and PPM files, plain and raw, through libnetpbm (the Linux build;
// zrhost.exe, which has no libnetpbm, has its own code in pnm_win32.cpp).
//
// libnetpbm reports a bad file or a failed write through pm_error, which
// would end the program. Every call into it goes through guarded(): the
// error's message is kept and pm_error jumps back there, so the caller turns
// it into zrhost's own refusal. What a call holds (rows, the picture) lives
// outside the jump, in objects that release it on every path. libnetpbm
// encodes the output in memory; zrhost writes it to the file and checks
// every write.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <pnm.h>
#include <stdio_ext.h>

#include "codecs.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

// The message of libnetpbm's last error. libnetpbm keeps its error target
// in one global, so zrhost reads and writes one PNM file at a time.
char netpbmMessage[512];

void keepMessage(const char* message) {
    (void)std::snprintf(netpbmMessage, sizeof netpbmMessage, "%s", message != nullptr ? message : "");
}

void setUpNetpbm() {
    static const bool ready = [] {
        pm_init("zrhost", 0);
        pm_setusererrormsgfn(keepMessage);
        return true;
    }();
    (void)ready;
}

// libnetpbm's message without its trailing dots and spaces.
std::string netpbmReason() {
    std::string reason(netpbmMessage);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason.empty() ? "libnetpbm gave no reason" : reason;
}

// Runs `step`, one call into libnetpbm. False, with libnetpbm's message in
// `reason`, when it reported an error instead of returning. The step must
// own nothing that needs a destructor, as the jump leaves it.
template <typename Step>
bool guarded(const Step& step, std::string& reason) {
    std::jmp_buf jump;
    std::jmp_buf* outer = nullptr;
    netpbmMessage[0] = '\0';
    pm_setjmpbufsave(&jump, &outer);
    if (setjmp(jump) != 0) {  // NOLINT(cert-err52-cpp): libnetpbm's own way to return an error
        pm_setjmpbuf(outer);
        reason = netpbmReason();
        return false;
    }
    step();
    pm_setjmpbuf(outer);
    return true;
}

// One row of libnetpbm's pixels, freed on every path.
class XelRow {
public:
    ~XelRow() {
        if (row_ != nullptr) pnm_freerow(row_);
    }
    XelRow() = default;
    XelRow(const XelRow&) = delete;
    XelRow& operator=(const XelRow&) = delete;
    bool allocate(std::uint32_t width, std::string& reason) {
        return guarded([&] { row_ = pnm_allocrow(std::max(width, 1u)); }, reason);
    }
    xel* get() const noexcept { return row_; }

private:
    xel* row_ = nullptr;
};

// The bytes libnetpbm encodes, a header or a row at a time, in memory:
// zrhost writes them to the file itself and checks each write (libnetpbm's
// own writes to a failing file end in pm_error, and some leak their row
// buffer on the way).
class Encoded {
public:
    ~Encoded() {
        if (stream_ != nullptr) (void)std::fclose(stream_);
        std::free(bytes_);  // open_memstream's buffer
    }
    Encoded() = default;
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;

    bool open(std::string& reason) {
        stream_ = open_memstream(&bytes_, &size_);
        if (stream_ == nullptr) {
            reason = systemReason(errno);
            return false;
        }
        // Only this thread ever sees the stream: libnetpbm's plain forms
        // go a character at a time, which locking would slow down.
        (void)__fsetlocking(stream_, FSETLOCKING_BYCALLER);
        return true;
    }
    std::FILE* stream() const noexcept { return stream_; }
    // Starts the next piece over the last one.
    bool restart(std::string& reason) {
        if (std::fseek(stream_, 0, SEEK_SET) == 0) return true;
        reason = systemReason(errno);
        return false;
    }
    // Makes the piece written since restart() readable (bytes_, size_).
    bool finish(std::string& reason) {
        if (std::fflush(stream_) == 0 && std::ferror(stream_) == 0) return true;
        reason = systemReason(errno);
        return false;
    }
    bool writeTo(std::FILE* file) const {
        return std::fwrite(bytes_, 1, size_, file) == size_ && std::ferror(file) == 0;
    }

private:
    std::FILE* stream_ = nullptr;
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

bool readPnm(std::FILE* file, std::uint64_t fileSize, const std::string& name, Picture& picture,
             std::string& error) {
    setUpNetpbm();

    // The header.
    int cols = 0;
    int rowCount = 0;
    xelval maxval = 0;
    int format = 0;
    std::string reason;
    if (!guarded([&] { pnm_readpnminit(file, &cols, &rowCount, &maxval, &format); }, reason)) {
        error = name + (std::feof(file) != 0 ? ": the file ends inside its PNM header"
                                              : ": damaged PNM header (" + reason + ")");
        return false;
    }
    const bool bitmap = PNM_FORMAT_TYPE(format) == PBM_TYPE;
    const std::uint32_t channels = PNM_FORMAT_TYPE(format) == PPM_TYPE ? 3 : 1;
    const auto width = static_cast<std::uint32_t>(std::max(cols, 0));
    const auto height = static_cast<std::uint32_t>(std::max(rowCount, 0));
    if (maxval == 0 || maxval > 65535) {  // libnetpbm refuses both; the scale relies on it
        error = name + ": damaged PNM header (maxval " + std::to_string(maxval) + ", not 1 to 65535)";
        return false;
    }

    // Plan: a lying header is refused before any memory is taken. PBM comes
    // as maxval 1: 0 black, 1 white.
    Picture read;
    std::vector<std::uint8_t> scale;
    if (!planPnmPicture({bitmap, width, height, channels, maxval}, fileSize, name, read, scale, error)) {
        return false;
    }
    XelRow row;
    if (!row.allocate(width, reason)) {
        error = name + ": " + reason;
        return false;
    }

    // The rows, each checked by libnetpbm against maxval.
    const std::size_t rowSamples = std::size_t{width} * channels;
    std::uint8_t* out = read.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y, out += rowSamples) {
        if (!guarded([&] { pnm_readpnmrow(file, row.get(), cols, maxval, format); }, reason)) {
            error = name;
            error += std::feof(file) != 0 ? ": the file ends inside its pixels" : ": damaged PNM pixels (" + reason + ")";
            return false;
        }
        const xel* in = row.get();
        for (std::uint32_t x = 0; x < width; ++x) {
            if (channels == 3) {
                out[3 * std::size_t{x}] = scale[std::min(PPM_GETR(in[x]), maxval)];
                out[3 * std::size_t{x} + 1] = scale[std::min(PPM_GETG(in[x]), maxval)];
                out[3 * std::size_t{x} + 2] = scale[std::min(PPM_GETB(in[x]), maxval)];
            } else {
                out[x] = scale[std::min(PNM_GET1(in[x]), maxval)];
            }
        }
    }
    picture = std::move(read);
    return true;
}

Written writePnm(std::FILE* file, const std::string& name, char form, const RowSource& rows,
                 ProgressCallback progress, std::string& error) {
    setUpNetpbm();
    const bool bitmap = form == '1' || form == '4';
    const int plain = form <= '3' ? 1 : 0;
    const std::uint32_t channels = form == '3' || form == '6' ? 3 : 1;
    if (rows.channels != channels && !(bitmap && rows.channels == 1)) {
        error = name + ": internal error, rows of " + std::to_string(rows.channels) + " channels";
        return Written::failed;
    }
    if (rows.width > INT_MAX || rows.height > INT_MAX) {
        error = name + ": a picture of " + std::to_string(rows.width) + "x" + std::to_string(rows.height) +
                " is larger than a PNM file can hold";
        return Written::failed;
    }
    const int cols = static_cast<int>(rows.width);
    const int format = bitmap ? RPBM_FORMAT : channels == 3 ? RPPM_FORMAT : RPGM_FORMAT;
    std::string reason;
    auto encodingFailed = [&] {
        error = "cannot write " + name + ": " + reason;
        return Written::failed;
    };
    auto writeFailed = [&] {
        error = "cannot write " + name + ": " + systemReason(errno);
        return Written::failed;
    };

    // The header.
    Encoded encoded;
    if (!encoded.open(reason)) return encodingFailed();
    if (!guarded([&] { pnm_writepnminit(encoded.stream(), cols, static_cast<int>(rows.height), 255, format, plain); },
                 reason) ||
        !encoded.finish(reason)) {
        return encodingFailed();
    }
    if (!encoded.writeTo(file)) return writeFailed();

    // The rows.
    XelRow pixels;
    if (!bitmap && !pixels.allocate(rows.width, reason)) return encodingFailed();
    std::vector<std::uint8_t> row(std::size_t{rows.width} * channels);
    std::vector<std::uint8_t> packed(bitmap ? (rows.width + 7) / 8 : 0);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        if (!encoded.restart(reason)) return encodingFailed();
        bool done = false;
        if (bitmap) {
            if (!rows.pbmRow(y, packed.data())) {  // from gray rows: below 128 is black
                rows.row(y, row.data());
                std::fill(packed.begin(), packed.end(), 0);
                for (std::uint32_t x = 0; x < rows.width; ++x) {
                    if (row[x] < 128) packed[x / 8] = static_cast<std::uint8_t>(packed[x / 8] | (0x80u >> (x % 8)));
                }
            }
            done = guarded([&] { pbm_writepbmrow_packed(encoded.stream(), packed.data(), cols, plain); }, reason);
        } else {
            rows.row(y, row.data());
            xel* out = pixels.get();
            for (std::uint32_t x = 0; x < rows.width; ++x) {
                if (channels == 3) {
                    PPM_ASSIGN(out[x], row[3 * std::size_t{x}], row[3 * std::size_t{x} + 1], row[3 * std::size_t{x} + 2]);
                } else {
                    PNM_ASSIGN1(out[x], row[x]);
                }
            }
            done = guarded([&] { pnm_writepnmrow(encoded.stream(), out, cols, 255, format, plain); }, reason);
        }
        if (!done || !encoded.finish(reason)) return encodingFailed();
        if (!encoded.writeTo(file)) return writeFailed();
        if (progress(rows.height, y + 1, 0) == 0) return Written::cancelled;
    }
    // What is still buffered, before the caller's checked close.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) return writeFailed();
    return Written::ok;
}

}  // namespace zrhost
