#pragma once

// Owns one file descriptor and closes it once when it goes out of scope (Linux closes the
// descriptor even when close reports EINTR, so it is never retried). Move-only.
//
// Example:
//   pf::ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!file) return errno;
//   ::read(file.get(), buffer, size);

namespace pf {

class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : fd_(fd) {}
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    [[nodiscard]] int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and takes fd.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace pf
