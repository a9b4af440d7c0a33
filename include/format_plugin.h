// SPDX-License-Identifier: MIT
/*
 * format_plugin.h - the binary interface between a host image application
 * and the ZR_BMP.fmt image-format module.
 *
 * Valid C99 and C++. Every field and parameter that crosses the boundary is
 * 32 bits wide in the 32-bit Windows module; on 64-bit platforms pointers,
 * and the values a host passes for its own use (ZRF_HostValue), are 64 bits.
 * All multi-byte values are little-endian.
 *
 * Threads: every entry point may be called from any thread, and calls on
 * different threads are safe, loads of the same file among them. The module
 * starts no thread and takes no lock; it calls each callback on the thread
 * of the call that was handed it, inside that call.
 *
 * Call sequence:
 *   1. load the module by its full path (LoadLibraryExA / dlopen) and look
 *      up ZRF_GetCapability;
 *   2. ZRF_GetCapability(ZRF_INTERFACE_MAJOR, ZRF_INTERFACE_MINOR, &caps):
 *      null means "do not use this module"; otherwise the returned table
 *      reaches the five working entry points;
 *   3. ZRF_GetFileInfo / ZRF_GetImageInfo to probe and describe a file;
 *   4. ZRF_ReadImage to load into an image that the host allocates through
 *      its HostAllocTable; ZRF_SaveImage to write a host image;
 *   5. ZRF_DeleteImage to remove a file by name.
 *
 * Sharing: a load holds its file shared with other loads, a save and a
 * delete hold theirs exclusively, as Windows' sharing modes do (a load or
 * a save meeting a conflicting holder fails with RESULT_FILE_ERROR). On
 * Linux the holds are locks, so they keep out the programs that take the
 * same locks: this module in any process, and zrhost. A program that
 * writes the file in place without them cannot be kept out; a load notices
 * when such a writer changed the file's size or times while it read, and
 * fails with RESULT_FILE_ERROR instead of handing over a mixed picture (a
 * write already under way when the load opened the file can escape that:
 * docs/robustness.md).
 *
 * Host mistakes the module detects, and what it answers:
 *   - ZRF_ReadImage with a null image out-pointer, a null allocTable or a
 *     null allocImage: RESULT_NO_MEMORY, nothing allocated;
 *   - allocImage handing back a handle whose record is null, or a record of
 *     at least one row whose stride breaks the rule of FLAG_DWORD_ROWS for
 *     the record's kind and width (see the layout flags below; a kind other
 *     than 0 to 4 and 6 has no stride that keeps it), or whose stride is
 *     above 0xFFFFFFFC without FLAG_DWORD_ROWS: RESULT_NO_MEMORY, no row
 *     read and no progress call, the handle given back through freeImage
 *     (a record of height 0 has nothing written into it, and its load
 *     succeeds whatever its stride);
 *   - a null freeImage: a failed load then gives nothing back, and the image
 *     stays the host's;
 *   - ZRF_SaveImage with a null handle or record, a kind above 6 or kind 5:
 *     RESULT_UNSUPPORTED_KIND; a KIND_RGB24 image without FLAG_BGR_ORDER
 *     whose stride is below 3 x width, or an image whose rows go out
 *     straight from memory (FLAG_DWORD_ROWS and FLAG_BOTTOM_UP, and for
 *     KIND_RGB24 also FLAG_BGR_ORDER) with a stride below the BMP row
 *     length: RESULT_UNSUPPORTED_KIND (an image of height 0 is saved
 *     whatever its stride); no file is created in any of these cases;
 *   - a null fileName: RESULT_FILE_ERROR from every entry point; a null
 *     FileInfo, ImageInfo, imagesWritten or capabilities pointer: the call
 *     does its work and writes nothing there.
 *
 * Host mistakes the module cannot detect (it relies on the host for them):
 *   - an ImageRecord whose pixel area is smaller than height x stride bytes,
 *     or a record pointer that does not point to a live record;
 *   - an image to save with a stride above the BMP row length and
 *     FLAG_DWORD_ROWS: a save whose rows go out straight from memory steps
 *     by the BMP row length, so the file holds the bytes as they lie, not
 *     the rows the stride describes;
 *   - a record from allocImage whose kind, width or height disagree with the
 *     file, its stride keeping the rule of its own kind and width: the rows
 *     are filled as the record says, within its height x stride bytes, so
 *     the pixels land where the record puts them (a record taller than the
 *     file ends in RESULT_FILE_ERROR);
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

/*
 * The typed constants below are casts in C and static_casts in C++, so that
 * C++ hosts may build with -Wold-style-cast; the values are the same.
 */
