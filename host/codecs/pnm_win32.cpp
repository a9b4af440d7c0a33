// SPDX-License-Identifier: MIT
// PBM, PGM and PPM files (netpbm's formats), plain and raw: the Windows
// build's own reader and writer. zrhost.exe is cross-built with MinGW-w64,
// which has no libnetpbm; the Linux zrhost goes through libnetpbm instead
// (pnm_netpbm.cpp). Both keep the contract of codecs.h, and the Windows
// build's tests under Wine check this code against files netpbm's tools make.
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs.h"
#include "platform/system_reason.h"

namespace zrhost {
namespace {

// Buffered bytes of a file, with the one-byte look-ahead the header needs.
class Bytes {
public:
    // Starts with pos_ and end_ both 0, so the first get, peek or read fills the buffer.
    explicit Bytes(std::FILE* file) : file_(file), buffer_(1 << 16) {}
    // Gives 0 to 255, or -1 once fread yields nothing more; the buffer is unsigned, so a 0xFF byte
    // comes out as 255 and is never mistaken for -1.
    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return buffer_[pos_++];
    }
    int peek() {
        if (pos_ == end_ && !fill()) return -1;
        return buffer_[pos_];
    }
    // Drains what the header parsing left in the buffer before it refills, so raw pixels continue
    // exactly where get stopped. A result below n means fread gave no more bytes.
    std::size_t read(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (pos_ == end_ && !fill()) break;
            const std::size_t take = std::min(n - done, end_ - pos_);
            std::memcpy(out + done, &buffer_[pos_], take);
            pos_ += take;
            done += take;
        }
        return done;
    }

private:
    // Overwrites the whole buffer, so it may run only when pos_ has reached end_.
    bool fill() {
        pos_ = 0;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        return end_ > 0;
    }
    std::FILE* file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments (from '#' to the end of the line).
void skipSpace(Bytes& in) {
    // The inner loop also stops at -1, so a comment that runs to the end of the file cannot hang
    // it; the next peek then gives -1, which is no white space, and the function returns.
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            int d = 0;
            while ((d = in.get()) != -1 && d != '\n' && d != '\r') {
            }
        } else if (isSpace(c)) {
            (void)in.get();
        } else {
            return;
        }
    }
}

// A decimal number of the header or of a plain picture; false when there is
// none or it exceeds `limit`.
bool number(Bytes& in, std::uint32_t limit, std::uint32_t& value) {
    skipSpace(in);
    int c = in.peek();
    if (c < '0' || c > '9') return false;
    // v is at most limit before each step, so ten times v plus a digit fits easily in 64 bits.
    // With limit 65535, "65536" goes from 6553 to 65536 and is refused before its last digit is
    // consumed.
    std::uint64_t v = 0;
    while ((c = in.peek()) >= '0' && c <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > limit) return false;
        (void)in.get();
    }
    // Set only on success. The byte behind the last digit is still unread, and the raw forms
    // depend on that for their one separator.
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

