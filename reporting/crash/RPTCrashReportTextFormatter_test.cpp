/*
 * Tests the crash-log formatter on reports built with the test helpers, packed to bytes and
 * decoded back, so the formatter sees what a real decode yields. Whole logs are compared with
 * golden fixture files. The app UUID list, architecture names and frame label widths are checked
 * directly. The fixture sets HOME to /var/mobile before each test and restores it afterwards,
 * which fixes the /Users/USER rewriting seen in the expected output.
 */
#include "reporting/crash/RPTCrashReportTextFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/crashcapture/TestReport.h"

namespace {

using cecrash::testing::TestException;
using cecrash::testing::TestFrame;
using cecrash::testing::TestImage;
using cecrash::testing::TestMachine;
using cecrash::testing::TestProcess;
using cecrash::testing::TestProcessor;
using cecrash::testing::TestReport;
using cecrash::testing::TestThread;

constexpr std::uint64_t kArm64 = 0x100000C;
constexpr std::uint64_t kArm = 12;

// Fails the test with the decode error's text but still returns the null pointer, so callers
// ASSERT on the result.
std::shared_ptr<const RPTCECrashReport> decode(const TestReport& description) {
    const auto bytes = cecrash::testing::packReport(description);
    pf::ErrorPtr error;
    auto report = RPTCECrashReport::initWithData(bytes, &error);
    EXPECT_TRUE(report) << (error ? error->description() : "");
    return report;
}

// Sixteen consecutive bytes from the seed: uuid(0x20) gives 20 21 … 2f, which the UUID test
// expects as "202122232425262728292a2b2c2d2e2f".
std::vector<std::uint8_t> uuid(std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

// An app extension on a 64-bit phone: the executable, a framework beside it and a system
// library; the crash came as an uncaught exception.
TestReport arm64Report() {
    TestReport r;
    r.os = 1;
    r.osVersion = "9.3.1";
    r.osBuild = "13E238";
    r.architecture = 6;
    r.timestamp = 1456833600;  // 2016-03-01T12:00:00Z
    r.machine = TestMachine{.model = "iPhone7,2", .processor = TestProcessor{1, kArm64, 0}};
    r.identifier = "com.kx.widget.today";
    r.version = "42";
    r.uuid = uuid(0xA0);
    const std::string app = "/var/containers/Bundle/Application/X/KX.app/PlugIns/Widget.appex";
    r.process = TestProcess{.name = "Widget",
                            .id = 812,
                            .path = app + "/Widget",
                            .parentName = "launchd",
                            .parentId = 1};
    r.signalName = "SIGABRT";
    r.signalCode = "#0";
    r.signalAddress = 0x1a2b;
    r.images = {
        {0x180000000, 0x1000, "/usr/lib/system/libsystem_kernel.dylib", uuid(0x10),
         TestProcessor{1, kArm64, 0}},
        {0x100000000, 0x8000, app + "/Widget", uuid(0x20), TestProcessor{1, kArm64, 0}},
        {0x100100000, 0x0, app + "/Frameworks/../Frameworks/Kit.framework/Kit", std::nullopt,
         TestProcessor{1, kArm64, 13}},
    };
    // Thread 1 crashes. Its _main frame lies in Widget and prints base plus offset, and the frame
    // at 0x7 has neither symbol nor image. x1 points into Widget for the selector lookup.
    r.threads = {
        {0, false, {{0x180000010, "_mach_msg_trap", 0x180000000}}, {}},
        {1,
         true,
         {{0x180000020, "___pthread_kill", 0x180000018},
          {0x100000400, "_main", 0x100000300},
          {0x7, std::nullopt, 0}},
         {{"x0", 0}, {"x1", 0x100000500}, {"x2", 2}, {"x3", 3}}},
    };
    r.exception = TestException{
        "NSInvalidArgumentException", "bad ]]> argument", {{0x100000404, std::nullopt, 0}}};
    return r;
}

// An older 32-bit phone without exception; five registers; a name longer than the label.
TestReport arm32Report() {
    TestReport r;
    r.os = 1;
    r.osVersion = "8.4";
    r.architecture = 5;
    r.timestamp = 1456833600;
    r.machine = TestMachine{.model = std::nullopt, .processor = TestProcessor{1, kArm, 9}};
    r.process = TestProcess{.name = "App",
                            .id = 5,
                            .path = "/var/mobile/App.app/App",
                            .parentName = std::nullopt,
                            .parentId = 1};
    // The image at 0x9000 has size 1, so its end equals its base. Both long library names exceed
    // 33 characters and are cut in frame labels.
    r.images = {
        {0x4000, 0x1000, "/var/mobile/App.app/App", uuid(0x30), TestProcessor{1, kArm, 9}},
        {0x9000, 0x1, "/usr/lib/libAVeryLongLibraryNameThatGoesOnAndOn1.dylib", uuid(0x40),
         TestProcessor{1, kArm, 11}},
        {0xA000, 0x100, "/usr/lib/libExactlyThirtyThreeCharacters.dylib", std::nullopt,
         TestProcessor{1, kArm, 6}},
    };
    // r1 and r2 are 0, so both selector lookups stop early. r12 prints as ip because the machine's
    // processor is type 12. Five registers leave a partial second row.
    r.threads = {
        {3,
         true,
         {{0x4010, "_main", 0x4000}, {0x9000, "_objc_msgSend", 0x8ff0}, {0xA004, "_start", 0xA000}},
         {{"r0", 1}, {"r1", 0}, {"r2", 0}, {"r12", 0xC}, {"pc", 0x4010}}}};
    return r;
}

// A Linux x86-64 report of the engine without process info.
TestReport x86Report() {
    TestReport r;
    r.os = 1;
    r.osVersion = "9.3";
    r.osBuild = std::nullopt;
    r.architecture = 1;
    r.timestamp = 1704067200;
    r.process = std::nullopt;
    r.images = {{0x555555554000, 0x2000, "/tmp/kx/Widget.appex/widget", uuid(1),
                 TestProcessor{1, 0x1000007, 3}}};
    r.threads = {{0,
                  true,
                  {{0x555555554100, "_crash", 0x555555554000}},
                  {{"rip", 0x555555554100}, {"rbp", 1}, {"rsp", 2}, {"rax", 3}}}};
    return r;
}

// A missing fixture reads as an empty string, so the comparison fails rather than the test
// crashing.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/reporting/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectGolden(const std::string& name, const std::string& actual) {
    const std::string expected = fixture(name);
    if (expected != actual) {
        // Kept beside the test program for a look (and for a deliberate update of the fixture).
        std::ofstream(std::string(KX_TEST_BINARY_DIR) + "/" + name) << actual;
    }
    EXPECT_EQ(actual, expected) << name;
}

class RPTCrashReportTextFormatterTest : public ::testing::Test {
protected:
    // HOME is pinned so the arm32 paths under /var/mobile are rewritten the same way on every
    // machine.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        if (home) savedHome_ = home;
        ::setenv("HOME", "/var/mobile", 1);
    }
    void TearDown() override {
        if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    }
    std::optional<std::string> savedHome_;
};