#ifdef __cplusplus
#define ZRF_CAST_(type, value) (static_cast<type>(value))
#else
#define ZRF_CAST_(type, value) ((type)(value))
#endif

/* The interface version this header describes: the two numbers a host
 * passes to ZRF_GetCapability. */
#define ZRF_INTERFACE_MAJOR 1u
#define ZRF_INTERFACE_MINOR 0u

/* Result codes: 0 success, negative failure, 1 a save cancelled by progress. */
#define RESULT_OK ZRF_CAST_(int32_t, 0)
#define RESULT_CANCELLED ZRF_CAST_(int32_t, 1)
#define RESULT_NO_MEMORY ZRF_CAST_(int32_t, -1)
#define RESULT_FILE_ERROR ZRF_CAST_(int32_t, -3)
#define RESULT_BAD_FORMAT ZRF_CAST_(int32_t, -4)
#define RESULT_UNSUPPORTED_KIND ZRF_CAST_(int32_t, -32765)

/* Image kinds (ImageRecord.kind, ImageInfo.kind, allocImage's kind). */
#define KIND_BILEVEL 0u  /* 1 bit per pixel; saved as 0 black, 1 white (see allocImage) */
#define KIND_GRAY4 1u    /* 4 bits, 16 gray palette entries */
#define KIND_PALETTE4 2u /* 4 bits, 16 colour palette entries */
#define KIND_GRAY8 3u    /* 8 bits, 256 gray palette entries */
#define KIND_PALETTE8 4u /* 8 bits, 256 colour palette entries */
/* kind 5 belongs to the host; the module never produces or saves it */
#define KIND_RGB24 6u    /* 24 bits, channel order given by FLAG_BGR_ORDER */

/*
 * Layout flags of an ImageHandle; bits above bit 2 are ignored.
 *
 * FLAG_DWORD_ROWS set: stride is exactly ZRF_ROW_BYTES(kind, width), the BMP
 *   row length; each row, with the bytes that fill it up to a multiple of 4,
 *   lies in memory as in a BMP file.
 * FLAG_DWORD_ROWS clear: stride is at least ZRF_PACKED_ROW_BYTES(kind, width),
 *   and stride rounded up to a multiple of 4 is ZRF_ROW_BYTES(kind, width).
 * FLAG_BGR_ORDER set: the three bytes of a KIND_RGB24 pixel are blue, green,
 *   red, as in a BMP file; clear, red, green, blue. No meaning for other kinds.
 * FLAG_BOTTOM_UP set: the first row at `pixels` is the bottom row of the
 *   picture; clear, the top row.
 */
#define FLAG_DWORD_ROWS 1u
#define FLAG_BGR_ORDER 2u
#define FLAG_BOTTOM_UP 4u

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

#define ZRF_PIXELS_OFFSET ZRF_CAST_(size_t, 1088)
#define ZRF_IMAGE_RECORD_BYTES(stride, height) \
    (ZRF_PIXELS_OFFSET + ZRF_CAST_(size_t, stride) * ZRF_CAST_(size_t, height))

/*
 * Row lengths of an image of `kind` and `width` pixels, in 64-bit arithmetic
 * (no wrap): the packed row length, (bits x width + 7) / 8, which is the
 * least stride without FLAG_DWORD_ROWS; and the BMP row length, the packed
 * length rounded up to a multiple of 4, which is the stride that
 * FLAG_DWORD_ROWS promises and the length of one row in a BMP file.
 */
#define ZRF_PACKED_ROW_BYTES(kind, width) \
    ((ZRF_CAST_(uint64_t, ZRF_KIND_BITS(kind)) * ZRF_CAST_(uint64_t, width) + 7u) / 8u)
#define ZRF_ROW_BYTES(kind, width) \
    (((ZRF_CAST_(uint64_t, ZRF_KIND_BITS(kind)) * ZRF_CAST_(uint64_t, width) + 31u) / 32u) * 4u)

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

