// SPDX-License-Identifier: MIT
// A host for the file-name tests: one call sequence of the module on one
// name per run, so that check_names.py can look at the disk between them.
//
//   zr_names_host save SOURCE NAME   loads SOURCE and saves the image as NAME
//   zr_names_host read NAME          probes, describes and loads NAME
//   zr_names_host delete NAME        deletes NAME
//
// The names come from the command line in the process's code page: on
// Windows UTF-8 when the program carries the example host's manifest
// (examples/zr_example.rc), the ANSI code page without it; bytes on Linux.
// Each run prints one line of KEY=VALUE words:
//   acp     the process's ANSI code page (GetACP), "none" on Linux
//   result  the module's result code of the step (the first that failed)
//   kind, width, height, xdpi, ydpi, pixels  (read) what the module reports,
//           and a digest of the palette and rows it filled in
//   seen    whether the system sees a file of that name after the step:
//           on Windows asked by the name turned from UTF-8 into UTF-16,
//           whatever the code page, so that a name the module's A calls
//           mangled is not found; on Linux asked by stat.
// Exit code 0 when the step's result is RESULT_OK, 1 otherwise, 2 for usage.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "module_loader.h"
#include "test_host.h"

namespace {

std::string codePage() {
#ifdef _WIN32
    return std::to_string(GetACP());
#else
    return "none";
#endif
}

const char* seen(const char* name) {
#ifdef _WIN32
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (units <= 0) return "not-utf8";
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), units);
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ? "absent" : "present";
#else
    struct stat info {};
    return stat(name, &info) == 0 ? "present" : "absent";
#endif
}

// FNV-1a, 64 bits, over the palette and the rows the module filled in.
std::uint64_t digest(const ImageRecord& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    const std::size_t end = ZRF_IMAGE_RECORD_BYTES(record.stride, record.height);
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = offsetof(ImageRecord, palette); i < end; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

int finish(const char* name, std::int32_t result, const std::string& more = "") {
    (void)std::printf("acp=%s result=%d%s seen=%s\n", codePage().c_str(), static_cast<int>(result),
                      more.c_str(), seen(name));
    return result == RESULT_OK ? 0 : 1;
}

int save(const char* source, const char* name) {
    zrtest::TestHost host;
    ImageHandle* image = nullptr;
    std::int32_t result = host.read(zrtest::agreedTable().readImage, &image, source);
    if (result == RESULT_OK) {
        std::uint32_t written = 0;
        result = zrtest::saveWith(host, zrtest::agreedTable().saveImage, name, &written, image);
    }
    return finish(name, result);
}

int read(const char* name) {
    const FormatFunctionTable& table = zrtest::agreedTable();
    FileInfo fileInfo{};
    ImageInfo info{};
    std::int32_t result = table.getFileInfo(name, &fileInfo);
    if (result == RESULT_OK) result = table.getImageInfo(name, 0, &info);
    if (result != RESULT_OK) return finish(name, result);
    zrtest::TestHost host;
    ImageHandle* image = nullptr;
    result = host.read(table.readImage, &image, name);
    if (result != RESULT_OK) return finish(name, result);
    const ImageRecord& r = *image->record;
    char more[160];
    (void)std::snprintf(more, sizeof more, " kind=%u width=%u height=%u xdpi=%u ydpi=%u pixels=%016llx",
                        info.kind, info.width, info.height, info.xDpi, info.yDpi,
                        static_cast<unsigned long long>(digest(r)));
    return finish(name, result, more);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "save" && argc == 4) return save(argv[2], argv[3]);
    if (step == "read" && argc == 3) return read(argv[2]);
    if (step == "delete" && argc == 3) return finish(argv[2], zrtest::agreedTable().deleteImage(argv[2], 0));
    (void)std::fprintf(stderr, "usage: zr_names_host save SOURCE NAME | read NAME | delete NAME\n");
    return 2;
}
