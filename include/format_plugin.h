/*
 * format_plugin.h - the binary interface between a host image application
 * and the ZR_BMP.fmt image-format module.
 *
 * Valid C99 and C++. Every field and parameter that crosses the boundary is
 * 32 bits wide in the 32-bit Windows module; all multi-byte values are
 * little-endian.
 *
 * Call sequence:
 *   1. load the module (LoadLibraryA / dlopen) and look up ZRF_GetCapability;
 *   2. ZRF_GetCapability(1, 0, &caps): null means "do not use this module";
 *      otherwise the returned table reaches the five working entry points;
 *   3. ZRF_GetFileInfo / ZRF_GetImageInfo to probe and describe a file;
 *   4. ZRF_ReadImage to load into an image that the host allocates through
 *      its HostAllocTable; ZRF_SaveImage to write a host image;
 *   5. ZRF_DeleteImage to remove a file by name.
 *
 * Host mistakes the module detects, and what it answers:
 *   - ZRF_ReadImage with a null image out-pointer, a null allocTable or a
 *     null allocImage: RESULT_NO_MEMORY, nothing allocated;
 *   - allocImage handing back a handle whose record is null, or a record of
 *     at least one row with a stride above 0xFFFFFFFC without
 *     FLAG_DWORD_ROWS or (unless FLAG_BGR_ORDER is set) a KIND_RGB24 record
 *     whose stride is below 3 x width: RESULT_NO_MEMORY, no row read, the
 *     handle given back through freeImage (a record of height 0 has nothing
 *     written into it, and its load succeeds whatever its stride);
 *   - a null freeImage: a failed load then gives nothing back, and the image
 *     stays the host's;
 *   - ZRF_SaveImage with a null handle or record, a kind above 6 or kind 5:
 *     RESULT_UNSUPPORTED_KIND; a KIND_RGB24 image without FLAG_BGR_ORDER
 *     whose stride is below 3 x width, or an image whose rows go out
 *     straight from memory (FLAG_DWORD_ROWS and FLAG_BOTTOM_UP, and for
 *     KIND_RGB24 also FLAG_BGR_ORDER) with a stride below the BMP row
 *     length: RESULT_UNSUPPORTED_KIND; no file is created in any of these
 *     cases;
 *   - a null fileName: RESULT_FILE_ERROR from every entry point; a null
 *     FileInfo, ImageInfo, imagesWritten or capabilities pointer: the call
 *     does its work and writes nothing there.
 *
 * Host mistakes the module cannot detect (it relies on the host for them):
 *   - an ImageRecord whose pixel area is smaller than height x stride bytes,
 *     or a record pointer that does not point to a live record;
 *   - a stride above the BMP row length with FLAG_DWORD_ROWS: a save whose
 *     rows go out straight from memory steps by the BMP row length, so the
 *     file holds the bytes as they lie, not the rows the stride describes;
 *   - a record from allocImage whose kind, width, height or stride disagree
 *     with the file: the rows are filled as the record says, within its
 *     height x stride bytes, so the pixels land where the record puts them
 *     (a record taller than the file ends in RESULT_FILE_ERROR);
 *   - callback pointers (allocImage, freeImage, progress) that are not null
 *     but do not point to functions of the declared type and convention;
 *   - a fileName that is not NUL-terminated, or a capabilities pointer with
 *     room for fewer than 18 slots;
 *   - a record that the host changes or frees while a call is using it.
 */
#ifndef ZR_FORMAT_PLUGIN_H
#define ZR_FORMAT_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

/* One calling convention for the six entry points and the three callbacks. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZRF_CALL __stdcall
#else
#define ZRF_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 success, negative failure, 1 a save cancelled by progress. */
#define RESULT_OK ((int32_t)0)
#define RESULT_CANCELLED ((int32_t)1)
#define RESULT_NO_MEMORY ((int32_t)-1)
#define RESULT_FILE_ERROR ((int32_t)-3)
#define RESULT_BAD_FORMAT ((int32_t)-4)
#define RESULT_UNSUPPORTED_KIND ((int32_t)-32765)

