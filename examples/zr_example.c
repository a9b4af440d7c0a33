// SPDX-License-Identifier: MIT
/*
 * zr_example.c - the smallest complete host of the ZR_BMP.fmt module (C99).
 *
 *   zr_example IN.bmp OUT.bmp [MODULE]
 *
 * Loads the module by its full path (MODULE, or else ZR_EXAMPLE_MODULE
 * below), agrees on the interface version of the header, prints the file's
 * kind, size and resolution, loads it with a progress callback, prints the
 * colours its corner pixels show and saves a copy that looks the same.
 * Exit code 0 on success, 1 when the module refuses or fails, 2 for usage
 * and host-side errors. On Windows its manifest (zr_example.rc) makes the
 * names UTF-8, so that they may be of any script.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* readlink */
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format_plugin.h"

/* The module to load unless the command line names one: a full path, or a
 * path from the program's own folder. A build may name the installed
 * module: -DZR_EXAMPLE_MODULE="/usr/local/lib/zr/ZR_BMP.fmt". */
#ifndef ZR_EXAMPLE_MODULE
#define ZR_EXAMPLE_MODULE "ZR_BMP.fmt"
#endif

#define PATH_BYTES 4096

/*
 * Loading by full path only. A bare name would let the system search for
 * the module (on Windows the current folder and the PATH; on Linux the
 * library path), where anyone who can write a file may have planted one.
 */
#ifdef _WIN32
#include <windows.h>
static int isAbsolute(const char* path) {
    return path[0] == '\\' || path[0] == '/' || (path[0] != '\0' && path[1] == ':');
}
/* The folder of this program, with its final separator; 0 on failure. */
static size_t programFolder(char* out, size_t size) {
    const DWORD n = GetModuleFileNameA(NULL, out, (DWORD)size);
    size_t end = n > 0 && n < size ? n : 0;
    while (end > 0 && out[end - 1] != '\\' && out[end - 1] != '/') --end;
    return end;
}
/* The module and the DLLs it needs come from its own folder and System32
 * alone; LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR wants an absolute path. */
