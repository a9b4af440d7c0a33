// SPDX-License-Identifier: MIT
// The picture codecs behind picture.h: PNM (all six forms, plain and raw,
// any maxval) and PNG, each read into and written from the plain pictures
// declared here. One pair of codec sources per system, chosen by CMake:
// libpng and libnetpbm on Linux (png_libpng.cpp, pnm_netpbm.cpp), the
// Windows Imaging Component and zrhost's own PNM code on Windows
// (png_wic.cpp, pnm_win32.cpp); codec_rules.cpp holds what they share.
// May use: the C++ library, the public header (include/), the codec
// libraries of its system and the platform layer (host/platform/); never
// the host's core above it (picture.h, module_host.h), nor zrhost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format_plugin.h"

namespace zrhost {

// 8-bit gray (1 channel) or RGB (3 channels) pixels, top row first, rows
// packed without gaps.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    std::vector<std::uint8_t> pixels;
    // The resolution the file records, in dots per inch: a PNG's pHYs in
    // pixels per metre, both nonzero. PNM records none.
    bool hasResolution = false;
    std::uint32_t xDpi = 0;
    std::uint32_t yDpi = 0;
};

// Pixels per metre to dots per inch, rounded to the nearest (as the module
// reads a BMP file's resolution), and dots per inch to pixels per metre,
// the nearest to d x 100 / 2.54 (as it writes one).
std::uint32_t dpiFromPpm(std::uint32_t ppm);
std::uint64_t ppmFromDpi(std::uint32_t dpi);
// The pixels per metre a PNG's pHYs records for a resolution: false when
// there is none to record (a dimension of 0 dpi) or a value would exceed
// the 31 bits of a PNG number.
bool pngPpm(std::uint32_t xDpi, std::uint32_t yDpi, std::uint32_t& xPpm, std::uint32_t& yPpm);

// Rows of a picture, one at a time, for the writers.
class RowSource {
public:
    virtual ~RowSource() = default;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;  // 1 gray, 3 RGB
    std::uint32_t xDpi = 0;      // the resolution, 0 where none is known
    std::uint32_t yDpi = 0;
    // Fills `out` (width x channels bytes) with row y, 0 the top row.
    virtual void row(std::uint32_t y, std::uint8_t* out) const = 0;
    // Fills `out` ((width + 7) / 8 bytes) with row y as PBM bits (1 black,
    // unused bits 0) when the rows can give them directly; false otherwise.
    virtual bool pbmRow(std::uint32_t /*y*/, std::uint8_t* /*out*/) const { return false; }
};

// How a write ended.
enum class Written { ok, failed, cancelled };


// Whether a picture of this size may be read: its pixels must fit one BMP
// file (whose size field has 32 bits) and this address space. The readers
// check it before they take any memory; `error` says why not.
bool pictureFits(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                 const std::string& name, std::string& error);

// What a PBM, PGM or PPM header says of its picture.
struct PnmHeader {
    bool bitmap;  // PBM
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;  // 3 for PPM, else 1
    std::uint32_t maxval;    // 1 to 65535 (1 for PBM)
};

// The checks both PNM readers make of a header before they take any memory,
// then the memory they read into: a picture of one pixel at least whose raw
// pixels fit in `fileSize` (a plain sample takes a byte at least too) and
// that pictureFits(). `picture` then has the header's size and zeroed
// pixels, and `scale` maps each sample, 0 to maxval, to 8 bits, rounding to
// the nearest. False, with `error` set, otherwise.
bool planPnmPicture(const PnmHeader& header, std::uint64_t fileSize, const std::string& name,
                    Picture& picture, std::vector<std::uint8_t>& scale, std::string& error);

// Reads the first picture of a PBM, PGM or PPM file, plain or raw, of any
// maxval from 1 to 65535: samples are rescaled to 8 bits, rounding to the
// nearest (v x 255 + maxval / 2) / maxval. PBM and PGM give gray pictures
// (PBM 1 black, 0 white), PPM an RGB one.
// `fileSize` is the whole file's length, checked against the picture's size
// before any memory is taken.
bool readPnm(std::FILE* file, std::uint64_t fileSize, const std::string& name, Picture& picture,
             std::string& error);

// Writes PBM ('1', '4'), PGM ('2', '5') or PPM ('3', '6') at maxval 255;
// for PBM, pixel values below 128 are black.
Written writePnm(std::FILE* file, const std::string& name, char form, const RowSource& rows,
                 ProgressCallback progress, std::string& error);

// Reads a PNG file of any bit depth and colour type, interlaced or not:
// gray stays gray, palette and colour become RGB, alpha is dropped and
// 16-bit samples are scaled to 8 bits.
bool readPng(std::FILE* file, const std::string& name, Picture& picture, std::string& error);

// Writes an 8-bit gray or RGB PNG of at least one pixel, row by row, at a
// fast compression level.
Written writePng(std::FILE* file, const std::string& name, const RowSource& rows,
                 ProgressCallback progress, std::string& error);

}  // namespace zrhost
