// SPDX-License-Identifier: MIT
#include "imagelib/ReplaceFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::imagelib {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// fsync, where a file system that cannot flush this kind of file (EINVAL) is not a failure:
// nothing more can be done there.
bool flush(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// The file being replaced, if it is a regular file: what the new one takes from it.
struct Previous {
    bool exists = false;
    struct stat st {};
};

Previous previousFile(int dir, const std::string &name) {
    Previous p;
    p.exists = ::fstatat(dir, name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(p.st.st_mode);
    return p;
}

// Gives the new file the replaced one's owner and group (where this process may) and its
// permission bits. A new file keeps the mode it was created with (0666 less the umask).
bool adopt(int fd, const Previous &previous) {
    if (!previous.exists) return true;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid != previous.st.st_uid || now.st_gid != previous.st.st_gid) {
        // Only a privileged process may give a file away; anyone may pass it to a group
        // they belong to. Neither is required, so a refusal is no failure.
        const bool both = ::fchown(fd, previous.st.st_uid, previous.st.st_gid) == 0;
        if (!both && ::fchown(fd, uid_t(-1), previous.st.st_gid) != 0) {
        }
    }
    return ::fchmod(fd, previous.st.st_mode & 0777) == 0;
}

// The name under which an unnamed staging file is linked in before the rename: the same for
// every save to the target, so that one left by a process that died in between is found.
std::string linkName(const std::string &name) {
    std::string n = "." + name + ".kestal-part";
    if (n.size() <= NAME_MAX) return n;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char buf[48];
    std::snprintf(buf, sizeof buf, ".kestal-part-%016llx", static_cast<unsigned long long>(hash));
    return buf;
}

// Gives the unnamed file fd the name `name` in dir: through /proc (any user), else directly
// (a process allowed to look anything up). 0 or the errno.
int linkUnnamed(int fd, int dir, const std::string &name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

enum class Result { Saved, Failed, Unsupported };

Result saveUnnamed(int dir, const std::string &name, const Previous &previous, WriteContents write,
                   const void *context) {
    Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.fd < 0) return Result::Unsupported;
    if (!adopt(file.fd, previous) || !write(file.fd, context) || !flush(file.fd)) return Result::Failed;
    const std::string staged = linkName(name);
    int error = linkUnnamed(file.fd, dir, staged);
    // A name already there is what a save to this target that died before its rename left
    // (or a save under way at this moment, which then publishes ours instead of its own).
    for (int attempt = 0; error == EEXIST && attempt < 4; ++attempt)
        if (::unlinkat(dir, staged.c_str(), 0) == 0 || errno == ENOENT) error = linkUnnamed(file.fd, dir, staged);
    if (error != 0) return Result::Unsupported; // cannot be linked in here: write a named file instead
    if (::renameat(dir, staged.c_str(), dir, name.c_str()) != 0) {
        // Gone already: an overlapping save to this target moved it over the target.
        if (errno != ENOENT) {
            ::unlinkat(dir, staged.c_str(), 0);
            return Result::Failed;
        }
    }
    return flush(dir) ? Result::Saved : Result::Failed;
}

Result saveNamed(int dir, const std::string &name, const Previous &previous, WriteContents write, const void *context) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Unique among this process's saves; O_EXCL settles a clash with anyone else's file.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        char staged[96];
        std::snprintf(staged, sizeof staged, ".kestal-capture-%ld-%u-%08lx.tmp", long(::getpid()),
                      counter.fetch_add(1, std::memory_order_relaxed), static_cast<unsigned long>(now.tv_nsec));
        const int fd = ::openat(dir, staged, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Result::Failed;
        }
        bool ok = adopt(fd, previous) && write(fd, context) && flush(fd);
        if (::close(fd) != 0) ok = false;
        if (ok && ::renameat(dir, staged, dir, name.c_str()) == 0) return flush(dir) ? Result::Saved : Result::Failed;
        ::unlinkat(dir, staged, 0);
        return Result::Failed;
    }
    return Result::Failed;
}

} // namespace

bool replaceFile(const std::string &path, WriteContents write, const void *context, Staging staging) {
    if (!write) return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return false;
    const Previous previous = previousFile(dir.fd, name);
    if (staging == Staging::Unnamed) {
        const Result r = saveUnnamed(dir.fd, name, previous, write, context);
        if (r != Result::Unsupported) return r == Result::Saved;
    }
    return saveNamed(dir.fd, name, previous, write, context) == Result::Saved;
}

} // namespace kestal::imagelib
