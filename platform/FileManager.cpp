/*
 * Implements the file helpers as POSIX calls behind static members, sharing only the container
 * override (under a mutex) and a test flag that forces sidecar attributes. Folder getters build
 * paths below the container and create each one through createDirectory. Atomic writes go to a
 * randomly named, flock-held temporary beside the target, then fsync and rename;
 * removeStaleTemporaries deletes temporaries whose lock is free. Extended attributes try the
 * kernel's user namespace first and, on ENOTSUP or when forced, rewrite a property-list sidecar
 * through readFile and writeFileAtomically. Every failure becomes a POSIX-domain Error through
 * posixError.
 */
#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/FileLock.h"
#include "platform/PropertyList.h"
#include "platform/ScopedFd.h"

namespace pf {

namespace {

std::mutex containerMutex;
std::optional<std::string> containerOverride;  // guarded by containerMutex
// When true, the three extended-attribute calls skip the kernel and go straight to the sidecar.
std::atomic<bool> forceSidecar{false};

// With a null error pointer nothing is built.
void setError(ErrorPtr* error, int code, std::string_view operation, std::string_view path) {
    if (error) *error = FileManager::posixError(code, operation, path);
}

// "/a/b.txt" gives "/a/._b.txt"; "/x" gives "/._x", because the root parent is dropped to avoid a
// double slash; a bare "b" gives "./._b".
std::string sidecarPath(const std::string& path) {
    std::string parent = FileManager::parentDirectory(path);
    return (parent == "/" ? std::string() : parent) + "/._" + FileManager::lastPathComponent(path);
}

// Makes one folder with mode; widens it afterwards only by bits the umask took away.
int makeOneDirectory(const std::string& path, mode_t mode) {
    // Returns mkdir's errno or 0; the chmod result is not checked. Example: mode 0755 under umask
    // 077 is created 0700, which differs, so chmod sets 0755.
    if (::mkdir(path.c_str(), mode) != 0) return errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != mode) {
        ::chmod(path.c_str(), mode);
    }
    return 0;
}

std::string defaultContainer() {
    // Lookup order is KX_CONTAINER_DIR, an absolute XDG_DATA_HOME, HOME, then a per-uid folder in
    // /tmp; empty variables are skipped.
    if (const char* env = std::getenv("KX_CONTAINER_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        return std::string(xdg) + "/kx/container";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/share/kx/container";
    }
    return "/tmp/kx-" + std::to_string(::getuid()) + "/container";
}

std::string ensured(std::string path) {
    // The path is returned whatever createDirectory reports (mode 0700, with intermediates).
    FileManager::createDirectory(path, 0700, true);
    return path;
}

// Rejects empty, "." and any slash, backslash or ".." substring, so the identifier stays one
// component below AppGroup; "a..b" is refused as well.
bool safeComponent(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// Kernel attribute names are prefixed, so "x" is stored as "user.x".
std::string xattrName(std::string_view name) { return "user." + std::string(name); }

bool isUnsupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

std::optional<Dictionary> readSidecar(const std::string& path) {
    // Reads at most 1 MiB (1 << 20 bytes). A missing, unreadable, oversized or non-dictionary
    // sidecar yields an empty dictionary, so this never returns nullopt.
    auto bytes = FileManager::readFile(sidecarPath(path), nullptr, 1 << 20);
    if (!bytes) return Dictionary{};  // no sidecar: no attributes
    auto value = plist::read(*bytes);
    if (!value || !value->dictionary()) return Dictionary{};  // corrupt sidecar reads as empty
    return *value->dictionary();
}

}  // namespace

ErrorPtr FileManager::posixError(int code, std::string_view operation, std::string_view path) {
    // Example: ENOENT, "mkdir", "/a" gives the text mkdir "/a": followed by strerror's message;
    // the errno value becomes the error code.
    std::string text =
        std::string(operation) + " \"" + std::string(path) + "\": " + std::strerror(code);
    return std::make_shared<Error>(std::string(kPOSIXErrorDomain), code,
                                   Dictionary{{std::string(kLocalizedDescriptionKey), text}});
}

std::string FileManager::containerDirectory() {
    std::string path;
    {
        std::lock_guard lock(containerMutex);
        // Only the choice is made under the lock; the folder is created after the lock is
        // released.
        path = containerOverride ? *containerOverride : defaultContainer();
    }
    return ensured(std::move(path));
}

void FileManager::setContainerDirectory(std::optional<std::string> path) {
    std::lock_guard lock(containerMutex);
    containerOverride = std::move(path);
}

std::string FileManager::libraryDirectory() { return ensured(containerDirectory() + "/Library"); }

std::string FileManager::cachesDirectory() { return ensured(libraryDirectory() + "/Caches"); }

std::string FileManager::applicationSupportDirectory() {
    return ensured(libraryDirectory() + "/Application Support");
}

std::string FileManager::documentsDirectory() {
    return ensured(containerDirectory() + "/Documents");
}

std::string FileManager::temporaryDirectory() { return ensured(containerDirectory() + "/tmp"); }

std::optional<std::string> FileManager::containerDirectoryForApplicationGroup(
    std::string_view groupIdentifier) {
    if (!safeComponent(groupIdentifier)) return std::nullopt;
    return ensured(containerDirectory() + "/Shared/AppGroup/" + std::string(groupIdentifier));
}

std::string FileManager::parentDirectory(const std::string& path) {
    // Examples: "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b". A trailing slash is not
    // stripped, so "a/b/" gives "a/b".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileManager::lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

bool FileManager::createDirectory(const std::string& path, mode_t mode,
                                  bool withIntermediateDirectories, ErrorPtr* error) {
    if (path.empty()) {
        setError(error, ENOENT, "mkdir", path);
        return false;
    }
    bool isDirectory = false;
    // fileExists follows a link when reporting isDirectory, so a link to a folder counts as
    // success.
    if (fileExists(path, &isDirectory)) {
        if (isDirectory) return true;
        setError(error, EEXIST, "mkdir", path);
        return false;
    }
    if (withIntermediateDirectories) {
        // Recursion climbs to the first existing ancestor and then creates downward; "/" and "."
        // are never made.
        std::string parent = FileManager::parentDirectory(path);
        if (parent != path && parent != "/" && parent != "." &&
            !createDirectory(parent, mode, true, error)) {
            return false;
        }
    }
    // makeOneDirectory returns errno, so EEXIST here means the path appeared after the check
    // above.
    int code = makeOneDirectory(path, mode);
    // Another thread or process may have made it in the meantime.
    if (code == EEXIST && fileExists(path, &isDirectory) && isDirectory) return true;
    if (code != 0) {
        setError(error, code, "mkdir", path);
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path,
                                                                         ErrorPtr* error) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        setError(error, errno, "opendir", path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir order is unspecified; sorting afterwards with std::string's byte-wise operator<
    // makes the result stable.
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool FileManager::removeItem(const std::string& path, ErrorPtr* error) {
    struct stat st {};
    // The lstat makes a missing item fail with ENOENT, since remove_all returns 0 without an error
    // for a missing path.
    if (::lstat(path.c_str(), &st) != 0) {
        setError(error, errno, "remove", path);
        return false;
    }
    std::error_code ec;
    // remove_all removes a symbolic link itself, not its target.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        setError(error, ec.value(), "remove", path);
        return false;
    }
    ::unlink(sidecarPath(path).c_str());
    // The sidecar unlink just above ignores its result, so an item that never had a sidecar still
    // succeeds.
    return true;
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
    struct stat st {};
    // lstat is used so that a dangling link still counts as existing.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // isDirectory is true for a folder, or for a link whose target (stat follows it) is a folder.
    if (isDirectory) {
        struct stat target {};
        *isDirectory =
            S_ISDIR(st.st_mode) ||
            (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    }
    return true;
}

std::optional<FileAttributes> FileManager::attributesOfItem(const std::string& path,
                                                            ErrorPtr* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setError(error, errno, "stat", path);
        return std::nullopt;
    }
    FileAttributes attributes;
    // Fifos, sockets and devices keep the default Other.
    if (S_ISREG(st.st_mode)) {
        attributes.type = FileType::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        attributes.type = FileType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        attributes.type = FileType::SymbolicLink;
    }
    // For a link, lstat reports the length of the target path as its size.
    attributes.size = static_cast<std::uint64_t>(st.st_size);
    attributes.permissions = st.st_mode & 07777;
    // Seconds and nanoseconds combine into fractional seconds: 5 s and 500000000 ns give 5.5.
    attributes.modificationDate =
        Date::fromUnixTime(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    return attributes;
}

std::optional<FileSystemAttributes> FileManager::attributesOfFileSystem(const std::string& path,
                                                                        ErrorPtr* error) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        setError(error, errno, "statvfs", path);
        return std::nullopt;
    }
    // Block counts times fragment size; freeSize uses f_bavail, the blocks open to unprivileged
    // users.
    return FileSystemAttributes{
        .size = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
        .freeSize = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
    };
}

bool FileManager::writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode,
                                      ErrorPtr* error) {
    return writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
        error);
}

bool FileManager::writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                                      ErrorPtr* error) {
    // Temporaries left by writers that died (kill -9, power loss) hold stale, possibly secret
    // content; they go before the next write.
    removeStaleTemporaries(path);
    // One generator per thread, seeded once, so concurrent writers need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    ScopedFd file;
    // Up to 16 names are tried. Only a name clash (EEXIST, also set below for a lost race)
    // retries; any other open error ends the loop at once.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        char suffix[24];
        // Example: random value 0x1f gives ".000000000000001f.tmp": a dot, 16 hex digits and
        // ".tmp", the shape removeStaleTemporaries matches.
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        temporary = path + suffix;
        file.reset(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        // O_EXCL fails with EEXIST on an existing name, and O_NOFOLLOW refuses to open through a
        // symbolic link.
        if (!file && errno != EEXIST) break;
        if (!file) continue;
        // The lock marks the temporary as live while this writer runs; a cleaner that got in
        // between open and lock has unlinked it, so take another name.
        struct stat st {};
        // A link count of zero means a cleaner unlinked this name between open and lock.
        if (!FileLock::tryLockExclusive(file.get()) || ::fstat(file.get(), &st) != 0 ||
            st.st_nlink == 0) {
            file.reset();
            // EEXIST sends the loop to another name; if all 16 attempts fail, the error reports
            // EEXIST.
            errno = EEXIST;
        }
    }
    if (!file) {
        setError(error, errno, "open", temporary);
        return false;
    }
    const int fd = file.get();
    // Each failure after creation unlinks the temporary, and the error names the target path
    // rather than the temporary.
    auto fail = [&](int code, std::string_view operation) {
        ::unlink(temporary.c_str());
        setError(error, code, operation, path);
        return false;
    };
    struct stat st {};
    // O_CREAT applies the umask, so fchmod restores the requested bits: 0644 under umask 077 is
    // created 0600 and set to 0644.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        return fail(errno, "fchmod");
    }
    const char* cursor = bytes.data();
    std::size_t left = bytes.size();
    // write may store fewer bytes than asked; the loop advances the cursor until all are written
    // and retries after a signal.
    while (left > 0) {
        ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno, "write");
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    // fsync before rename, so the new name never points at data not yet on disk.
    if (::fsync(fd) != 0) return fail(errno, "fsync");
    // rename replaces path in one step within the same folder; the lock is released when file
    // closes at return.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, "rename");
    return true;
}

