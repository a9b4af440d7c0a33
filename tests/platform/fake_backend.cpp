// SPDX-License-Identifier: MIT
#include "fake_backend.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os_backend.h"

namespace fakeos {
namespace {

struct OpenedFile {
    std::string name;
    bool writing = false;
    std::uint64_t position = 0;
};

std::vector<std::unique_ptr<OpenedFile>>& handles() {
    static std::vector<std::unique_ptr<OpenedFile>> all;
    return all;
}

// Logs a call; true when it is the one planned to fail.
bool logCall(const std::string& call) {
    Backend& b = backend();
    b.calls.push_back(call);
    return b.failAt != 0 && b.calls.size() == b.failAt;
}

OpenedFile& fileOf(zr::platform::os::Handle handle) { return *handles().at(static_cast<std::size_t>(handle)); }

zr::platform::os::Handle give(const char* name, bool writing) {
    handles().push_back(std::make_unique<OpenedFile>(OpenedFile{name, writing, 0}));
    ++backend().openHandles;
    return static_cast<zr::platform::os::Handle>(handles().size() - 1);
}

}  // namespace

Backend& backend() {
    static Backend b;
    return b;
}

void reset() {
    backend() = Backend{};
    handles().clear();
}

}  // namespace fakeos

namespace zr::platform::os {

using fakeos::backend;
using fakeos::fileOf;
using fakeos::logCall;

Handle openRead(const char* fileName, FileState* state) noexcept {
    *state = FileState{};
    if (backend().reportsSizes && backend().files.count(fileName) != 0) {
        state->size = backend().files[fileName].size();
    }
    if (logCall("open") || backend().files.count(fileName) == 0) return kNoFile;
    return fakeos::give(fileName, false);
}

bool unchangedSince(Handle, const FileState&) noexcept { return !logCall("unchanged"); }

Handle createWrite(const char* fileName) noexcept {
    if (logCall("create")) return kNoFile;
    backend().files[fileName].clear();
    return fakeos::give(fileName, true);
}

bool read(Handle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) noexcept {
    fakeos::OpenedFile& f = fileOf(file);
    if (logCall("read@" + std::to_string(f.position) + "+" + std::to_string(count)) || f.writing) return false;
    const fakeos::Bytes& data = backend().files[f.name];
    const std::uint64_t left = f.position < data.size() ? data.size() - f.position : 0;
    const auto got = static_cast<std::uint32_t>(left < count ? left : count);
    if (got != 0) std::memcpy(buffer, data.data() + f.position, got);
    f.position += got;
    *delivered = got;
    return true;
}

bool readSpans(Handle file, const Span* spans, std::uint32_t count,
               std::uint32_t* delivered) noexcept {
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += spans[i].count;
    fakeos::OpenedFile& f = fileOf(file);
    if (logCall("readv@" + std::to_string(f.position) + "+" + std::to_string(total) + "/" +
                std::to_string(count)) ||
        f.writing) {
        return false;
    }
    const fakeos::Bytes& data = backend().files[f.name];
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t left = f.position < data.size() ? data.size() - f.position : 0;
        const auto got = static_cast<std::uint32_t>(left < spans[i].count ? left : spans[i].count);
        if (got != 0) std::memcpy(spans[i].to, data.data() + f.position, got);
        f.position += got;
        done += got;
        if (got < spans[i].count) break;
    }
    *delivered = done;
    return true;
}

std::uint32_t directRowsFrom(bool fileOrder) noexcept { return fileOrder ? 1024 : 2048; }

bool seek(Handle file, std::uint32_t distance) noexcept {
    if (logCall("seek " + std::to_string(distance))) return false;
    if (static_cast<std::int32_t>(distance) < 0) return false;
    fileOf(file).position = distance;
    return true;
}

bool write(Handle file, const void* buffer, std::uint32_t count) noexcept {
    fakeos::OpenedFile& f = fileOf(file);
    if (logCall("write@" + std::to_string(f.position) + "+" + std::to_string(count)) || !f.writing) return false;
    fakeos::Bytes& data = backend().files[f.name];
    if (data.size() < f.position + count) data.resize(f.position + count);
    std::memcpy(data.data() + f.position, buffer, count);
    f.position += count;
    return true;
}

void close(Handle) noexcept {
    logCall("close");
    --backend().openHandles;
}

Discarded discard(Handle file, const char* fileName) noexcept {
    const std::string name = fileOf(file).name;
    const bool fails = logCall("discard " + std::string(fileName));
    --backend().openHandles;
    return !fails && backend().files.erase(name) == 1 ? Discarded::Gone : Discarded::Kept;
}

bool sizeAllowed(std::uint64_t /*bytes*/) noexcept { return true; }

bool remove(const char* fileName) noexcept {
    if (logCall("remove")) return false;
    return backend().files.erase(fileName) == 1;
}

void* allocBlock(std::uint32_t size) noexcept {
    if (logCall("alloc " + std::to_string(size))) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void freeBlock(void* block) noexcept {
    logCall("free");
    std::free(block);
}

}  // namespace zr::platform::os
