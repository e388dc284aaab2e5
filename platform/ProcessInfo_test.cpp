/*
 * Checks ProcessInfo against the running test binary: its pid, name, arguments and system facts,
 * the environment as seen after setenv and unsetenv, and that unique strings differ.
 */
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace {

TEST(ProcessInfoTest, TellsTheRunningProcess) {
    auto& info = pf::ProcessInfo::processInfo();
    EXPECT_EQ(info.processIdentifier(), ::getpid());
    // Runs before setProcessName below, which changes the shared instance for the rest of the
    // process.
    EXPECT_EQ(info.processName(), "ProcessInfo_test");
    auto arguments = info.arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("ProcessInfo_test"), std::string::npos);
    EXPECT_TRUE(info.executablePath().ends_with("/ProcessInfo_test"));
    EXPECT_GT(info.systemUptime().count(), 0.0);
    auto boot = info.bootTime();
    ASSERT_TRUE(boot);
    EXPECT_GT(boot->timeIntervalSince1970(), 0.0);
    EXPECT_GE(info.processorCount(), info.activeProcessorCount());
    EXPECT_GT(info.physicalMemory(), 0u);

    info.setProcessName("widget");
    EXPECT_EQ(info.processName(), "widget");
}

TEST(ProcessInfoTest, ReadsTheEnvironment) {
    auto& info = pf::ProcessInfo::processInfo();
    // The value itself contains '=', so this checks that the name is split off at the first '='
    // only.
    ASSERT_EQ(::setenv("KX_PROCESS_INFO_TEST", "a=b", 1), 0);
    EXPECT_EQ(info.environmentValue("KX_PROCESS_INFO_TEST"), "a=b");
    EXPECT_EQ(info.environment().at("KX_PROCESS_INFO_TEST"), "a=b");
    ::unsetenv("KX_PROCESS_INFO_TEST");
    EXPECT_FALSE(info.environmentValue("KX_PROCESS_INFO_TEST"));
}

TEST(ProcessInfoTest, UniqueStringsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = pf::ProcessInfo::processInfo().globallyUniqueString();
        // Index 14 is the first character of the third UUID group, where the forced version nibble
        // lands.
        EXPECT_EQ(text.substr(14, 1), "4");  // a version 4 UUID leads
        EXPECT_TRUE(seen.insert(text).second);
    }
}

}  // namespace
