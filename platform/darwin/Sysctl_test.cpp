/*
 * Checks the sysctl answers. String values are read with the two-call protocol and come from a
 * device profile the test sets. The CPU numbers are checked against the constants and the CPU
 * count must be positive. The too-small buffer and unknown name errors are checked last.
 */
#include "platform/darwin/Sysctl.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Device.h"

namespace {

std::string text(const char* name) {
    std::size_t size = 0;
    // The first call, with a null buffer, only learns the size, which includes the NUL. The second
    // call fills a string of that size. Either failure yields "<error>".
    if (pf::darwin::sysctlbyname(name, nullptr, &size) != 0) return "<error>";
    std::string value(size, '\0');
    if (pf::darwin::sysctlbyname(name, value.data(), &size) != 0) return "<error>";
    // The reported size counts the NUL, so it is dropped to compare plain text.
    value.resize(size - 1);  // the NUL
    return value;
}

TEST(SysctlTest, AnswersFromTheDeviceProfileAndTheMachine) {
    pf::DeviceProfile profile;
    profile.modelIdentifier = "iPhone9,1";
    profile.systemBuild = "14A403";
    profile.kernelRelease = "16.0.0";
    pf::Device::setProfile(profile);
    EXPECT_EQ("iPhone9,1", text("hw.machine"));
    EXPECT_EQ("14A403", text("kern.osversion"));
    EXPECT_EQ("16.0.0", text("kern.osrelease"));
    // After the reset, the default profile is expected to answer "15.4.0".
    pf::Device::resetForTesting();
    EXPECT_EQ("15.4.0", text("kern.osrelease"));

    std::int32_t value = 0;
    std::size_t size = sizeof value;
    ASSERT_EQ(0, pf::darwin::sysctlbyname("hw.cputype", &value, &size));
    EXPECT_EQ(0x01000007, value);
    ASSERT_EQ(0, pf::darwin::sysctlbyname("hw.cpusubtype", &value, &size));
    EXPECT_EQ(3, value);
    ASSERT_EQ(0, pf::darwin::sysctlbyname("hw.logicalcpu_max", &value, &size));
    EXPECT_GT(value, 0);

    // A 2-byte buffer cannot hold "15.4.0" and its NUL, so the call fails with ENOMEM and reports
    // the 7 bytes needed.
    char small[2];
    size = sizeof small;
    EXPECT_EQ(-1, pf::darwin::sysctlbyname("kern.osrelease", small, &size));
    EXPECT_EQ(ENOMEM, errno);
    EXPECT_EQ(7u, size);
    // The name is checked before any size, so an unknown name fails with ENOENT whatever size is
    // passed.
    EXPECT_EQ(-1, pf::darwin::sysctlbyname("sysctl.proc_native", &value, &size));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
