// SPDX-License-Identifier: MIT
// How a POSIX system writes an output (see output_target.h): the temporary
// file made and renamed relative to a descriptor of the target's folder,
// links followed one by one as the system follows them, and a target that
// no new file can replace overwritten in place under a lock.
#include "output_target.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_files.h"
#include "posix_signals.h"
#include "system_reason.h"

namespace zrhost {
namespace {

// The folder a name of a temporary file is relative to when it is a whole
// path (or relative to the current folder). A temporary file beside the
// target is named relative to a descriptor of the target's folder, whatever
// the length of the folder's own path.
constexpr int kCurrentFolder = AT_FDCWD;

// makeTemp creates a new, empty temporary file by `pattern` (ending in
// XXXXXX) and enters its name among those a terminating signal removes.
class FdGuard {
public:
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) (void)::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const noexcept { return fd_; }
    // Hands the descriptor over: it is the caller's to close.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (errno set) when the close reports an error.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The name `pattern` is relative to the descriptor `folder` (a whole path,
// or one relative to the current folder, with kCurrentFolder), so that a
// folder whose path passes PATH_MAX takes a temporary file as any other;
// `shown` is the folder's name for a message.
bool makeTemp(int folder, const std::string& pattern, const std::string& shown, std::string& name,
              std::string& error) {
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t kCount = sizeof kLetters - 1;
    static std::uint64_t counter = 0;
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = (static_cast<std::uint64_t>(now.tv_sec) << 30) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(getpid()) << 16);
    int why = EEXIST;
    const HeldSignals held;
    for (int attempt = 0; attempt < 100 && why == EEXIST; ++attempt) {
        std::string candidate = pattern;
        std::uint64_t x = seed + 0x9E3779B97F4A7C15ULL * ++counter;
        for (std::size_t i = candidate.size() - 6; i < candidate.size(); ++i) {
            candidate[i] = kLetters[x % kCount];
            x /= kCount;
        }
        const int fd = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            (void)close(fd);
            name = candidate;
            (void)remember(name, folder);
            return true;
        }
        why = errno;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    error = "cannot create a temporary file in " + shown + ": " + systemReason(why);
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The longest file name the folder (a descriptor of it) takes.
std::size_t nameMaxOf(int folder) {
    const long n = fpathconf(folder, _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{NAME_MAX};
}

bool writable(const std::string& path, int how) {
    return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// A folder, opened only to name files in it (it need not be readable).
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where a file lies: a descriptor of its folder and its name there, and the
// path that names it, for messages (it may pass PATH_MAX).
struct Place {
    Place() = default;
    ~Place() {
        if (folder >= 0) (void)close(folder);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // Hands the folder's descriptor over: it is the caller's to close.
    int release() noexcept {
        const int fd = folder;
        folder = -1;
        return fd;
    }
    int folder = -1;
    std::string name;
    std::string shown;
};

// Where the file `path` names lies, past the links that lead to it: the
// links of its folders are the system's to follow, those of its last name
// are read one by one, each from the folder it lies in, as the system
// follows them, to a name that is no link (nor there yet, for a link that
// leads nowhere: the new file's place). Every step is relative to a
// folder's descriptor, never a path built whole, so no length of path is
// too long. False, with `error` set, when a folder on the way is missing.
bool locate(const std::string& path, Place& place, std::string& error) {
    place.shown = path;
    place.name = baseOf(path);
    place.folder = open(folderOf(path).c_str(), kFolderFlags);
    if (place.folder < 0) {
        error = "cannot write " + path + ": no folder " + folderOf(path);
        return false;
    }
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t n = readlinkat(place.folder, place.name.c_str(), link.data(), link.size() - 1);
        if (n < 0) {
            error = place.shown + ": " + systemReason(errno);
            return false;
        }
        const std::string to(link.data(), static_cast<std::size_t>(n));
        const bool whole = !to.empty() && to[0] == '/';
        place.shown = whole ? to : folderOf(place.shown).append("/").append(to);
        const int next = openat(whole ? AT_FDCWD : place.folder, folderOf(to).c_str(), kFolderFlags);
        if (next < 0) {
            error = "cannot write " + path + ": no folder " + folderOf(place.shown);
            return false;
        }
        (void)close(place.folder);
        place.folder = next;
        place.name = baseOf(to);
    }
    error = place.shown + ": too many levels of links";
    return false;
}

// Whether the name of `place` holds the file `info` describes (not so for
// a deleted file that an open descriptor keeps, whose /proc link names no
// file).
bool holds(const Place& place, const struct stat& info) {
    struct stat named {};
    return fstatat(place.folder, place.name.c_str(), &named, 0) == 0 && sameFile(named, info);
}

// The name of the file `path` leads to, as the system resolves it, for
// messages; `fallback` where it has none within PATH_MAX.
std::string resolvedName(const std::string& path, const std::string& fallback) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fallback;
    std::string name = resolved;
    std::free(resolved);  // realpath's own allocation
    return name;
}

// The folder for scratch files.
std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

void removeTemporaryFile(int folder, const char* name) noexcept { (void)unlinkat(folder, name, 0); }

void OutputTarget::besideTarget(int folder, const std::string& name) {
    folder_ = folder;
    name_ = name;
    temp_ = "." + temporaryStem(name_, nameMaxOf(folder_)) + kTempTail;
}

bool OutputTarget::plan(const std::string& target, bool force, const std::string& readOnly,
                        std::string& error) {
    restart(target);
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
        Place place;
        std::string unplaced;  // then written in place
        if (!standardOutput_ && locate(target, place, unplaced) && holds(place, info) &&
            faccessat(place.folder, ".", W_OK | X_OK, AT_EACCESS) == 0) {
            target_ = resolvedName(target, place.shown);
            besideTarget(place.release(), place.name);
            return true;
        }
        // No new file can take its place: written in place, by the name given.
        if (!writable(target, W_OK)) {
            error = "cannot write " + target + ": " + systemReason(errno) + ", nor create a file beside it";
            return false;
        }
        way_ = Way::inPlace;
        folder_ = kCurrentFolder;
        temp_ = scratchFolder() + "/zrhost.XXXXXX";
        return true;
    }
    if (errno != ENOENT) {
        error = target + ": " + systemReason(errno);
        return false;
    }
    // A new file, where the name (or the link it is) leads.
    Place place;
    if (!locate(target, place, error)) return false;
    const mode_t mask = umask(0);
    (void)umask(mask);
    mode_ = 0666u & ~static_cast<unsigned>(mask);
    haveMode_ = true;
    target_ = place.shown;
    besideTarget(place.release(), place.name);
    return true;
}

bool OutputTarget::reserve(std::string& error) {
    if (direct()) return true;
    std::string name;
    const bool beside = folder_ != kCurrentFolder;
    if (!makeTemp(folder_, temp_, beside ? folderOf(target_) : folderOf(temp_), name, error)) return false;
    // A name for it that works from anywhere, for the module, which takes a
    // name: by its folder's path when that fits PATH_MAX, else through the
    // folder's descriptor.
    tempPath_ = beside ? folderOf(target_) + "/" + name : name;
    if (tempPath_.size() >= PATH_MAX) tempPath_ = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
    temp_ = name;
    created_ = true;
    return true;
}

std::FILE* OutputTarget::openForWriting() {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    std::FILE* f = nullptr;
    if (direct()) {
        f = std::fopen(target_.c_str(), "wb");
    } else if (const int fd = openat(folder_, temp_.c_str(), kFlags, 0666); fd >= 0) {
        f = fdopen(fd, "wb");
        if (f == nullptr) {
            const int why = errno;
            (void)::close(fd);
            errno = why;
        }
    }
    return f;
}

// Overwrites the target with the scratch file. The target is held as the
// module holds a file it writes, by the module's own locks and their
// fallback (an exclusive lock, never waited for), so that no other writer
// in place and no reader through the module meets it half written; only a
// regular file is opened, and the open never waits (a pipe or a device
// swapped in meanwhile is refused). The room for the whole new content is
// reserved first, whatever the old length, holes of a sparse target
// included: a full disk or a file-size limit is found before the first byte
// of the old content changes, and the target is left as it was.
bool OutputTarget::commitInPlace(std::string& error) {
    namespace posix = zr::platform::posix;
    const FdGuard from(openat(folder_, temp_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source {};
    struct stat before {};
    if (from.get() < 0 || fstat(from.get(), &source) != 0) {
        error = "cannot read " + temp_ + ": " + systemReason(errno);
        return false;
    }
    FdGuard to(posix::openRegular(target_.c_str(), O_WRONLY, true, &before));
    if (to.get() < 0) {
        const bool other = errno == EISDIR || (errno == EACCES && stat(target_.c_str(), &before) == 0 &&
                                               !S_ISREG(before.st_mode));
        error = "cannot write " + target_ + ": " +
                (other ? std::string("it is no longer a regular file (it is left as it was)") : systemReason(errno));
        return false;
    }
    if (!posix::lockWholeFile(to.get(), true)) {
        error = "cannot write " + target_ + ": another program has it open (it is left as it was)";
        return false;
    }
    struct stat named {};
    if (stat(target_.c_str(), &named) != 0 || !posix::sameFile(named, before)) {
        error = "cannot write " + target_ + ": another program replaced or removed it meanwhile";
        return false;
    }
    const HeldSignals held;
    if (source.st_size > 0) {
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
    if (ftruncate(to.get(), source.st_size) != 0 || !to.close()) {
        error = "cannot write " + target_ + ": " + systemReason(errno);
        return false;
    }
    return true;
}

bool OutputTarget::putInPlace(std::string& error) {
    if (way_ == Way::inPlace) {
        const bool copied = commitInPlace(error);
        abandon();
        return copied;
    }
    // The replaced file's owner where this process may give it (as root);
    // otherwise the new file is the writer's, as any new file is. Then the
    // permissions, which a change of owner may have cut.
    if (owner_ >= 0) {
        (void)fchownat(folder_, temp_.c_str(), static_cast<uid_t>(owner_), static_cast<gid_t>(group_), 0);
    }
    if (haveMode_ && fchmodat(folder_, temp_.c_str(), static_cast<mode_t>(mode_), 0) != 0) {
        error = "cannot set the permissions of " + tempPath_ + ": " + systemReason(errno);
        abandon();
        return false;
    }
    // The new file is in place once renamed: a terminating signal from then
    // on ends the run with the new file complete, no longer a temporary one.
    const HeldSignals held;
    if (renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
        error = "cannot replace " + target_ + ": " + systemReason(errno);
        abandon();
        return false;
    }
    forgetTemporary();
    return true;
}

void OutputTarget::abandon() noexcept {
    if (!created_) return;
    (void)unlinkat(folder_, temp_.c_str(), 0);
    forgetTemporary();
}

void OutputTarget::closeFolder() noexcept {
    if (folder_ >= 0) (void)::close(folder_);
    folder_ = kCurrentFolder;
}

bool scratchName(std::string& name, std::string& error) {
    const std::string pattern = scratchFolder() + "/zrhost.XXXXXX";
    return makeTemp(kCurrentFolder, pattern, folderOf(pattern), name, error);
}

void discardScratch(const std::string& name) {
    (void)std::remove(name.c_str());
    forget(name, kCurrentFolder);
}

std::string deviceHint(const std::string& out, const char* extension) {
    struct stat info {};
    const bool device = stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    const std::string to = device ? out : "/dev/stdout";
    const std::size_t slash = to.find_last_of('/');
    const std::string link = (slash == std::string::npos ? to : to.substr(slash + 1)) + extension;
    auto word = [](const std::string& name) {
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
            std::string::npos) {
            return name;
        }
        std::string quoted = "'";
        for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    return "; a device or a pipe is written through a link with the extension: ln -s " + word(to) + " " +
           word(link);
}

}  // namespace zrhost
