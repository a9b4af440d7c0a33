/*
 * zr_example.c - the smallest complete host of the ZR_BMP.fmt module (C99).
 *
 *   zr_example IN.bmp OUT.bmp [MODULE]
 *
 * Loads the module (MODULE, or else ZR_EXAMPLE_MODULE below), agrees on
 * interface version 1.0, prints the file's kind, size and resolution, loads
 * it with a progress callback and saves a copy. Exit code 0 on success, 1
 * when the module refuses or fails, 2 for usage and host-side errors.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format_plugin.h"

/* The module to load unless the command line names one; a build may name
 * the installed module: -DZR_EXAMPLE_MODULE="/usr/local/lib/zr/ZR_BMP.fmt". */
#ifndef ZR_EXAMPLE_MODULE
#ifdef _WIN32
#define ZR_EXAMPLE_MODULE "ZR_BMP.fmt" /* LoadLibraryA looks beside the program first */
#else
#define ZR_EXAMPLE_MODULE "./ZR_BMP.fmt"
#endif
#endif

#ifdef _WIN32
#include <windows.h>
#define MODULE_OPEN(name) ((void*)LoadLibraryA(name))
#define MODULE_CLOSE(lib) FreeLibrary((HMODULE)(lib))
static ZRF_GetCapabilityFn findGetCapability(void* module) {
    FARPROC found = GetProcAddress((HMODULE)module, "ZRF_GetCapability");
    return (ZRF_GetCapabilityFn)(void (*)(void))found;
}
#else
#include <dlfcn.h>
#define MODULE_OPEN(name) dlopen((name), RTLD_NOW | RTLD_LOCAL)
#define MODULE_CLOSE(lib) dlclose(lib)
static ZRF_GetCapabilityFn findGetCapability(void* module) {
    ZRF_GetCapabilityFn found;
    *(void**)&found = dlsym(module, "ZRF_GetCapability"); /* how POSIX converts dlsym's result */
    return found;
}
#endif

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
                                        uint32_t yDpi, uint32_t hostArg1, uint32_t hostArg2) {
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
static int32_t ZRF_CALL progress(uint32_t totalRows, uint32_t row, uint32_t userData) {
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

/* The module saves an 8-bit gray image with its own ramp (value v is gray
 * level v): turn each pixel into the gray level its palette entry holds. */
static void toGrayLevels(ImageRecord* record) {
    uint32_t y, x;
    for (y = 0; y < record->height; ++y) {
        uint8_t* row = (uint8_t*)record + ZRF_PIXELS_OFFSET + (size_t)y * record->stride;
        for (x = 0; x < record->width; ++x) row[x] = record->palette[row[x]].green;
    }
}

/* Describes IN, loads it and saves a copy as OUT; the exit status. */
static int copyFile(const FormatFunctionTable* table, const CapabilityRecord* caps,
                    const char* in, const char* out) {
    const HostAllocTable host = {allocImage, freeImage};
    FileInfo fileInfo;
    ImageInfo info;
    ImageHandle* image = NULL;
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
    if (image->record->kind == KIND_GRAY8) toGrayLevels(image->record);
    if (caps->slots[image->record->kind] == 0) {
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
    const char* modulePath = argc > 3 ? argv[3] : ZR_EXAMPLE_MODULE;
    ZRF_GetCapabilityFn getCapability;
    const FormatFunctionTable* table;
    CapabilityRecord caps;
    int status;
    void* module;

    if (argc < 3 || argc > 4) {
        (void)fprintf(stderr, "usage: zr_example IN.bmp OUT.bmp [MODULE]\n");
        return 2;
    }
    module = MODULE_OPEN(modulePath);
    if (module == NULL) {
        (void)fprintf(stderr, "zr_example: cannot load the module %s\n", modulePath);
        return 2;
    }
    /* A null table means: this module does not speak our version; do not use it. */
    getCapability = findGetCapability(module);
    table = getCapability != NULL ? getCapability(1, 0, &caps) : NULL;
    if (table == NULL) {
        (void)fprintf(stderr, "zr_example: %s does not speak interface version 1.0\n", modulePath);
        status = 1;
    } else {
        status = copyFile(table, &caps, argv[1], argv[2]);
    }
    MODULE_CLOSE(module);
    return status;
}
