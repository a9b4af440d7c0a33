#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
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
#endif

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// makeTemp creates a new, empty temporary file and enters its name among
// those a terminating signal removes.
#ifdef _WIN32
bool makeTemp(const std::string& folder, std::string& name, std::string& error) {
    char buffer[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "zrh", 0, buffer) == 0) {
        error = "cannot create a temporary file in " + folder + " (Windows error " +
                std::to_string(static_cast<unsigned long>(GetLastError())) + ")";
        return false;
    }
    name = buffer;
    (void)remember(name);
    return true;
}
#else
std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds back the terminating signals while a temporary file is created and
// entered among the pending ones, so that no signal finds a file its handler
// does not know of; one that came in the meantime arrives at the end.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        (void)sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) (void)sigaddset(&held, signal);
        (void)sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { (void)sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_{};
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

// Follows `path` through links to the name that a write lands on.
bool resolveLinks(std::string& path, struct stat& info, bool& exists, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                error = path + ": " + systemReason(errno);
                return false;
            }
            exists = false;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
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
#endif

}  // namespace

std::string systemReason(int error) {
    const char* text = std::strerror(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

bool Output::plan(const std::string& target, std::string& error) {
    target_ = target;
    direct_ = false;
    haveMode_ = false;
    owner_ = group_ = -1;
#ifndef _WIN32
    struct stat info {};
    bool exists = false;
    std::string resolved = target;
    if (!resolveLinks(resolved, info, exists, error)) return false;
    if (exists && S_ISDIR(info.st_mode)) {
        error = target + " is a folder";
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        direct_ = true;  // a device or a pipe: written as it is named
        return true;
    }
    target_ = resolved;
    if (exists) {
        mode_ = info.st_mode & 07777;
        owner_ = static_cast<long>(info.st_uid);
        group_ = static_cast<long>(info.st_gid);
    } else {
        const mode_t mask = umask(0);
        (void)umask(mask);
        mode_ = 0666u & ~static_cast<unsigned>(mask);
    }
    haveMode_ = true;
    struct stat folder {};
    const std::string dir = folderOf(target_);
    if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        error = "cannot write " + target + ": no folder " + dir;
        return false;
    }
    temp_ = dir + "/." + baseOf(target_) + ".XXXXXX";
#else
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = target + " is a folder";
        return false;
    }
    temp_ = folderOf(target_);  // GetTempFileNameA makes the name in this folder
    const DWORD folder = GetFileAttributesA(temp_.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "cannot write " + target + ": no folder " + temp_;
        return false;
    }
#endif
    return true;
}

bool Output::reserve(std::string& error) {
    if (direct_) return true;
    std::string name;
    if (!makeTemp(temp_, name, error)) return false;
    temp_ = name;
    created_ = true;
    return true;
}

std::FILE* Output::open(std::string& error) {
    if (!direct_ && !reserve(error)) return nullptr;
    std::FILE* f = std::fopen(writeName().c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + writeName() + ": " + systemReason(errno);
        abandon();
    }
    return f;
}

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
    if (direct_) return true;
#ifdef _WIN32
    if (MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        error = "cannot replace " + target_ + " (Windows error " +
                std::to_string(static_cast<unsigned long>(GetLastError())) + ")";
        abandon();
        return false;
    }
#else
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
    if (!makeTemp(folder, name, error)) return false;
#else
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (!makeTemp(folder + "/zrhost.XXXXXX", name, error)) return false;
#endif
    return true;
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
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
#endif
}

bool interrupted() { return interruptFlag != 0; }

}  // namespace zrhost