/*
 * Slots 0 to 6, indexed by kind: 1 when ZRF_SaveImage takes that kind.
 * Slot 16 is 1 after every accepted agreement and promises nothing: the
 * module never reads it, and a host should not act on it. All other slots
 * are 0.
 */
typedef struct CapabilityRecord {
    uint32_t slots[ZRF_CAPABILITY_SLOTS];
} CapabilityRecord;

/*
 * ZRF_HostValue - what a host passes for its own use (ZRF_ReadImage's
 * hostArg1 and hostArg2, and the userData of a load or a save) and gets
 * back, unchanged, in allocImage and in every progress call: the module
 * never looks at it. Pointer-sized, so that a host can pass a pointer to its
 * own context: 32 bits on 32-bit Windows, as it always was there, 64 bits on
 * 64-bit Windows and on 64-bit Linux. A host whose sources must build with
 * headers from before it (where these values were uint32_t) tests
 * ZRF_HOST_VALUE_IS_POINTER_SIZED, which this header defines as 1.
 */
typedef uintptr_t ZRF_HostValue;
#define ZRF_HOST_VALUE_IS_POINTER_SIZED 1

/*
 * allocImage - the host's allocator of the image a load fills.
 *
 * Called by ZRF_ReadImage at most once, after the file is recognised, open
 * and positioned at its pixel data, before any row is read, on the thread
 * of the load.
 *   kind       the file's kind: 0, 1, 2, 3, 4 or 6;
 *   palette    the module's buffer of ZRF_PALETTE_ENTRIES (256) RgbQuad
 *              entries, 1024 bytes, valid only during this call: a host
 *              that keeps the palette must copy it. Meaningful are entries
 *              0 to 15 for kinds 1 and 2, all 256 for kinds 3 and 4, none
 *              for kinds 0 and 6; the others hold zero. Two rules follow:
 *              - kind 3 (8-bit gray): the table need not be a ramp, nor in
 *                order (a file may run from white to black); pixel value v
 *                shows as the gray of entry v, not as level v, so keep this
 *                palette and map through it;
 *              - kind 0 (bilevel): no colours come here. The bits arrive as
 *                the file stores them, and the file's own two table entries
 *                (bytes 54-57 for bit 0, 58-61 for bit 1) say what each
 *                shows; a host reads them from the file itself (a blank page
 *                is often stored white first);
 *   width, height   the picture's size in pixels (height: the absolute
 *              value of the file's signed height, 0 possible);
 *   reserved   always 0;
 *   xDpi, yDpi the file's resolution in dots per inch;
 *   hostArg1, hostArg2   ZRF_ReadImage's arguments of those names.
 * Returns a handle, or null when the image cannot be had. The handle and its
 * record are the host's. A usable record has the kind, width and height
 * asked for, a stride that keeps the promise of the handle's flags, and
 * height x stride writable bytes at `pixels`; the module writes those rows
 * only, never a header field or the palette of the record.
 */
typedef ImageHandle*(ZRF_CALL* AllocImageFn)(uint32_t kind, const void* palette, uint32_t width,
                                              uint32_t reserved, uint32_t height, uint32_t xDpi,
                                              uint32_t yDpi, ZRF_HostValue hostArg1,
                                              ZRF_HostValue hostArg2);

/*
 * freeImage - gives back an image that a load will not hand over.
 *
 * Called by ZRF_ReadImage at most once, with the handle that allocImage
 * returned in the same call, and only when the load fails after allocImage
 * returned a handle (the record may then hold some rows). The module drops
 * the handle; the result is ignored.
 */
typedef int32_t(ZRF_CALL* FreeImageFn)(ImageHandle* image);

/*
 * ProgressCallback - told of every row; can cancel.
 *
 * Called after each row has been stored in the image (ZRF_ReadImage) or
 * written to the file (ZRF_SaveImage), on the caller's thread, never for an
 * image of height 0, and never when the pointer passed is null.
 *   totalRows  the record's height;
 *   row        the 1-based number of the row just handled;
 *   userData   the entry point's last argument, unchanged.
 * Returns nonzero to go on, zero to cancel at once, the last row included:
 * a cancelled load returns RESULT_FILE_ERROR and gives its image back
 * through freeImage; a cancelled save returns RESULT_CANCELLED and deletes
 * its file. During a load of a KIND_RGB24 image without FLAG_BGR_ORDER the
 * rows are still blue, green, red; they are reordered after the last row.
 */
