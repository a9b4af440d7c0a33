// SPDX-License-Identifier: MIT
// One owner for each thing a call acquires from the operating system, so
// that every path releases it exactly once.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zr::platform {

// An open file, closed when the guard goes.
class FileGuard {
public:
    explicit FileGuard(FileHandle file) noexcept : file_(file) {}
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    ~FileGuard() { close(); }

    explicit operator bool() const noexcept { return file_ != nullptr; }
    FileHandle get() const noexcept { return file_; }

    void close() noexcept {
        if (file_ != nullptr) closeFile(file_);
        file_ = nullptr;
    }

private:
    FileHandle file_;
};

// A file that a save created or truncated: closed when the guard goes if
// the save was kept, otherwise deleted through its handle while it is still
// held, so that a file that has taken its name meanwhile is never touched.
class CreatedFile {
public:
    explicit CreatedFile(const char* fileName) noexcept
        : name_(fileName), file_(createForWrite(fileName)) {}
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    ~CreatedFile() {
        if (file_ == nullptr) return;
        if (keep_) {
            closeFile(file_);
        } else {
            discardFile(file_, name_);
        }
    }

    explicit operator bool() const noexcept { return file_ != nullptr; }
    FileHandle get() const noexcept { return file_; }
    void keep() noexcept { keep_ = true; }

private:
    const char* name_;
    FileHandle file_;
    bool keep_ = false;
};

// The row buffer of one call, released when the guard goes.
class RowBuffer {
public:
    explicit RowBuffer(std::uint32_t size) noexcept
        : block_(static_cast<std::uint8_t*>(allocRowBuffer(size))) {}
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;
    ~RowBuffer() {
        if (block_ != nullptr) freeRowBuffer(block_);
    }

    explicit operator bool() const noexcept { return block_ != nullptr; }
    std::uint8_t* data() const noexcept { return block_; }

private:
    std::uint8_t* block_;
};

}  // namespace zr::platform
