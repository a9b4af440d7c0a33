// SPDX-License-Identifier: MIT
// The picture codecs behind picture.h: PNM (all six forms, plain and raw,
// any maxval; libnetpbm on Linux) and PNG (libpng on Linux).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture.h"

namespace zrhost {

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
