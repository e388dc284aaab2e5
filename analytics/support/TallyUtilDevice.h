#pragma once

// Device and process facts: the system version, model, language, battery, disk and boot time,
// from the device profile and from /proc and statvfs below a root tests can move. Any thread;
// the cached version and the root are locked.

#include <cstdint>
#include <string>

namespace tally {

// major * 10000 + minor * 100 + patch of the device's system version; computed once.
std::int32_t getSystemVersionAsAnInteger();
std::string devicePlatform();
bool isIPad();
bool isRetina();
std::string preferredLanguage();
// Battery level in percent (-100 without a reading) and state (0 unknown, 1 unplugged,
// 2 charging, 3 full).
float getBatteryLevel();
std::int32_t getBatteryState();
// Free and total bytes of the file system holding the documents directory; 0 on failure.
std::uint64_t getFreeDiskspace();
std::uint64_t getDiskSize();
// Boot time of the kernel, seconds since 1970; 0 when it cannot be read.
long lastBootTime();

// Root below which /proc and /sys are read ("" = the real ones); tests point it at fixture
// copies.
void setSystemRootForTesting(std::string root);
std::string systemRoot();
// Forgets the cached system version, the hardware address interface, the system root and the
// log settings (tests).
void resetForTesting();

}  // namespace tally