/* Image kinds (ImageRecord.kind, ImageInfo.kind, allocImage's kind). */
#define KIND_BILEVEL 0u  /* 1 bit per pixel, 0 black, 1 white */
#define KIND_GRAY4 1u    /* 4 bits, 16 gray palette entries */
#define KIND_PALETTE4 2u /* 4 bits, 16 colour palette entries */
#define KIND_GRAY8 3u    /* 8 bits, 256 gray palette entries */
#define KIND_PALETTE8 4u /* 8 bits, 256 colour palette entries */
/* kind 5 belongs to the host; the module never produces or saves it */
#define KIND_RGB24 6u    /* 24 bits, channel order given by FLAG_BGR_ORDER */

/* Layout flags of an ImageHandle; bits above bit 2 are ignored. */
#define FLAG_DWORD_ROWS 1u /* stride is the BMP row length */
#define FLAG_BGR_ORDER 2u  /* KIND_RGB24 pixels are blue, green, red */
#define FLAG_BOTTOM_UP 4u  /* the first row at pixels is the bottom row */

/*
 * Bits per pixel of an image kind: 1 for KIND_BILEVEL, 4 for KIND_GRAY4 and
 * KIND_PALETTE4, 8 for KIND_GRAY8 and KIND_PALETTE8, 24 for KIND_RGB24, and
 * 0 for kind 5 and every kind above 6. The argument is evaluated more than
 * once.
 */
#define ZRF_KIND_BITS(kind)                                                     \
    ((kind) == KIND_BILEVEL ? 1u                                                \
     : ((kind) == KIND_GRAY4 || (kind) == KIND_PALETTE4) ? 4u                   \
     : ((kind) == KIND_GRAY8 || (kind) == KIND_PALETTE8) ? 8u                   \
     : (kind) == KIND_RGB24 ? 24u                                               \
                            : 0u)

/*
 * Row lengths of an image of `kind` and `width` pixels, in 64-bit arithmetic
 * (no wrap): the packed row length, (bits x width + 7) / 8, which is the
 * least stride without FLAG_DWORD_ROWS; and the BMP row length, the packed
 * length rounded up to a multiple of 4, which is the stride that
 * FLAG_DWORD_ROWS promises and the length of one row in a BMP file.
 */
#define ZRF_PACKED_ROW_BYTES(kind, width) \
    (((uint64_t)ZRF_KIND_BITS(kind) * (uint64_t)(width) + 7u) / 8u)
#define ZRF_ROW_BYTES(kind, width) \
    ((((uint64_t)ZRF_KIND_BITS(kind) * (uint64_t)(width) + 31u) / 32u) * 4u)

#define ZRF_CAPABILITY_SLOTS 18
#define ZRF_PALETTE_ENTRIES 256

typedef struct RgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} RgbQuad;

/*
 * The host's image block. The pixel rows start at byte 1088 (the field
 * `pixels`) and run for height x stride bytes; a host allocates
 * ZRF_IMAGE_RECORD_BYTES(stride, height) bytes for a record.
 */
typedef struct ImageRecord {
    uint32_t kind;
    uint32_t width;
    uint32_t stride;
    uint32_t height;
    uint32_t xDpi;
    uint32_t yDpi;
    uint8_t hostReserved[40];
    RgbQuad palette[ZRF_PALETTE_ENTRIES];
    uint8_t pixels[4]; /* first bytes of the rows; the rows continue past it */
} ImageRecord;

#define ZRF_PIXELS_OFFSET ((size_t)1088)
#define ZRF_IMAGE_RECORD_BYTES(stride, height) \
    (ZRF_PIXELS_OFFSET + (size_t)(stride) * (size_t)(height))

typedef struct ImageHandle {
    ImageRecord* record;
    uint32_t flags;
} ImageHandle;

typedef struct FileInfo {
    uint32_t imageCount; /* always 1 */
    uint32_t reserved;   /* always 0 */
} FileInfo;

typedef struct ImageInfo {
    uint32_t kind;
    uint32_t width;
    uint32_t depthBytes; /* bytes per pixel of the file, rounded up: 1 or 3 */
    uint32_t height;
    uint32_t xDpi;
    uint32_t yDpi;
} ImageInfo;

typedef struct CapabilityRecord {
    uint32_t slots[ZRF_CAPABILITY_SLOTS]; /* slots 0..6: kind can be saved */
} CapabilityRecord;

/* Host callbacks. */
typedef ImageHandle*(ZRF_CALL* AllocImageFn)(uint32_t kind, const void* palette, uint32_t width,
                                              uint32_t reserved, uint32_t height, uint32_t xDpi,
                                              uint32_t yDpi, uint32_t hostArg1, uint32_t hostArg2);
