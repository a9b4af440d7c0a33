/* SPDX-License-Identifier: MIT */
/*
 * A host that links ZR_BMP.fmt at build time, through the Windows archive's
 * import library, and calls the six entry points by name (never through
 * GetProcAddress). It needs nothing but KERNEL32: no C runtime, so that it
 * links with MinGW-w64's gcc and with clang and lld-link for the MSVC
 * target alike, where no MSVC runtime is at hand. Built with -nostdlib and
 * zr_start as its entry point.
 *
 *   linked_host IN.bmp OUT.bmp SCRATCH.bmp
 *
 * Agrees on version 1.0 (and is refused 2.0), prints the capability slots,
 * describes IN through the entry points and through the table, loads it
 * (BMP row layout, bottom row first, blue-green-red), counting the progress
 * calls, saves it as OUT, saves it as SCRATCH and deletes that. One line of
 * results a step; the test compares them with the file and OUT's pixels
 * with IN's. Exits 0 when every call returned what it should.
 */
#include "format_plugin.h"

#define ZR_WINAPI __stdcall
typedef void* ZrHandle;
__declspec(dllimport) ZrHandle ZR_WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int ZR_WINAPI WriteFile(ZrHandle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) ZrHandle ZR_WINAPI GetProcessHeap(void);
__declspec(dllimport) void* ZR_WINAPI HeapAlloc(ZrHandle heap, unsigned long flags, size_t size);
__declspec(dllimport) int ZR_WINAPI HeapFree(ZrHandle heap, unsigned long flags, void* memory);
__declspec(dllimport) char* ZR_WINAPI GetCommandLineA(void);
__declspec(dllimport) __declspec(noreturn) void ZR_WINAPI ExitProcess(unsigned int code);

#define ZR_STD_OUTPUT ((unsigned long)-11)
#define ZR_HEAP_ZERO_MEMORY 0x8u

static int failures;

static void put(const char* text) {
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0') {
        ++length;
    }
    WriteFile(GetStdHandle(ZR_STD_OUTPUT), text, length, &written, NULL);
}

static void putNumber(int32_t value) {
    char digits[12];
    int at = 11;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    if (value < 0) {
        digits[--at] = '-';
    }
    put(" ");
    put(digits + at);
}

static void expect(int condition, const char* what) {
    if (!condition) {
        ++failures;
        put("FAIL ");
        put(what);
        put("\n");
    }
}

/* The image the module asks for, with the palette it hands over. */
static int32_t progressCalls;

static ImageHandle* ZRF_CALL allocImage(uint32_t kind, const void* palette, uint32_t width,
                                        uint32_t reserved, uint32_t height, uint32_t xDpi,
                                        uint32_t yDpi, ZRF_HostValue hostArg1,
                                        ZRF_HostValue hostArg2) {
    ImageHandle* handle;
    ImageRecord* record;
    uint32_t stride = (uint32_t)ZRF_ROW_BYTES(kind, width);
    expect(reserved == 0u, "allocImage's reserved argument");
    expect(hostArg1 == (ZRF_HostValue)0x1234u && hostArg2 == (ZRF_HostValue)&failures,
           "allocImage's host arguments");
    handle = (ImageHandle*)HeapAlloc(GetProcessHeap(), ZR_HEAP_ZERO_MEMORY, sizeof(ImageHandle));
    record = (ImageRecord*)HeapAlloc(GetProcessHeap(), ZR_HEAP_ZERO_MEMORY,
                                     ZRF_IMAGE_RECORD_BYTES(stride, height));
    if (handle == NULL || record == NULL) {
        return NULL;
    }
    record->kind = kind;
    record->width = width;
    record->stride = stride;
    record->height = height;
    record->xDpi = xDpi;
    record->yDpi = yDpi;
    if (palette != NULL) {
        const unsigned char* from = (const unsigned char*)palette;
        unsigned char* to = (unsigned char*)record->palette;
        size_t i;
        for (i = 0; i < sizeof record->palette; ++i) {
            to[i] = from[i];
        }
    }
    handle->record = record;
    handle->flags = FLAG_DWORD_ROWS | FLAG_BGR_ORDER | FLAG_BOTTOM_UP;
    return handle;
}

static int32_t ZRF_CALL freeImage(ImageHandle* image) {
    HeapFree(GetProcessHeap(), 0, image->record);
    HeapFree(GetProcessHeap(), 0, image);
    return RESULT_OK;
}

