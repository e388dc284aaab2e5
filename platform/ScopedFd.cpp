/*
 * Closes the held descriptor on reset, unless reset to that same one.
 */
#include "platform/ScopedFd.h"

#include <unistd.h>

namespace pf {

void ScopedFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace pf