typedef int32_t(ZRF_CALL* FreeImageFn)(ImageHandle* image);
typedef int32_t(ZRF_CALL* ProgressCallback)(uint32_t totalRows, uint32_t row, uint32_t userData);

typedef struct HostAllocTable {
    AllocImageFn allocImage;
    FreeImageFn freeImage;
} HostAllocTable;

/* Entry-point types. */
typedef int32_t(ZRF_CALL* ZRF_GetFileInfoFn)(const char* fileName, FileInfo* fileInfo);
typedef int32_t(ZRF_CALL* ZRF_GetImageInfoFn)(const char* fileName, uint32_t imageIndex,
                                              ImageInfo* imageInfo);
typedef int32_t(ZRF_CALL* ZRF_ReadImageFn)(ImageHandle** image, const HostAllocTable* allocTable,
                                           const char* fileName, uint32_t imageIndex,
                                           uint32_t hostArg1, uint32_t hostArg2,
                                           ProgressCallback progress, uint32_t userData);
typedef int32_t(ZRF_CALL* ZRF_SaveImageFn)(const char* fileName, uint32_t* imagesWritten,
                                           const ImageHandle* image, ProgressCallback progress,
                                           uint32_t userData);
typedef int32_t(ZRF_CALL* ZRF_DeleteImageFn)(const char* fileName, uint32_t imageIndex);

typedef struct FormatFunctionTable {
    ZRF_GetFileInfoFn getFileInfo;
    ZRF_GetImageInfoFn getImageInfo;
    ZRF_ReadImageFn readImage;
    ZRF_SaveImageFn saveImage;
    ZRF_DeleteImageFn deleteImage;
} FormatFunctionTable;

typedef const FormatFunctionTable*(ZRF_CALL* ZRF_GetCapabilityFn)(uint32_t versionMajor,
                                                                   uint32_t versionMinor,
                                                                   CapabilityRecord* capabilities);

/* The exported entry points, for hosts and tests that link the module. */
const FormatFunctionTable* ZRF_CALL ZRF_GetCapability(uint32_t versionMajor, uint32_t versionMinor,
                                                      CapabilityRecord* capabilities);
int32_t ZRF_CALL ZRF_GetFileInfo(const char* fileName, FileInfo* fileInfo);
int32_t ZRF_CALL ZRF_GetImageInfo(const char* fileName, uint32_t imageIndex, ImageInfo* imageInfo);
int32_t ZRF_CALL ZRF_ReadImage(ImageHandle** image, const HostAllocTable* allocTable,
                               const char* fileName, uint32_t imageIndex, uint32_t hostArg1,
                               uint32_t hostArg2, ProgressCallback progress, uint32_t userData);
int32_t ZRF_CALL ZRF_SaveImage(const char* fileName, uint32_t* imagesWritten,
                               const ImageHandle* image, ProgressCallback progress,
                               uint32_t userData);
int32_t ZRF_CALL ZRF_DeleteImage(const char* fileName, uint32_t imageIndex);

/* The byte layout both sides rely on. */
#ifdef __cplusplus
#define ZRF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZRF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZRF_STATIC_ASSERT(sizeof(RgbQuad) == 4, "RgbQuad is 4 bytes");
ZRF_STATIC_ASSERT(offsetof(ImageRecord, hostReserved) == 24, "hostReserved at 24");
ZRF_STATIC_ASSERT(offsetof(ImageRecord, palette) == 64, "palette at 64");
ZRF_STATIC_ASSERT(offsetof(ImageRecord, pixels) == 1088, "pixels at 1088");
ZRF_STATIC_ASSERT(sizeof(CapabilityRecord) == 72, "CapabilityRecord is 72 bytes");
ZRF_STATIC_ASSERT(sizeof(FileInfo) == 8, "FileInfo is 8 bytes");
ZRF_STATIC_ASSERT(sizeof(ImageInfo) == 24, "ImageInfo is 24 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
ZRF_STATIC_ASSERT(offsetof(ImageHandle, flags) == 4, "flags at byte 4 in a 32-bit build");
ZRF_STATIC_ASSERT(sizeof(HostAllocTable) == 8, "two 32-bit pointers");
ZRF_STATIC_ASSERT(sizeof(FormatFunctionTable) == 20, "five 32-bit pointers");
#endif
#undef ZRF_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ZR_FORMAT_PLUGIN_H */