typedef int32_t(ZRF_CALL* ProgressCallback)(uint32_t totalRows, uint32_t row,
                                            ZRF_HostValue userData);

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
                                           ZRF_HostValue hostArg1, ZRF_HostValue hostArg2,
                                           ProgressCallback progress, ZRF_HostValue userData);
typedef int32_t(ZRF_CALL* ZRF_SaveImageFn)(const char* fileName, uint32_t* imagesWritten,
                                           const ImageHandle* image, ProgressCallback progress,
                                           ZRF_HostValue userData);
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

/*
 * The exported entry points, for hosts and tests that link the module.
 *
 * Common to all: fileName is a NUL-terminated 8-bit name in the process's
 * code page, passed to the operating system unchanged; a null fileName gives
 * RESULT_FILE_ERROR. On Linux it is bytes (UTF-8 in current locales). On
 * Windows it is the ANSI code page (GetACP), and a name with characters
 * outside it (CJK under code page 1252, emoji under any) reaches the system
 * with those replaced, by question marks (RESULT_FILE_ERROR) or look-alikes
 * (another name), unless the host's
 * application manifest (resource RT_MANIFEST, id 1) makes UTF-8 its code
 * page, inside its <assembly> element:
 *     <application xmlns="urn:schemas-microsoft-com:asm.v3">
 *       <windowsSettings>
 *         <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings"
 *           >UTF-8</activeCodePage>
 *       </windowsSettings>
 *     </application>
 * Windows 10 version 1903 and later then give the process UTF-8 through
 * every A function, and names of any script work; older Windows ignores the
 * element and names stay in the ANSI code page. Either way a host turns a
 * wide name into fileName with WideCharToMultiByte(CP_ACP, ...).
 * imageIndex is never looked at (a BMP file holds one image). The module
 * keeps no pointer it is handed beyond the call, holds a file open only
 * during the call that opened it, and writes an out-parameter only on
 * RESULT_OK (a null out-parameter is skipped). Nothing but the result code
 * reports a failure.
 */

/*
 * ZRF_GetCapability - agrees on the interface version.
 *
 * Accepts major 0 with any minor, and 1.0. On acceptance the module's
 * capability record takes its agreed values (slots 0 to 4 and 6: 1, the
 * kinds it saves; slot 16: 1; all others 0), which are copied to
 * *capabilities when that is not null, and the result is the module's
 * function table: constant, the module's, valid while the module is loaded.
 * On refusal the result is null, *capabilities is not written and the
 * module's record stays as it was (all zero before the first acceptance, so
 * that every save is refused until then). Safe to call from any thread.
 */
const FormatFunctionTable* ZRF_CALL ZRF_GetCapability(uint32_t versionMajor, uint32_t versionMinor,
                                                      CapabilityRecord* capabilities);

/*
 * ZRF_GetFileInfo - is this a BMP file the module reads?
 *
 * RESULT_OK: the file starts with "BM", its info header is 40 bytes long and
 *   uncompressed; *fileInfo becomes {1, 0}.
 * RESULT_FILE_ERROR: the file cannot be opened, or is shorter than the two
 *   headers (54 bytes), or a read fails.
 * RESULT_BAD_FORMAT: another signature, header size or compression.
 */
int32_t ZRF_CALL ZRF_GetFileInfo(const char* fileName, FileInfo* fileInfo);

/*
 * ZRF_GetImageInfo - describes the picture of a BMP file.
 *
 * RESULT_OK: as ZRF_GetFileInfo, with a bit count of 1, 4, 8 or 24 and the
 *   colour table of a 4-bit (16 entries) or 8-bit (256 entries) file
 *   readable from byte 54 on. *imageInfo becomes the kind (4 and 8 bits:
 *   gray when every table entry has blue = green = red), biWidth as
 *   stored, depthBytes (3 for 24 bits, else 1), the absolute value of
 *   biHeight, and the resolution in dots per inch, each signed
 *   pixels-per-metre value p as p x 0.0254 + 0.5 truncated toward zero
 *   (a negative result stored as its 32-bit two's complement).
 * RESULT_FILE_ERROR: as ZRF_GetFileInfo, or the colour table is cut short.
 * RESULT_BAD_FORMAT: as ZRF_GetFileInfo, or any other bit count.
 */