static int32_t ZRF_CALL progress(uint32_t totalRows, uint32_t row, ZRF_HostValue userData) {
    expect(userData == (ZRF_HostValue)&progressCalls, "progress's userData");
    expect(row == (uint32_t)progressCalls + 1u || row == (uint32_t)progressCalls,
           "progress rows in order");
    (void)totalRows;
    ++progressCalls;
    return 1;
}

/* The command line's words, in place: quotes group, nothing is escaped. */
static int splitCommandLine(char* line, char** words, int most) {
    int count = 0;
    while (*line != '\0' && count < most) {
        char quote = 0;
        while (*line == ' ' || *line == '\t') {
            ++line;
        }
        if (*line == '\0') {
            break;
        }
        if (*line == '"') {
            quote = *line++;
        }
        words[count++] = line;
        while (*line != '\0' && (quote ? *line != quote : (*line != ' ' && *line != '\t'))) {
            ++line;
        }
        if (*line != '\0') {
            *line++ = '\0';
        }
    }
    return count;
}

static void describe(const char* label, const char* name, int32_t result, const ImageInfo* info) {
    put(label);
    put(" ");
    put(name);
    putNumber(result);
    putNumber((int32_t)info->kind);
    putNumber((int32_t)info->width);
    putNumber((int32_t)info->height);
    putNumber((int32_t)info->xDpi);
    putNumber((int32_t)info->yDpi);
    put("\n");
}

static int run(void) {
    char* words[4];
    CapabilityRecord caps;
    FileInfo fileInfo;
    ImageInfo info;
    ImageInfo viaTable;
    HostAllocTable alloc;
    ImageHandle* image = NULL;
    const FormatFunctionTable* table;
    uint32_t written = 0;
    int32_t result;
    int slot;
    if (splitCommandLine(GetCommandLineA(), words, 4) != 4) {
        put("usage: linked_host IN.bmp OUT.bmp SCRATCH.bmp\n");
        return 2;
    }

    expect(ZRF_GetCapability(2u, 0u, NULL) == NULL, "version 2.0 refused");
    for (slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        caps.slots[slot] = 0xFFu;
    }
    table = ZRF_GetCapability(ZRF_INTERFACE_MAJOR, ZRF_INTERFACE_MINOR, &caps);
    expect(table != NULL, "version 1.0 agreed");
    if (table == NULL) {
        return 1;
    }
    put("capability");
    for (slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        putNumber((int32_t)caps.slots[slot]);
    }
    put("\n");

    fileInfo.imageCount = 0;
    fileInfo.reserved = 7;
    result = ZRF_GetFileInfo(words[1], &fileInfo);
    put("probe ");
    put(words[1]);
    putNumber(result);
    putNumber((int32_t)fileInfo.imageCount);
    putNumber((int32_t)fileInfo.reserved);
    put("\n");

    result = ZRF_GetImageInfo(words[1], 0u, &info);
    describe("info", words[1], result, &info);
    result = table->getImageInfo(words[1], 0u, &viaTable);
    describe("table-info", words[1], result, &viaTable);

    alloc.allocImage = allocImage;
    alloc.freeImage = freeImage;
    result = ZRF_ReadImage(&image, &alloc, words[1], 0u, (ZRF_HostValue)0x1234u,
                           (ZRF_HostValue)&failures, progress, (ZRF_HostValue)&progressCalls);
    put("load ");
    put(words[1]);
    putNumber(result);
    putNumber(progressCalls);
    put("\n");
    if (result != RESULT_OK || image == NULL) {
        return 1;
    }

    result = ZRF_SaveImage(words[2], &written, image, NULL, 0u);
    put("save ");
    put(words[2]);
    putNumber(result);
    putNumber((int32_t)written);
    put("\n");

    written = 0;
    result = table->saveImage(words[3], &written, image, NULL, 0u);
    put("save ");
    put(words[3]);
    putNumber(result);
    putNumber((int32_t)written);
    put("\n");
    result = ZRF_DeleteImage(words[3], 0u);
    put("delete ");
    put(words[3]);
    putNumber(result);
    putNumber(ZRF_GetFileInfo(words[3], &fileInfo));
    put("\n");

    freeImage(image);
    return failures == 0 ? 0 : 1;
}

void ZR_WINAPI zr_start(void);
void ZR_WINAPI zr_start(void) {
    ExitProcess((unsigned int)run());
}
