// SPDX-License-Identifier: MIT
// How Windows writes an output (see output_target.h): the name opened to see
// what it leads to, a device written directly, a file replaced by its final
// name through MoveFileExA, a forced read-only file cleared and made
// read-only again.
#include "output_target.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <windows.h>

namespace zrhost {
namespace {

// The folder a name of a temporary file is relative to: always a whole path
// (or one relative to the current folder) on Windows.
constexpr int kCurrentFolder = -1;

// makeTemp creates a new, empty temporary file by `pattern` (ending in
// XXXXXX) and enters its name among those a terminating signal removes.
std::string windowsError(DWORD code) {
    return "Windows error " + std::to_string(static_cast<unsigned long>(code));
}

bool makeTemp(const std::string& pattern, std::string& name, std::string& error) {
    static unsigned long counter = 0;
    unsigned long seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    DWORD last = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = pattern;
        unsigned long x = seed + 2654435761UL * ++counter;
        for (std::size_t i = candidate.size() - 6; i < candidate.size(); ++i) {
            candidate[i] = kLetters[x % (sizeof kLetters - 1)];
            x /= sizeof kLetters - 1;
        }
        HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            name = candidate;
            (void)remember(name, kCurrentFolder);
            return true;
        }
        last = GetLastError();
        if (last != ERROR_FILE_EXISTS && last != ERROR_ALREADY_EXISTS) break;
        seed = seed * 1103515245UL + 12345UL;
    }
    error = "cannot create a temporary file in " + folderOf(pattern) + " (" + windowsError(last) + ")";
    return false;
}

}  // namespace

void removeTemporaryFile(int /*folder*/, const char* name) noexcept { DeleteFileA(name); }

bool OutputTarget::plan(const std::string& target, bool force, const std::string& readOnly,
                        std::string& error) {
    restart(target);
    // Open what the name leads to and see what it is: a device (NUL, CON) is
    // written directly; a file by its final name, past any link.
    HANDLE h = CreateFileA(target.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(h);
        BY_HANDLE_FILE_INFORMATION fileInfo{};
        const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &fileInfo) != 0;
        std::vector<char> path(32768);
        const DWORD n = known ? GetFinalPathNameByHandleA(h, path.data(), static_cast<DWORD>(path.size()),
                                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                              : 0;
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) {
            way_ = Way::direct;
            return true;
        }
        if (known && (fileInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = target + " is a folder";
            return false;
        }
        if (known && (fileInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            if (!force) {
                error = readOnly;
                return false;
            }
            clearReadOnly_ = true;
        }
        if (n > 0 && n < path.size()) {
            std::string final(path.data(), n);
            if (final.rfind("\\\\?\\UNC\\", 0) == 0) {
                final = "\\\\" + final.substr(8);
            } else if (final.rfind("\\\\?\\", 0) == 0) {
                final = final.substr(4);
            }
            target_ = final;
        }
    } else {
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
            error = "cannot write " + target + " (" + windowsError(why) + ")";
            return false;
        }
    }
    const std::string dir = folderOf(target_);
    const DWORD folder = GetFileAttributesA(dir.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "cannot write " + target + ": no folder " + dir;
        return false;
    }
    temp_ = dir + "\\." + temporaryStem(baseOf(target_), 255) + kTempTail;
    return true;
}

bool OutputTarget::reserve(std::string& error) {
    if (direct()) return true;
    std::string name;
    if (!makeTemp(temp_, name, error)) return false;
    tempPath_ = name;
    temp_ = name;
    created_ = true;
    return true;
}

std::FILE* OutputTarget::openForWriting() { return std::fopen(writeName().c_str(), "wb"); }

bool OutputTarget::putInPlace(std::string& error) {
    const DWORD attributes = clearReadOnly_ ? GetFileAttributesA(target_.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        (void)SetFileAttributesA(target_.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        const DWORD why = GetLastError();
        if (attributes != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesA(target_.c_str(), attributes);
        error = "cannot replace " + target_ + " (" + windowsError(why) + ")";
        abandon();
        return false;
    }
    // The forced file stays read-only, as the one it replaced was.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD now = GetFileAttributesA(target_.c_str());
        if (now != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesA(target_.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
    forgetTemporary();
    return true;
}

void OutputTarget::abandon() noexcept {
    if (!created_) return;
    (void)std::remove(temp_.c_str());
    forgetTemporary();
}

void OutputTarget::closeFolder() noexcept { folder_ = kCurrentFolder; }

bool scratchName(std::string& name, std::string& error) {
    char folder[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) {
        error = "no folder for temporary files";
        return false;
    }
    std::string pattern(folder, n);
    if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    return makeTemp(pattern + "zrhost.XXXXXX", name, error);
}

void discardScratch(const std::string& name) {
    (void)std::remove(name.c_str());
    forget(name, kCurrentFolder);
}

std::string deviceHint(const std::string& /*out*/, const char* extension) {
    return std::string("; a device takes the extension too: NUL") + extension;
}

}  // namespace zrhost