bool readPnm(std::FILE* file, std::uint64_t fileSize, const std::string& name, Picture& picture,
             std::string& error) {
    Bytes in(file);
    const int p = in.get();
    const int form = in.get();
    // A file shorter than two bytes gives -1 here and fails the same test.
    if (p != 'P' || form < '1' || form > '6') {
        error = name + ": not a PBM, PGM or PPM file";
        return false;
    }
    const bool bitmap = form == '1' || form == '4';
    const bool plain = form <= '3';
    const std::uint32_t channels = form == '3' || form == '6' ? 3 : 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // PBM headers carry no maxval, so this 1 stays for them and passes the zero check below.
    std::uint32_t maxval = 1;
    if (!number(in, UINT32_MAX, width) || !number(in, UINT32_MAX, height) ||
        (!bitmap && !number(in, 65535, maxval)) || maxval == 0) {
        error = name + ": damaged PNM header (width, height" + (bitmap ? "" : ", maxval 1 to 65535") + ")";
        return false;
    }
    std::vector<std::uint8_t> scale;
    // Has to come before the pixel loops: they write through picture.pixels and look up scale[v]
    // for v up to maxval.
    if (!planPnmPicture({bitmap, width, height, channels, maxval}, fileSize, name, picture, scale, error)) {
        return false;
    }
    // Takes exactly one byte. skipSpace would be wrong here, since a first pixel byte of 0x20 or
    // 0x23 would pass for a space or a comment.
    if (!plain && !isSpace(in.get())) {
        error = name + ": damaged PNM header (no white space before the pixels)";
        return false;
    }
    const std::uint64_t samples = std::uint64_t{width} * height * channels;
    const std::string shortFile = name + ": the file ends inside its pixels";
    std::uint8_t* out = picture.pixels.data();
    const std::size_t rowSamples = std::size_t{width} * channels;
    if (plain) {
        for (std::uint64_t i = 0; i < samples; ++i) {
            std::uint32_t v = 0;
            // Plain PBM digits may stand without gaps, as in "0110", so each pixel is one
            // character; number() would read that as a single value.
            if (bitmap) {
                skipSpace(in);
                const int c = in.get();
                if (c != '0' && c != '1') {
                    error = c == -1 ? shortFile : name + ": a plain PBM pixel is not 0 or 1";
                    return false;
                }
                out[i] = c == '1' ? 0 : 255;
                continue;
            }
            // The limit is not maxval, so that a sample above maxval gets its own message below.
            if (!number(in, UINT32_MAX, v)) {
                skipSpace(in);
                error = in.peek() == -1 ? shortFile : name + ": a plain sample is not a decimal number";
                return false;
            }
            // Must precede the lookup, as v is the index into scale.
            if (v > maxval) {
                error = name + ": a sample of " + std::to_string(v) + " is above maxval " + std::to_string(maxval);
                return false;
            }
            out[i] = scale[v];
        }
        return true;
    }
    if (bitmap) {
        // Each raw PBM row is padded to whole bytes: a width of 10 takes 2 bytes, and the last 6
        // bits are ignored.
        std::vector<std::uint8_t> row((width + 7) / 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (in.read(row.data(), row.size()) != row.size()) {
                error = shortFile;
                return false;
            }
            std::uint8_t* o = out + std::size_t{y} * width;
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5. A
            // set bit is black.
            for (std::uint32_t x = 0; x < width; ++x) o[x] = ((row[x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        }
        return true;
    }
    const bool wide = maxval > 255;
    std::vector<std::uint8_t> row(rowSamples * (wide ? 2 : 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (in.read(row.data(), row.size()) != row.size()) {
            error = shortFile;
            return false;
        }
        std::uint8_t* o = out + std::size_t{y} * rowSamples;
        for (std::size_t i = 0; i < rowSamples; ++i) {
            // Two-byte samples have the high byte first: 0x01 0x02 is 258.
            const std::uint32_t v = wide ? (std::uint32_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
            if (v > maxval) {
                error = name + ": a sample of " + std::to_string(v) + " is above maxval " + std::to_string(maxval);
                return false;
            }
            o[i] = scale[v];
        }
    }
    return true;
}

Written writePnm(std::FILE* file, const std::string& name, char form, const RowSource& rows,
                 ProgressCallback progress, std::string& error) {
    const bool bitmap = form == '1' || form == '4';
    const bool plain = form <= '3';
    const std::uint32_t channels = form == '3' || form == '6' ? 3 : 1;
    // The row buffer below is sized from channels, so rows of another layout must be refused
    // before rows.row fills it.
    if (rows.channels != channels && !(bitmap && rows.channels == 1)) {
        error = name + ": internal error, rows of " + std::to_string(rows.channels) + " channels";
        return Written::failed;
    }
    std::string header = std::string("P") + form + "\n" + std::to_string(rows.width) + " " +
                         std::to_string(rows.height) + "\n" + (bitmap ? "" : "255\n");
    // A failed write, here or in a row, clears ok, which ends the loop and leads to the one error
    // exit below.
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const std::size_t rowSamples = std::size_t{rows.width} * channels;
    std::vector<std::uint8_t> row(rowSamples);
    std::vector<std::uint8_t> packed(bitmap ? (rows.width + 7) / 8 : 0);
    std::string text;
    for (std::uint32_t y = 0; ok && y < rows.height; ++y) {
        // Packed bits are asked for only in raw PBM. Plain PBM works from gray samples, as does
        // raw PBM when pbmRow returns false.
        const bool bits = bitmap && !plain && rows.pbmRow(y, packed.data());
        if (!bits) rows.row(y, row.data());
        if (plain) {
            // Lines of at most 70 characters, as netpbm writes them.
            text.clear();
            std::size_t lineStart = 0;
            for (std::size_t i = 0; i < rowSamples; ++i) {
                const std::string v = bitmap ? (row[i] < 128 ? "1" : "0") : std::to_string(row[i]);
                // The added 1 counts the separating space. For samples of 255, 17 values fill 67
                // characters; the next would need 4 more, 71 in all, so it starts a new line.
                if (text.size() - lineStart + v.size() + 1 > 70) {
                    text += '\n';
                    lineStart = text.size();
                } else if (i > 0) {
                    text += ' ';
                }
                text += v;
            }
            text += '\n';
            ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        } else if (bitmap) {
            if (!bits) {  // from gray rows: below 128 is black
                // The loop only sets bits, so the previous row's must go first; this also leaves
                // the padding bits 0.
                std::fill(packed.begin(), packed.end(), 0);
                for (std::uint32_t x = 0; x < rows.width; ++x) {
                    // For x = 10 this sets 0x20 in byte 1, the mirror of the shift in readPnm.
                    if (row[x] < 128) packed[x / 8] = static_cast<std::uint8_t>(packed[x / 8] | (0x80u >> (x % 8)));
                }
            }
            ok = std::fwrite(packed.data(), 1, packed.size(), file) == packed.size();
        } else {
            ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
        }
        // Called once the row is written, so y + 1 counts finished rows. A return of 0 cancels,
        // and the rows written so far stay in the file.
        if (ok && progress(rows.height, y + 1, 0) == 0) return Written::cancelled;
    }
    if (!ok) {
        error = "cannot write " + name + ": " + systemReason(errno);
        return Written::failed;
    }
    return Written::ok;
}

}  // namespace zrhost
