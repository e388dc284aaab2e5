#pragma once

// Holds an flock on a lock file while it lives (exclusive or shared); closing the descriptor
// releases it, and so does the death of the process, so a killed holder never blocks others.
// The lock file is created 0600 when missing. Not thread-safe per object; one per scope.
//
// Example:
//   pf::FileLock lock(path + ".lock");  // blocks until held
//   if (!lock.isLocked()) return false;

#include <string>

#include "platform/ScopedFd.h"

namespace pf {

class FileLock {
public:
    enum class Mode { Exclusive, Shared };

    // Blocks until the lock is held; isLocked() is false when the lock file cannot be opened.
    explicit FileLock(const std::string& path, Mode mode = Mode::Exclusive);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isLocked() const { return locked_; }

    // Takes an exclusive flock on an open descriptor without waiting; false when another
    // descriptor holds one.
    static bool tryLockExclusive(int fd);

private:
    ScopedFd fd_;
    bool locked_ = false;
};

}  // namespace pf
