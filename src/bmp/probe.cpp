// SPDX-License-Identifier: MIT
#include "bmp/probe.h"

#include "bmp/header_rules.h"
#include "bmp/layout.h"
#include "platform/guards.h"
#include "platform/platform.h"

namespace zr::bmp {

using platform::FileGuard;
using platform::readExactly;

std::int32_t getFileInfo(const char* fileName, FileInfo* fileInfo) noexcept {
    // Open.
    FileGuard file(platform::openForRead(fileName));
    if (!file) return RESULT_FILE_ERROR;

    // Both headers are read before either is tested, so a file too short
    // for them is a file error before it is a format error.
    std::uint8_t fileHeader[kFileHeaderBytes];
    std::uint8_t infoHeader[kInfoHeaderBytes];
    if (!readExactly(file.get(), fileHeader, sizeof fileHeader)) return RESULT_FILE_ERROR;
    if (!readExactly(file.get(), infoHeader, sizeof infoHeader)) return RESULT_FILE_ERROR;

    // Signature, header size, compression.
    if (std::int32_t verdict = checkProbeHeaders(fileHeader, infoHeader); verdict != RESULT_OK) {
        return verdict;
    }

    // A BMP file holds one image.
    if (fileInfo != nullptr) *fileInfo = FileInfo{1, 0};
    return RESULT_OK;
}

std::int32_t readBmpHeader(const char* fileName, std::uint8_t* infoCopy, std::uint8_t* palette,
                           std::uint16_t* bitCount) noexcept {
    // The probe.
    FileInfo ignored{};
    if (std::int32_t probed = getFileInfo(fileName, &ignored); probed != RESULT_OK) return probed;

    // Open again and read both headers. This open may find another file
    // than the probe's, put in its place meanwhile: the probe's tests hold
    // on it too, or the file changed under the call.
    FileGuard file(platform::openForRead(fileName));
    if (!file) return RESULT_FILE_ERROR;
    std::uint8_t fileHeader[kFileHeaderBytes];
    if (!readExactly(file.get(), fileHeader, sizeof fileHeader)) return RESULT_FILE_ERROR;
    if (!readExactly(file.get(), infoCopy, kInfoHeaderBytes)) return RESULT_FILE_ERROR;
    if (checkProbeHeaders(fileHeader, infoCopy) != RESULT_OK) return RESULT_FILE_ERROR;

    // The colour table, from byte 54 on, as long as the bit count says.
    const std::uint16_t storedCount = load16(infoCopy + ih::kBitCount);
    const std::optional<std::uint32_t> tableBytes = colourTableBytes(storedCount);
    if (!tableBytes) return RESULT_BAD_FORMAT;
    if (*tableBytes != 0 && !readExactly(file.get(), palette, *tableBytes)) {
        return RESULT_FILE_ERROR;
    }

    // The kind in place of the bit count.
    store16(infoCopy + ih::kBitCount, static_cast<std::uint16_t>(classifyKind(storedCount, palette)));
    *bitCount = storedCount;
    return RESULT_OK;
}

std::int32_t readBmpHeader(const char* fileName, std::uint8_t* infoCopy,
                           std::uint8_t* palette) noexcept {
    std::uint16_t bitCount = 0;
    return readBmpHeader(fileName, infoCopy, palette, &bitCount);
}

std::int32_t getImageInfo(const char* fileName, ImageInfo* imageInfo) noexcept {
    // The header reader.
    std::uint8_t infoCopy[kInfoHeaderBytes];
    std::uint8_t palette[kPaletteBytes];
    if (std::int32_t read = readBmpHeader(fileName, infoCopy, palette); read != RESULT_OK) {
        return read;
    }

    // Describe the picture.
    const DecodedHeader header = decodeInfoCopy(infoCopy);
    if (imageInfo != nullptr) {
        *imageInfo = ImageInfo{header.kind, header.width, depthBytesOfKind(header.kind),
                               header.height, header.xDpi, header.yDpi};
    }
    return RESULT_OK;
}

}  // namespace zr::bmp
