/*
 * Answers a fixed set of sysctl names the way the phone's sysctl would. The model, build and
 * kernel release come from the current device profile, the CPU type and subtype are constants, and
 * the CPU counts come from this machine. Every answer goes through one helper that handles both
 * the size-only query and the copy. An unknown name fails with ENOENT.
 */
#include "platform/darwin/Sysctl.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Device.h"

namespace pf::darwin {

namespace {

// Three cases. A null oldValue only reports the size. A buffer that is too small gets the needed
// size back with ENOMEM and nothing copied. Otherwise the value is copied and *oldSize is set to
// its exact size. For example, "16.0.0" needs 7 bytes, so an *oldSize of 2 fails and comes back as
// 7.
int answer(const void* value, std::size_t size, void* oldValue, std::size_t* oldSize) {
    if (!oldValue) {
        *oldSize = size;
        return 0;
    }
    if (*oldSize < size) {
        *oldSize = size;
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldValue, value, size);
    *oldSize = size;
    return 0;
}

int answerString(const std::string& value, void* oldValue, std::size_t* oldSize) {
    // The +1 copies the terminating NUL, so the caller receives a C string, and the reported size
    // counts that NUL.
    return answer(value.c_str(), value.size() + 1, oldValue, oldSize);
}

int answerInt(std::int32_t value, void* oldValue, std::size_t* oldSize) {
    return answer(&value, sizeof value, oldValue, oldSize);
}

}  // namespace

int sysctlbyname(const char* name, void* oldValue, std::size_t* oldSize) {
    // A null name becomes empty, matches no entry and ends in ENOENT.
    std::string_view n = name ? name : "";
    if (n == "hw.machine")
        return answerString(Device::profile().modelIdentifier, oldValue, oldSize);
    if (n == "kern.osversion")
        return answerString(Device::profile().systemBuild, oldValue, oldSize);
    if (n == "kern.osrelease")
        return answerString(Device::profile().kernelRelease, oldValue, oldSize);
    if (n == "hw.cputype") return answerInt(kCpuTypeX86_64, oldValue, oldSize);
    if (n == "hw.cpusubtype") return answerInt(kCpuSubtypeX86_64All, oldValue, oldSize);
    if (n == "hw.physicalcpu_max" || n == "hw.logicalcpu_max") {
        // Both maximum counts give the number of processors this machine has configured, narrowed
        // to 4 bytes.
        return answerInt(static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_CONF)), oldValue,
                         oldSize);
    }
    errno = ENOENT;
    return -1;
}

}  // namespace pf::darwin
