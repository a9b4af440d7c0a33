// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zrhost {
namespace {

// The temporary files that a terminating signal removes: the output's and a
// scratch file's. Written only outside the handlers; each slot's flag is set
// after its name and cleared before it changes.
constexpr std::size_t kSlotBytes = 4096;
struct Pending {
    char name[kSlotBytes];
    volatile std::sig_atomic_t set;
};
Pending pending[2];
volatile std::sig_atomic_t interruptFlag = 0;

int remember(const std::string& name) {
    for (int i = 0; i < 2; ++i) {
        if (pending[i].set == 0 && name.size() < kSlotBytes) {
            std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
            pending[i].set = 1;
            return i;
        }
    }
    return -1;
}

void forget(const std::string& name) {
    for (Pending& p : pending) {
        if (p.set != 0 && name == p.name) p.set = 0;
    }
}

void removePending() {
    for (Pending& p : pending) {
        if (p.set != 0) {
#ifdef _WIN32
            DeleteFileA(p.name);
#else
            (void)unlink(p.name);
#endif
        }
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interruptFlag == 0) {
        interruptFlag = 1;
        return TRUE;
    }
    removePending();
    return FALSE;  // the default handler ends the program
}
#else
void onSignal(int signal) {
    if (signal == SIGINT && interruptFlag == 0) {
        interruptFlag = 1;
        return;
    }
    removePending();
    (void)std::signal(signal, SIG_DFL);
    (void)raise(signal);
}

// The signals that end a run (and remove its temporary files first).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char kTempTail[] = ".XXXXXX";
constexpr std::size_t kTempTailBytes = sizeof kTempTail - 1;

// makeTemp creates a new, empty temporary file by `pattern` (ending in
// XXXXXX) and enters its name among those a terminating signal removes.
#ifdef _WIN32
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
            (void)remember(name);
            return true;
        }
        last = GetLastError();
        if (last != ERROR_FILE_EXISTS && last != ERROR_ALREADY_EXISTS) break;
        seed = seed * 1103515245UL + 12345UL;
    }
    error = "cannot create a temporary file in " + folderOf(pattern) + " (" + windowsError(last) + ")";
    return false;
}
#else
// Holds back the terminating signals while a temporary file is created and
// entered among the pending ones, so that no signal finds a file its handler
// does not know of, and while a target is overwritten in place, so that none
// leaves it half written; one that came in the meantime arrives at the end.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        (void)sigemptyset(&held);
        for (int signal : kEndingSignals) (void)sigaddset(&held, signal);
        (void)sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { (void)sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_{};
};

class FdGuard {
public:
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) (void)::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now; false (errno set) when the close reports an error.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool makeTemp(const std::string& pattern, std::string& name, std::string& error) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const HeldSignals held;
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        error = "cannot create a temporary file in " + folderOf(pattern) + ": " + systemReason(errno);
        return false;
    }
    (void)close(fd);
    name = buffer.data();
    (void)remember(name);
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The longest file name the folder takes.
std::size_t nameMaxOf(const std::string& folder) {
    const long n = pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{NAME_MAX};
}

bool writable(const std::string& path, int how) {
    return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// The name of the file `path` leads to, as the system resolves it, when
// that name still leads to the same file (not so for a deleted file that
// an open descriptor keeps, whose /proc link names no file).
bool systemName(const std::string& path, const struct stat& info, std::string& name) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    name = resolved;
    std::free(resolved);  // realpath's own allocation
    struct stat again {};
    return stat(name.c_str(), &again) == 0 && sameFile(again, info);
}

// Follows a link that leads to no file yet to the name the new file gets.
bool followDangling(std::string& path, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
        if (n < 0) {
            error = path + ": " + systemReason(errno);
            return false;
        }
        const std::string to(link.data(), static_cast<std::size_t>(n));
        path = !to.empty() && to[0] == '/' ? to : folderOf(path).append("/").append(to);
    }
    error = path + ": too many levels of links";
    return false;
}

// The folder for scratch files.
std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}
#endif

}  // namespace