int32_t ZRF_CALL ZRF_GetImageInfo(const char* fileName, uint32_t imageIndex, ImageInfo* imageInfo);

/*
 * ZRF_ReadImage - loads the picture of a BMP file into an image the host
 * allocates.
 *
 * Classifies the file as ZRF_GetImageInfo does, opens it, goes to its pixel
 * data (bfOffBits), then asks allocTable->allocImage for the image and
 * reads the rows into it, one file row per record row, in the order that
 * the sign of biHeight and FLAG_BOTTOM_UP ask for. Each file row is the
 * record's stride long (rounded up to a multiple of 4 without
 * FLAG_DWORD_ROWS); the pixel bytes arrive as the file holds them, apart
 * from the channel order of KIND_RGB24 records without FLAG_BGR_ORDER.
 * progress, when not null, is called after every row with userData, in
 * order. During progress(totalRows, k) rows 1 to k are in place, still in
 * the file's channel order (blue, green, red at 24 bits; any exchange
 * comes after the last row); rows after k may already hold their file
 * bytes, in a load cancelled at row k too.
 *
 * What the pixels show (see allocImage): a KIND_GRAY8 value v is the gray
 * of entry v of the palette handed to allocImage, whatever order that table
 * is in; a KIND_BILEVEL bit b is the file's table entry b (bytes 54-61 of
 * the file), which the module does not hand over: read the two entries
 * yourself, or a file stored white first shows as its negative.
 *
 * Ownership: the image is the host's from the moment allocImage returns it.
 * On RESULT_OK the handle is stored in *image and stays the host's. On any
 * failure *image is not written, and an image that allocImage returned goes
 * back through freeImage exactly once (a null freeImage leaves it with the
 * host).
 *
 * RESULT_OK: every row arrived and no progress call returned 0.
 * RESULT_FILE_ERROR and RESULT_BAD_FORMAT: ZRF_GetImageInfo's results, with
 *   no image asked for; RESULT_FILE_ERROR also when the file cannot be
 *   opened again, its headers and colour table read or bfOffBits reached,
 *   and when what that last open reads is not the file classified (another
 *   file was put in its place meanwhile: the headers fail the probe's tests
 *   or differ, byte for byte, from those classified), all with no image
 *   asked for; and, after allocImage, when a row comes short, when the row
 *   buffer cannot be had for a record of at least one row, when a
 *   progress call returns 0 (a cancelled load returns RESULT_FILE_ERROR),
 *   and, after every row, when the file's size, modification time or
 *   change time differs from what the last open found (a program that
 *   writes it in place without the module's locks changed it meanwhile;
 *   on Linux a rename of the file changes its change time too).
 * RESULT_NO_MEMORY: image, allocTable or allocImage is null (found after the
 *   file is open, with no image asked for); allocImage returns null; or the
 *   record's stride breaks the rule of its flag or the record cannot be
 *   filled safely (see "Host mistakes" above), no row read.
 */
int32_t ZRF_CALL ZRF_ReadImage(ImageHandle** image, const HostAllocTable* allocTable,
                               const char* fileName, uint32_t imageIndex, ZRF_HostValue hostArg1,
                               ZRF_HostValue hostArg2, ProgressCallback progress,
                               ZRF_HostValue userData);

