/*
 * Reads the "kern.osrelease" text and scans it as major.minor.revision decimal numbers into a new
 * host info for either instantiation. The scan stops at the first missing dot or digit, so parts
 * not yet reached keep their zero defaults, and only a failed read yields null.
 */
#include "crashcapture/CECrashHostInfo.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crashcapture/Support.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace cecrash {

template <class I>
std::shared_ptr<CECrashHostInfo<I>> CECrashHostInfo<I>::currentHostInfo() {
    return init();
}

template <class I>
std::shared_ptr<CECrashHostInfo<I>> CECrashHostInfo<I>::init() {
    // The returned C string is copied and freed with std::free right after; on null, errno is
    // saved before logging can change it.
    char* release = sysctl_string<I>("kern.osrelease");
    if (!release) {
        int error = errno;
        pf::SystemLog::log(
            pf::format("Failed to fetch kern.osrelease value %d: %s", error, std::strerror(error)));
        return nullptr;
    }
    std::string text(release);
    std::free(release);
    auto info = std::make_shared<CECrashHostInfo>();
    std::uint64_t* parts[] = {&info->darwinVersion_.major, &info->darwinVersion_.minor,
                              &info->darwinVersion_.revision};
    std::size_t at = 0;
    bool complete = true;
    // E.g. "21.6.0": 21, dot, 6, dot, 0, leaving at equal to 6, the text length. "21.6" fails on
    // the missing third dot, keeping 21, 6 and a revision of 0.
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                complete = false;
                break;
            }
            ++at;
        }
        std::size_t start = at;
        std::uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
            ++at;
        }
        if (at == start) {
            complete = false;
            break;
        }
        *parts[i] = value;
    }
    // Trailing text such as "21.6.0a" is logged as well, but the numbers read are still returned.
    if (!complete || at != text.size()) {
        pf::SystemLog::log(pf::format("Unexpected kern.osrelease string format: %@", text));
    }
    return info;
}

template class CECrashHostInfo<RPT>;
template class CECrashHostInfo<Tally>;

}  // namespace cecrash