std::string systemReason(int error) {
    const char* text = std::strerror(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

std::string temporaryStem(const std::string& name, std::size_t nameMax) {
    const std::size_t room = nameMax > 1 + kTempTailBytes ? nameMax - 1 - kTempTailBytes : 1;
    if (name.size() <= room) return name;
    std::size_t cut = room;
    // Back up over UTF-8 continuation bytes to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
    return name.substr(0, cut > 0 ? cut : room);
}

bool Output::plan(const std::string& target, bool force, std::string& error) {
    target_ = target;
    way_ = Way::replace;
    haveMode_ = false;
    standardOutput_ = false;
    clearReadOnly_ = false;
    owner_ = group_ = -1;
    const std::string readOnly = target + " is read-only; --force replaces it";
#ifndef _WIN32
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = target + " is a folder";
            return false;
        }
        struct stat out {};
        standardOutput_ = fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, info);
        if (!S_ISREG(info.st_mode)) {
            way_ = Way::direct;  // a device or a pipe: written as it is named
            return true;
        }
        // Read-only: no write bit at all (as Windows' attribute, which binds
        // root too), or none for this user.
        if (((info.st_mode & 0222) == 0 || !writable(target, W_OK)) && !force) {
            error = readOnly;
            return false;
        }
        mode_ = info.st_mode & 07777;
        owner_ = static_cast<long>(info.st_uid);
        group_ = static_cast<long>(info.st_gid);
        haveMode_ = true;
        std::string resolved;
        if (!standardOutput_ && systemName(target, info, resolved) &&
            writable(folderOf(resolved), W_OK | X_OK)) {
            target_ = resolved;
            const std::string dir = folderOf(target_);
            temp_ = dir + "/." + temporaryStem(baseOf(target_), nameMaxOf(dir)) + kTempTail;
            return true;
        }
        // No new file can take its place: written in place, by the name given.
        if (!writable(target, W_OK)) {
            error = "cannot write " + target + ": " + systemReason(errno) + ", nor create a file beside it";
            return false;
        }
        way_ = Way::inPlace;
        temp_ = scratchFolder() + "/zrhost.XXXXXX";
        return true;
    }
    if (errno != ENOENT) {
        error = target + ": " + systemReason(errno);
        return false;
    }
    // A new file, where the name (or the link it is) leads.
    if (!followDangling(target_, error)) return false;
    const mode_t mask = umask(0);
    (void)umask(mask);
    mode_ = 0666u & ~static_cast<unsigned>(mask);
    haveMode_ = true;
    struct stat folder {};
    const std::string dir = folderOf(target_);
    if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        error = "cannot write " + target + ": no folder " + dir;
        return false;
    }
    temp_ = dir + "/." + temporaryStem(baseOf(target_), nameMaxOf(dir)) + kTempTail;
#else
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
#endif
    return true;
}

bool Output::reserve(std::string& error) {
    if (direct()) return true;
    std::string name;
    if (!makeTemp(temp_, name, error)) return false;
    temp_ = name;
    created_ = true;
    return true;
}

std::FILE* Output::open(std::string& error) {
    if (!direct() && !reserve(error)) return nullptr;
    std::FILE* f = std::fopen(writeName().c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + writeName() + ": " + systemReason(errno);
        abandon();
    }
    return f;
}

