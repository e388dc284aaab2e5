/*
 * Checks the process facts against the running test and its parent, and checks kernel-release
 * parsing by setting release strings into the device profile.
 */
#include "crashcapture/CECrashProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "crashcapture/CECrashHostInfo.h"
#include "platform/Device.h"

namespace {

TEST(CECrashProcessInfoTest, ReadsTheOwnAndTheParentProcess) {
    auto own = RPTCECrashProcessInfo::currentProcessInfo();
    ASSERT_TRUE(own);
    EXPECT_EQ(getpid(), own->processID());
    EXPECT_EQ(getppid(), own->parentProcessID());
    ASSERT_TRUE(own->processName());
    // The kernel keeps at most 15 bytes of the command name, so the expected name is cut the same
    // way.
    EXPECT_EQ(std::string("CECrashProcessInfo_test").substr(0, 15), *own->processName());
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_LE(own->startTime().seconds, now + 1);
    // The start time must fall within the last hour, with one second of slack for rounding to
    // whole seconds.
    EXPECT_GT(own->startTime().seconds, now - 3600);
    EXPECT_TRUE(RPTCECrashProcessInfo::initWithProcessID(getppid()));
    // No process has id -5, so /proc/-5/stat cannot be read and null comes back.
    EXPECT_FALSE(RPTCECrashProcessInfo::initWithProcessID(-5));
}

TEST(CECrashHostInfoTest, ScansTheKernelRelease) {
    struct Case {
        const char* release;
        std::uint64_t major, minor, revision;
    };
    // A release that stops early keeps the parts read before the stop and leaves the rest 0, as
    // "13.x.2" gives 13, 0, 0.
    const Case kCases[] = {
        {"15.4.0", 15, 4, 0},
        {"12.1", 12, 1, 0},  // does not scan fully: keeps what it read
        {"13.x.2", 13, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.release);
        pf::DeviceProfile profile;
        profile.kernelRelease = c.release;
        pf::Device::setProfile(profile);
        auto info = RPTCECrashHostInfo::currentHostInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(c.major, info->darwinVersion().major);
        EXPECT_EQ(c.minor, info->darwinVersion().minor);
        EXPECT_EQ(c.revision, info->darwinVersion().revision);
    }
    pf::Device::resetForTesting();
}

}  // namespace