static void* openModule(const char* path, char* full, size_t size) {
    const DWORD n = GetFullPathNameA(path, (DWORD)size, full, NULL);
    if (n == 0 || n >= size) return NULL;
    return (void*)LoadLibraryExA(full, NULL,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#define MODULE_CLOSE(lib) FreeLibrary((HMODULE)(lib))
static ZRF_GetCapabilityFn findGetCapability(void* module) {
    FARPROC found = GetProcAddress((HMODULE)module, "ZRF_GetCapability");
    return (ZRF_GetCapabilityFn)(void (*)(void))found;
}
/* File names: this program's manifest (zr_example.rc) makes UTF-8 its code
 * page on Windows 10 version 1903 and later, so a name of any script reaches
 * the module as the user typed it. The console shows the names printed when
 * it takes UTF-8 too; it is the shell's, which gets its own back at exit. */
static UINT consoleBefore;
static void restoreConsole(void) { (void)SetConsoleOutputCP(consoleBefore); }
static void useUtf8Console(void) {
    consoleBefore = GetConsoleOutputCP(); /* 0: no console, nothing to set */
    if (consoleBefore != 0 && SetConsoleOutputCP(CP_UTF8)) (void)atexit(restoreConsole);
}
#else
#include <dlfcn.h>
#include <unistd.h>
static int isAbsolute(const char* path) { return path[0] == '/'; }
static size_t programFolder(char* out, size_t size) {
    const ssize_t n = readlink("/proc/self/exe", out, size);
    size_t end = n > 0 && (size_t)n < size ? (size_t)n : 0;
    while (end > 0 && out[end - 1] != '/') --end;
    return end;
}
/* dlopen searches the library path for a name without a slash. */
static void* openModule(const char* path, char* full, size_t size) {
    const char* prefix = strchr(path, '/') == NULL ? "./" : "";
    if ((size_t)snprintf(full, size, "%s%s", prefix, path) >= size) return NULL;
    return dlopen(full, RTLD_NOW | RTLD_LOCAL);
}
#define MODULE_CLOSE(lib) dlclose(lib)
static ZRF_GetCapabilityFn findGetCapability(void* module) {
    ZRF_GetCapabilityFn found;
    *(void**)&found = dlsym(module, "ZRF_GetCapability"); /* how POSIX converts dlsym's result */
    return found;
}
static void useUtf8Console(void) {} /* names are bytes, shown as they are */
#endif

/* The module a path names: a relative ZR_EXAMPLE_MODULE from the program's
 * folder, a relative MODULE from the current folder. Null on failure. */
static void* loadModule(const char* named, int builtIn, char* full, size_t size) {
    char joined[PATH_BYTES];
    const char* path = named;
    (void)snprintf(full, size, "%s", named); /* for the message, should the open fail */
    if (builtIn && !isAbsolute(named)) {
        const size_t folder = programFolder(joined, sizeof joined);
        if (folder == 0 || folder + strlen(named) >= sizeof joined) return NULL;
        memcpy(joined + folder, named, strlen(named) + 1);
        path = joined;
        (void)snprintf(full, size, "%s", path);
    }
    return openModule(path, full, size);
}

static const char* resultName(int32_t result) {
    switch (result) {
    case RESULT_OK: return "RESULT_OK";
    case RESULT_CANCELLED: return "RESULT_CANCELLED";
    case RESULT_NO_MEMORY: return "RESULT_NO_MEMORY";
    case RESULT_FILE_ERROR: return "RESULT_FILE_ERROR";
    case RESULT_BAD_FORMAT: return "RESULT_BAD_FORMAT";
    case RESULT_UNSUPPORTED_KIND: return "RESULT_UNSUPPORTED_KIND";
    default: return "an unknown result code";
    }
}

/* The host's image: top row first, red-green-blue, rows padded to 4 bytes. */
static ImageHandle* ZRF_CALL allocImage(uint32_t kind, const void* palette, uint32_t width,
                                        uint32_t reserved, uint32_t height, uint32_t xDpi,
                                        uint32_t yDpi, ZRF_HostValue hostArg1,
                                        ZRF_HostValue hostArg2) {
    const uint64_t stride = ZRF_ROW_BYTES(kind, width);
    ImageHandle* handle;
    (void)reserved, (void)hostArg1, (void)hostArg2;
    if (ZRF_KIND_BITS(kind) == 0 || stride > UINT32_MAX ||
        (height != 0 && stride > (SIZE_MAX - ZRF_PIXELS_OFFSET) / height)) return NULL;
    handle = (ImageHandle*)malloc(sizeof *handle);
    if (handle == NULL) return NULL;
    handle->flags = FLAG_DWORD_ROWS;
    handle->record = (ImageRecord*)calloc(1, ZRF_IMAGE_RECORD_BYTES(stride, height));
    if (handle->record == NULL) {
        free(handle);
        return NULL;
    }
    handle->record->kind = kind;
    handle->record->width = width;
    handle->record->stride = (uint32_t)stride;
    handle->record->height = height;
    handle->record->xDpi = xDpi;
    handle->record->yDpi = yDpi;
    if (palette != NULL) memcpy(handle->record->palette, palette, sizeof handle->record->palette);
    return handle;
}

static int32_t ZRF_CALL freeImage(ImageHandle* image) {
    if (image != NULL) free(image->record);
    free(image);
    return 0;
}

/* Prints "load: 25% 50% 75% 100%"; userData names the step (0 load, 1 save). */
static int32_t ZRF_CALL progress(uint32_t totalRows, uint32_t row, ZRF_HostValue userData) {
    static uint32_t shown;
    const uint32_t quarter = (uint32_t)((uint64_t)row * 4u / totalRows);
    if (row == 1) {
        shown = 0;
        (void)printf("%s:", userData == 0 ? "load" : "save");
    }
    if (quarter != shown) {
        shown = quarter;
        (void)printf(" %u%%", (unsigned)(quarter * 25u));
    }
    if (row == totalRows) (void)printf("\n");
    return 1; /* 0 would cancel */
}

static uint8_t* pixelRow(ImageRecord* record, uint32_t y) {
    return (uint8_t*)record + ZRF_PIXELS_OFFSET + (size_t)y * record->stride;
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Trap 1: the module hands over a 1-bit file's bits as stored, without its
 * two colours. They are entries 0 and 1 of the file's table, bytes 54 to 61,
 * when the file stores both before its pixels; black and white otherwise. */
static void storedColours(const char* name, RgbQuad colours[2]) {
    static const RgbQuad blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    uint8_t head[62];
    FILE* f = fopen(name, "rb");
    colours[0] = blackWhite[0];
    colours[1] = blackWhite[1];
    if (f == NULL) return;
    if (fread(head, 1, sizeof head, f) == sizeof head && le32(head + 10) >= 62 &&
        le32(head + 46) != 1) {
        int i;
        for (i = 0; i < 2; ++i) {
            colours[i].blue = head[54 + 4 * i];
            colours[i].green = head[55 + 4 * i];
            colours[i].red = head[56 + 4 * i];
        }
    }
    (void)fclose(f);
}

/* The colour pixel (x, y) shows, 0 the top row: through the file's two
 * colours for kind 0, through the palette that allocImage was handed for
 * kinds 1 to 4 (an 8-bit gray table need not be a ramp), as stored for 6. */
static RgbQuad shownColour(ImageRecord* record, const RgbQuad bilevel[2], uint32_t x, uint32_t y) {
    const uint8_t* row = pixelRow(record, y);
    RgbQuad c = {0, 0, 0, 0};
    switch (record->kind) {
    case KIND_BILEVEL: return bilevel[(row[x / 8] >> (7 - x % 8)) & 1u];
    case KIND_GRAY4:
    case KIND_PALETTE4: return record->palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u];
    case KIND_GRAY8:
    case KIND_PALETTE8: return record->palette[row[x]];
    default: /* KIND_RGB24, red-green-blue in this host's layout */
        c.red = row[3 * (size_t)x];
        c.green = row[3 * (size_t)x + 1];
        c.blue = row[3 * (size_t)x + 2];
        return c;
    }
}

static void printColour(const char* where, RgbQuad c) {
    (void)printf(" #%02x%02x%02x at the %s", (unsigned)c.red, (unsigned)c.green, (unsigned)c.blue,
                 where);
}

/* Trap 2: the module saves an 8-bit gray image with its own ramp (value v
 * is gray level v), whatever the palette: turn each pixel into the gray
 * level its entry holds, and the palette into that ramp. */
static void toGrayLevels(ImageRecord* record) {
    uint32_t y, x;
    int i;
    for (y = 0; y < record->height; ++y) {
        uint8_t* row = pixelRow(record, y);
        for (x = 0; x < record->width; ++x) row[x] = record->palette[row[x]].green;
    }
    for (i = 0; i < ZRF_PALETTE_ENTRIES; ++i) {
        record->palette[i].blue = record->palette[i].green = record->palette[i].red = (uint8_t)i;
    }
}

/* Trap 1 again: the module saves bit 0 black and bit 1 white. Where the
 * file's entry 0 is the lighter, flip every bit so the copy looks the same
 * (colours other than black and white become black and white). */
static void matchStoredColours(ImageRecord* record, const RgbQuad colours[2]) {
    const size_t bytes = ((size_t)record->width + 7) / 8;
    const uint8_t last = (uint8_t)(0xFFu << ((8 - record->width % 8) % 8));
    uint32_t y;
    size_t i;
    if (299 * colours[0].red + 587 * colours[0].green + 114 * colours[0].blue <=
        299 * colours[1].red + 587 * colours[1].green + 114 * colours[1].blue || bytes == 0) return;
    for (y = 0; y < record->height; ++y) {
        uint8_t* row = pixelRow(record, y);
        for (i = 0; i < bytes; ++i) row[i] = (uint8_t)~row[i];
        row[bytes - 1] &= last;
    }
}

/* Describes IN, loads it and saves a copy as OUT; the exit status. */
static int copyFile(const FormatFunctionTable* table, const CapabilityRecord* caps,
                    const char* in, const char* out) {
    const HostAllocTable host = {allocImage, freeImage};
    FileInfo fileInfo;
    ImageInfo info;
    ImageHandle* image = NULL;
    ImageRecord* record;
    RgbQuad bilevel[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    uint32_t written = 0;
    int32_t result;

    if ((result = table->getFileInfo(in, &fileInfo)) != RESULT_OK ||
        (result = table->getImageInfo(in, 0, &info)) != RESULT_OK) {
        (void)fprintf(stderr, "zr_example: %s: %s\n", in, resultName(result));
        return 1;
    }
    (void)printf("%s: kind %u, %u x %u pixels, %u x %u dpi\n", in, (unsigned)info.kind,
                 (unsigned)info.width, (unsigned)info.height, (unsigned)info.xDpi,
                 (unsigned)info.yDpi);

    /* On failure the module has already given the image back through freeImage. */
    result = table->readImage(&image, &host, in, 0, 0, 0, progress, 0);
    if (result != RESULT_OK) {
        (void)fprintf(stderr, "zr_example: loading %s: %s\n", in, resultName(result));
        return 1;
    }
    record = image->record;
    if (record->kind == KIND_BILEVEL) storedColours(in, bilevel);
    if (record->width > 0 && record->height > 0) {
        (void)printf("%s: shows", in);
        printColour("top left,", shownColour(record, bilevel, 0, 0));
        printColour("bottom right\n",
                    shownColour(record, bilevel, record->width - 1, record->height - 1));
    }
    /* What the module writes is not what it read: prepare the copy. */
    if (record->kind == KIND_GRAY8) toGrayLevels(record);
    if (record->kind == KIND_BILEVEL) matchStoredColours(record, bilevel);
    if (caps->slots[record->kind] == 0) {
        result = RESULT_UNSUPPORTED_KIND; /* the module says it saves no such image */
    } else {
        result = table->saveImage(out, &written, image, progress, 1);
    }
    freeImage(image); /* the image is ours from here on, whatever the save gave */
    if (result != RESULT_OK) {
        (void)fprintf(stderr, "zr_example: saving %s: %s\n", out, resultName(result));
        return 1;
    }
    (void)printf("%s: %u image written\n", out, (unsigned)written);
    return 0;
}

int main(int argc, char** argv) {
    const char* named = argc > 3 ? argv[3] : ZR_EXAMPLE_MODULE;
    char modulePath[PATH_BYTES];
    ZRF_GetCapabilityFn getCapability;
    const FormatFunctionTable* table;
    CapabilityRecord caps;
    int status;
    void* module;

    useUtf8Console();
    if (argc < 3 || argc > 4) {
        (void)fprintf(stderr, "usage: zr_example IN.bmp OUT.bmp [MODULE]\n");
        return 2;
    }
    module = loadModule(named, argc <= 3, modulePath, sizeof modulePath);
    if (module == NULL) {
        (void)fprintf(stderr, "zr_example: cannot load the module %s\n", modulePath);
        return 2;
    }
    /* A null table means: this module does not speak our version; do not use it. */
    getCapability = findGetCapability(module);
    table = getCapability != NULL
                ? getCapability(ZRF_INTERFACE_MAJOR, ZRF_INTERFACE_MINOR, &caps)
                : NULL;
    if (table == NULL) {
        (void)fprintf(stderr, "zr_example: %s does not speak interface version %u.%u\n",
                      modulePath, (unsigned)ZRF_INTERFACE_MAJOR, (unsigned)ZRF_INTERFACE_MINOR);
        status = 1;
    } else {
        status = copyFile(table, &caps, argv[1], argv[2]);
    }
    MODULE_CLOSE(module);
    return status;
}