/*
 * ZRF_SaveImage - saves a host image as an uncompressed, bottom-up BMP file.
 *
 * The handle and its record stay the host's; the module only reads them.
 * The file gets the kind's bit count (1, 4, 8 or 24) and colour table: black
 * and white for KIND_BILEVEL, the record's first 16 entries for kinds 1 and
 * 2, the gray ramp for KIND_GRAY8, all 256 entries for KIND_PALETTE8, none
 * for KIND_RGB24; its resolution is xDpi and yDpi in pixels per metre, each
 * the nearest integer to d x 100 / 2.54, reduced to its low 32 bits.
 * progress, when not null, is called after every row written, with userData.
 *
 * So a loaded image saved straight back can change its look, and a host
 * copying a file must do two things first: for KIND_GRAY8, replace each
 * pixel value v with the gray level of palette entry v (or save the image as
 * KIND_PALETTE8 with its table), since the file gets the ramp in which value
 * v is level v; for KIND_BILEVEL, invert every bit when the source file's
 * entry 0 is the lighter of its two, since the file gets bit 0 black and
 * bit 1 white.
 *
 * RESULT_OK: the file is complete and closed; *imagesWritten becomes 1.
 * RESULT_UNSUPPORTED_KIND: a null handle or record; a kind whose capability
 *   slot is 0 (every kind before the first accepted ZRF_GetCapability),
 *   kind 5 or a kind above 6; a width or height above 0x7FFFFFFF; a width
 *   whose row takes more than 0xFFFFFFF8 bits, that is above 0x3FFFFFFE
 *   at 4 bits (kinds 1 and 2), above 0x1FFFFFFF at 8 bits (kinds 3 and 4)
 *   and above 0x0AAAAAAA at 24 bits (1-bit rows always fit); a stride too
 *   short for the rows (see "Host mistakes" above). No file is created, an
 *   existing one is untouched.
 * RESULT_FILE_ERROR: the file cannot be created (an existing file of that
 *   name stays as it was), or a write fails. On Linux also, with nothing
 *   created or changed: a name that leads to anything but a regular file (a
 *   FIFO, a device), and a file longer than the process's file-size limit
 *   (RLIMIT_FSIZE) allows; so a save never raises SIGPIPE or SIGXFSZ.
 * RESULT_NO_MEMORY: the row buffer cannot be had.
 * RESULT_CANCELLED: a progress call returned 0, the last row included.
 * On every failure after the file was created the file is closed and
 * deleted, also where a file of that name existed before the call, and
 * *imagesWritten is not written. A file that this process may write but
 * not delete (on Linux: another user's writable file in a folder this
 * user may not write, or a sticky one) cannot be deleted: it stays,
 * truncated, holding none or part of the new picture, as on Windows,
 * where the save's create truncates it and the delete needs a right the
 * caller lacks. On Linux a failed save's file is found, and deleted,
 * wherever it was renamed to within its folder meanwhile; one moved to
 * another folder stays there.
 */
int32_t ZRF_CALL ZRF_SaveImage(const char* fileName, uint32_t* imagesWritten,
                               const ImageHandle* image, ProgressCallback progress,
                               ZRF_HostValue userData);

/*
 * ZRF_DeleteImage - deletes a file by name, BMP or not, without reading it.
 *
 * RESULT_OK when the operating system deletes it; RESULT_FILE_ERROR when it
 * refuses (no such file, no access, a file that a load or a save holds). On
 * Linux only a regular file, or a symbolic link itself, is ever removed, and
 * only while this process holds it so that no load or save can open it: a
 * file with no write permission, or one this user cannot open for writing,
 * is refused (Windows refuses a read-only file). A file that another
 * program renames over the name during the call stays; should a third take
 * the name in that instant, the second stays beside it, in sight, as
 * "NAME.zr-XXXXXX". docs/robustness.md lists the file systems on which a
 * narrower window remains.
 */
int32_t ZRF_CALL ZRF_DeleteImage(const char* fileName, uint32_t imageIndex);

/*
 * The byte layout both sides rely on, checked while compiling: with the
 * language's own assertion in C++11 and C11, and in C99 as a type of an
 * array whose size turns negative when the condition fails.
 */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZRF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZRF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define ZRF_STATIC_ASSERT_NAME2(line) zrf_layout_check_##line
#define ZRF_STATIC_ASSERT_NAME(line) ZRF_STATIC_ASSERT_NAME2(line)
#define ZRF_STATIC_ASSERT(cond, msg) \
    typedef char ZRF_STATIC_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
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
ZRF_STATIC_ASSERT(sizeof(ZRF_HostValue) == sizeof(void*), "a host value holds a pointer");
#undef ZRF_STATIC_ASSERT
#undef ZRF_STATIC_ASSERT_NAME
#undef ZRF_STATIC_ASSERT_NAME2

#ifdef __cplusplus
}
#endif

#endif /* ZR_FORMAT_PLUGIN_H */