std::size_t FileManager::removeStaleTemporaries(const std::string& path) {
    const std::string folder = FileManager::parentDirectory(path);
    // Example: "/d/a.log" gives prefix "a.log.", so "a.log.0123456789abcdef.tmp" matches, but
    // uppercase hex or another length does not.
    const std::string prefix = FileManager::lastPathComponent(path) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    // Names are collected and the folder closed before any unlink runs.
    std::vector<std::string> candidates;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Exactly "<name>.<16 hex digits>.tmp", as writeFileAtomically names them.
        if (name.size() != prefix.size() + 20 || !name.starts_with(prefix) ||
            !name.ends_with(".tmp")) {
            continue;
        }
        std::string_view hex = name.substr(prefix.size(), 16);
        if (!std::all_of(hex.begin(), hex.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
            continue;
        }
        candidates.emplace_back(name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const std::string& name : candidates) {
        const std::string candidate = (folder == "/" ? std::string() : folder) + "/" + name;
        // O_NONBLOCK keeps open from waiting on a fifo with a matching name.
        ScopedFd file(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file) continue;
        // A live writer holds the lock on its temporary; a dead one's lock died with it.
        if (!FileLock::tryLockExclusive(file.get())) continue;
        struct stat held {
        }, named{};
        // Device and inode must match, so a file renamed onto the name after the open is left
        // alone.
        if (::fstat(file.get(), &held) != 0 || ::lstat(candidate.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            continue;
        }
        if (::unlink(candidate.c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<Data> FileManager::readFile(const std::string& path, ErrorPtr* error,
                                          std::uint64_t maxSize) {
    // No O_NOFOLLOW here, so a link to a regular file is read.
    ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        setError(error, errno, "open", path);
        return std::nullopt;
    }
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setError(error, errno, "fstat", path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        // Folders fail as EISDIR; other non-regular files fail as EINVAL.
        setError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "read", path);
        return std::nullopt;
    }
    // An early check against the fstat size; the loop checks again because the file may grow while
    // it is read.
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        setError(error, EFBIG, "read", path);
        return std::nullopt;
    }
    Data bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            setError(error, errno, "read", path);
            return std::nullopt;
        }
        if (got == 0) break;
        // Example: maxSize 100, with 80 bytes held and 30 more read, gives 110 > 100, so the read
        // fails with EFBIG.
        if (bytes.size() + static_cast<std::uint64_t>(got) > maxSize) {
            setError(error, EFBIG, "read", path);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

bool FileManager::setExtendedAttribute(const std::string& path, std::string_view name,
                                       const Data& value, ErrorPtr* error) {
    // Any kernel failure other than unsupported is final and does not fall back to the sidecar.
    if (!forceSidecar.load()) {
        if (::setxattr(path.c_str(), xattrName(name).c_str(), value.data(), value.size(), 0) == 0) {
            return true;
        }
        if (!isUnsupported(errno)) {
            setError(error, errno, "setxattr", path);
            return false;
        }
    }
    // A sidecar is made only for an existing item; otherwise the call fails with ENOENT.
    if (!fileExists(path)) {
        setError(error, ENOENT, "setxattr", path);
        return false;
    }
    // readSidecar always returns a dictionary, so the new value joins whatever was stored,
    // replacing an equal key.
    auto attributes = readSidecar(path);
    (*attributes)[std::string(name)] = Value(value);
    // The whole dictionary is rewritten; an encoding failure is reported as EINVAL.
    auto bytes = plist::write(Value(std::move(*attributes)));
    if (!bytes) {
        setError(error, EINVAL, "setxattr", path);
        return false;
    }
    return writeFileAtomically(sidecarPath(path), *bytes, 0600, error);
}

std::optional<Data> FileManager::extendedAttribute(const std::string& path, std::string_view name,
                                                   ErrorPtr* error) {
    if (!forceSidecar.load()) {
        std::string key = xattrName(name);
        // Size query, then fetch. ERANGE means the value grew between the two calls, so up to 4
        // rounds are tried; after four, ERANGE is reported.
        for (int attempt = 0; attempt < 4; ++attempt) {
            ssize_t size = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
            // A failed size query, such as ENODATA for a missing attribute, leaves errno for the
            // unsupported check below.
            if (size < 0) break;
            Data value(static_cast<std::size_t>(size));
            ssize_t got = ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                return value;
            }
            if (errno != ERANGE) break;  // grew in between: ask again
        }
        if (!isUnsupported(errno)) {
            setError(error, errno, "getxattr", path);
            return std::nullopt;
        }
    }
    if (!fileExists(path)) {
        setError(error, ENOENT, "getxattr", path);
        return std::nullopt;
    }
    auto attributes = readSidecar(path);
    auto it = attributes->find(name);
    // A missing key and a value that is not data both read as ENODATA.
    if (it == attributes->end() || !it->second.data()) {
        setError(error, ENODATA, "getxattr", path);
        return std::nullopt;
    }
    return *it->second.data();
}

bool FileManager::removeExtendedAttribute(const std::string& path, std::string_view name,
                                          ErrorPtr* error) {
    if (!forceSidecar.load()) {
        if (::removexattr(path.c_str(), xattrName(name).c_str()) == 0) return true;
        if (!isUnsupported(errno)) {
            setError(error, errno, "removexattr", path);
            return false;
        }
    }
    // The sidecar is read whether or not the item exists; with no sidecar the dictionary is empty,
    // so the call fails with ENODATA.
    auto attributes = readSidecar(path);
    auto it = attributes->find(name);
    if (it == attributes->end()) {
        setError(error, ENODATA, "removexattr", path);
        return false;
    }
    attributes->erase(it);
    // An emptied dictionary deletes the sidecar instead of writing an empty list.
    if (attributes->empty()) {
        ::unlink(sidecarPath(path).c_str());
        return true;
    }
    auto bytes = plist::write(Value(std::move(*attributes)));
    // The remaining entries are rewritten atomically with mode 0600.
    return bytes && writeFileAtomically(sidecarPath(path), *bytes, 0600, error);
}

// An atomic store, seen by the next extended-attribute call on any thread.
void FileManager::setForceSidecarExtendedAttributesForTesting(bool force) { forceSidecar = force; }

}  // namespace pf