TEST_F(RPTCrashReportTextFormatterTest, GoldenLogs) {
    struct Case {
        const char* fixture;
        TestReport report;
        std::optional<std::string> key;
    } cases[] = {
        {"arm64-exception.log", arm64Report(), std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {"arm32-registers.log", arm32Report(), std::nullopt},
        {"x86_64-no-process.log", x86Report(), std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        auto report = decode(c.report);
        ASSERT_TRUE(report);
        expectGolden(c.fixture,
                     RPTCrashReportTextFormatter::stringValueForCrashReport(*report, c.key));
    }
}

TEST_F(RPTCrashReportTextFormatterTest, AppUUIDsAndArchitectures) {
    auto report = decode(arm64Report());
    auto uuids = RPTCrashReportTextFormatter::arrayOfAppUUIDsForCrashReport(*report);
    // Only Widget and Kit lie under the PlugIns folder, and Widget's lower base address puts it
    // first.
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_EQ(uuids[0].uuid, "202122232425262728292a2b2c2d2e2f");
    EXPECT_EQ(uuids[0].type, "app");
    EXPECT_EQ(uuids[0].arch, "arm64");
    EXPECT_EQ(uuids[1].uuid, "???");
    EXPECT_EQ(uuids[1].type, "framework");
    EXPECT_EQ(uuids[1].arch, "arm64");

    struct Arch {
        std::uint64_t type, subtype;
        const char* name;
    } archs[] = {{12, 6, "armv6"},
                 {12, 9, "armv7"},
                 {12, 11, "armv7s"},
                 {12, 1, "arm-unknown"},
                 {kArm64, 0, "arm64"},
                 {kArm64, 13, "arm64"},
                 {kArm64, 2, "arm64-unknown"},
                 {7, 3, "i386"},
                 {0x1000007, 3, "x86_64"},
                 {18, 0, "powerpc"},
                 {99, 0, "???"}};
    for (const Arch& a : archs) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(RPTCrashReportTextFormatter::rpt_archNameFromCPUType(a.type, a.subtype), a.name);
    }
}

TEST_F(RPTCrashReportTextFormatterTest, FrameLabelsFitThirtySixColumns) {
    TestReport r = x86Report();
    r.images = {
        {0x1000, 0x10, "/lib/" + std::string(33, 'a'), uuid(2), TestProcessor{1, 0x1000007, 3}},
        {0x2000, 0x10, "/lib/" + std::string(34, 'b'), uuid(3), TestProcessor{1, 0x1000007, 3}},
        {0x3000, 0x10, "/lib/\xC3\xA9" + std::string(33, 'c'), uuid(4),
         TestProcessor{1, 0x1000007, 3}}};
    auto report = decode(r);
    // The frames carry no symbol info, so every line shows base plus offset and only the label
    // varies.
    auto line = [&](std::uint64_t pc) {
        RPTCECrashReportStackFrameInfo frame(pc, nullptr);
        return RPTCrashReportTextFormatter::rpt_formatStackFrame(frame, 2, *report, true);
    };
    // 33 characters take three blanks to reach 36, followed by the blank before the address; 34
    // characters are cut to 32 plus "... ".
    EXPECT_EQ(line(0x1004), "2   " + std::string(33, 'a') + "    0x0000000000001004 0x1000 + 4\n");
    EXPECT_EQ(line(0x2004), "2   " + std::string(32, 'b') + "...  0x0000000000002004 0x2000 + 4\n");
    EXPECT_EQ(line(0x9999), "2   ???" + std::string(33, ' ') + " 0x0000000000009999 0x0 + 0\n");
}

}  // namespace
