/*
 * Opens or creates the lock file and takes a blocking or non-blocking flock on it, retrying calls
 * a signal interrupted; ScopedFd keeps the descriptor, and so the lock, alive.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace pf {

FileLock::FileLock(const std::string& path, Mode mode)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_) return;
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    int result;
    while ((result = ::flock(fd_.get(), operation)) != 0 && errno == EINTR) {
    }
    // A failed open leaves locked_ false.
    locked_ = result == 0;
}

bool FileLock::tryLockExclusive(int fd) {
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

}  // namespace pf