#ifndef _WIN32
// Overwrites the target with the scratch file. The target is held as the
// module holds a file it writes (an exclusive open-file-description lock,
// never waited for), so that no other writer in place and no reader through
// the module meets it half written. The room for the whole new content is
// reserved first, whatever the old length, holes of a sparse target
// included: a full disk or a file-size limit is found before the first byte
// of the old content changes, and the target is left as it was.
bool Output::commitInPlace(std::string& error) {
    const FdGuard from(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
    FdGuard to(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    struct stat source {};
    struct stat before {};
    if (from.get() < 0 || fstat(from.get(), &source) != 0) {
        error = "cannot read " + temp_ + ": " + systemReason(errno);
        return false;
    }
    if (to.get() < 0 || fstat(to.get(), &before) != 0) {
        error = "cannot write " + target_ + ": " + systemReason(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(to.get(), F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        error = "cannot write " + target_ + ": another program has it open (it is left as it was)";
        return false;
    }
    const HeldSignals held;
    const bool regular = S_ISREG(before.st_mode);
    if (regular && source.st_size > 0) {
        const int refused = posix_fallocate(to.get(), 0, source.st_size);
        if (refused != 0 && refused != EINVAL && refused != EOPNOTSUPP && refused != ENOSYS) {
            struct stat after {};
            if (fstat(to.get(), &after) == 0 && after.st_size != before.st_size) {
                (void)ftruncate(to.get(), before.st_size);
            }
            error = "cannot write " + target_ + ": " + systemReason(refused) + " (it is left as it was)";
            return false;
        }
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + temp_ + ": " + systemReason(errno);
            return false;
        }
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to.get(), buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "cannot write " + target_ + ": " + systemReason(n < 0 ? errno : ENOSPC) +
                        " (it is left incomplete)";
                return false;
            }
            put += n;
        }
    }
    if ((regular && ftruncate(to.get(), source.st_size) != 0) || !to.close()) {
        error = "cannot write " + target_ + ": " + systemReason(errno);
        return false;
    }
    return true;
}
#endif

bool Output::commit(std::FILE* file, std::string& error) {
    if (file != nullptr) {
        const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
        const int flushError = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            error = "cannot write " + target_ + ": " + systemReason(written ? errno : flushError);
            abandon();
            return false;
        }
    }
    if (direct()) return true;
#ifdef _WIN32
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
#else
    if (way_ == Way::inPlace) {
        const bool copied = commitInPlace(error);
        abandon();
        return copied;
    }
    // The replaced file's owner where this process may give it (as root);
    // otherwise the new file is the writer's, as any new file is. Then the
    // permissions, which a change of owner may have cut.
    if (owner_ >= 0) (void)chown(temp_.c_str(), static_cast<uid_t>(owner_), static_cast<gid_t>(group_));
    if (haveMode_ && chmod(temp_.c_str(), static_cast<mode_t>(mode_)) != 0) {
        error = "cannot set the permissions of " + temp_ + ": " + systemReason(errno);
        abandon();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot replace " + target_ + ": " + systemReason(errno);
        abandon();
        return false;
    }
#endif
    forget(temp_);
    created_ = false;
    return true;
}

void Output::abandon() noexcept {
    if (!created_) return;
    (void)std::remove(temp_.c_str());
    forget(temp_);
    created_ = false;
}

bool copyInto(const std::string& from, std::FILE* to, const std::string& toName,
              std::string& error) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot read " + from + ": " + systemReason(errno);
        return false;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    bool ok = true;
    std::size_t n = 0;
    while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        ok = std::fwrite(buffer.data(), 1, n, to) == n;
    }
    if (!ok) error = "cannot write " + toName + ": " + systemReason(errno);
    if (ok && std::ferror(in) != 0) {
        error = "cannot read " + from;
        ok = false;
    }
    (void)std::fclose(in);
    return ok;
}

bool scratchName(std::string& name, std::string& error) {
#ifdef _WIN32
    char folder[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) {
        error = "no folder for temporary files";
        return false;
    }
    std::string pattern(folder, n);
    if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    return makeTemp(pattern + "zrhost.XXXXXX", name, error);
#else
    return makeTemp(scratchFolder() + "/zrhost.XXXXXX", name, error);
#endif
}

void discardScratch(const std::string& name) {
    (void)std::remove(name.c_str());
    forget(name);
}

void catchSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // a write under way goes on after the first Ctrl-C
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) {
        struct sigaction before {};
        // Ignored by whoever started the program (nohup, a background job):
        // it stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    // A write to a pipe with no reader, or past the file-size limit, fails
    // with EPIPE or EFBIG instead of ending the program: it is reported and
    // its temporary file removed.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted() { return interruptFlag != 0; }

}  // namespace zrhost
