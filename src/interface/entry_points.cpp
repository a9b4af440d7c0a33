// SPDX-License-Identifier: MIT
// The six exported entry points and the entry table the version agreement
// hands out. Each working entry point is the codec operation of its name;
// nothing escapes them but a result code.
#include "bmp/probe.h"
#include "bmp/reader.h"
#include "bmp/writer.h"
#include "format_plugin.h"
#include "interface/capability.h"
#include "platform/platform.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define ZRF_EXPORT __attribute__((visibility("default")))
#else
#define ZRF_EXPORT
#endif

namespace {

// The five working entry points, each the exported function itself.
constexpr FormatFunctionTable kFunctionTable = {
    ZRF_GetFileInfo, ZRF_GetImageInfo, ZRF_ReadImage, ZRF_SaveImage, ZRF_DeleteImage,
};

}  // namespace

extern "C" {

ZRF_EXPORT const FormatFunctionTable* ZRF_CALL ZRF_GetCapability(uint32_t versionMajor,
                                                                 uint32_t versionMinor,
                                                                 CapabilityRecord* capabilities) {
    if (!zr::interface::versionAccepted(versionMajor, versionMinor)) return nullptr;
    zr::interface::agreeCapabilities(capabilities);
    return &kFunctionTable;
}

ZRF_EXPORT int32_t ZRF_CALL ZRF_GetFileInfo(const char* fileName, FileInfo* fileInfo) {
    return zr::bmp::getFileInfo(fileName, fileInfo);
}

ZRF_EXPORT int32_t ZRF_CALL ZRF_GetImageInfo(const char* fileName, uint32_t /*imageIndex*/,
                                             ImageInfo* imageInfo) {
    return zr::bmp::getImageInfo(fileName, imageInfo);
}

ZRF_EXPORT int32_t ZRF_CALL ZRF_ReadImage(ImageHandle** image, const HostAllocTable* allocTable,
                                          const char* fileName, uint32_t /*imageIndex*/,
                                          ZRF_HostValue hostArg1, ZRF_HostValue hostArg2,
                                          ProgressCallback progress, ZRF_HostValue userData) {
    return zr::bmp::readImage(image, allocTable, fileName, hostArg1, hostArg2, progress, userData);
}

ZRF_EXPORT int32_t ZRF_CALL ZRF_SaveImage(const char* fileName, uint32_t* imagesWritten,
                                          const ImageHandle* image, ProgressCallback progress,
                                          ZRF_HostValue userData) {
    return zr::bmp::saveImage(fileName, imagesWritten, image, progress, userData,
                              zr::interface::capabilitySlot);
}

ZRF_EXPORT int32_t ZRF_CALL ZRF_DeleteImage(const char* fileName, uint32_t /*imageIndex*/) {
    return zr::platform::deleteFile(fileName) ? RESULT_OK : RESULT_FILE_ERROR;
}

}  // extern "C"
