/*
 * Tests decoding of packed crash reports into CECrashReport objects, with TestReport,
 * minimalReport and packReport building the input bytes. Each malformed input must fail with its
 * own text in the reporter error domain. A fully populated report must come back through every
 * accessor, and optional records must decode as absent. imageForAddress is checked against
 * half-open, overlapping and wrapping image ranges. A live report produced by the reporter's
 * writer must also decode, which ties the writer and the decoder together.
 */
#include "crashcapture/CECrashReport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crashcapture/CECrashReporter.h"
#include "crashcapture/Support.h"
#include "testing/TemporaryContainer.h"
#include "testing/crashcapture/TestReport.h"

namespace cecrash {
namespace {

using testing::minimalReport;
using testing::packReport;
using testing::TestReport;

// Gives assertion messages something to print even when the decoder returned no error object.
std::string errorText(const pf::ErrorPtr& error) {
    return error ? error->localizedDescription() : std::string("(no error)");
}

TEST(CECrashReportTest, DamagedFilesFailWithTheirTexts) {
    // Starts from a decodable minimal report and changes one field, so each case below fails for a
    // single reason.
    auto base = [](const std::function<void(TestReport&)>& change) {
        TestReport r = minimalReport();
        change(r);
        return packReport(r);
    };
    // Packs a valid report, then overwrites the fourth byte of the leading magic, which the "8
    // bytes" case shows as the letters followed by a version byte; only the header check can fail.
    std::vector<std::uint8_t> badHeader = packReport(minimalReport());
    badHeader[3] = 'X';
    // Each case pairs a trace name with input bytes and the exact localized description expected.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"empty", {}, "Could not decode truncated crash log"},
        {"8 bytes", {'c', 'e', 'c', 'r', 'a', 's', 'h', 1}, "Could not decode truncated crash log"},
        {"bad header", badHeader, "Could not decode invalid crash log header"},
        {"version 2", packReport(minimalReport(), 2),
         "Could not decode unsupported crash report version: 2"},
        {"garbage body",
         {'c', 'e', 'c', 'r', 'a', 's', 'h', 1, 0xff, 0xff, 0xff},
         "An unknown error occured decoding the crash report"},
        {"no signal", base([](TestReport& r) { r.hasSignal = false; }),
         "An unknown error occured decoding the crash report"},
        {"no application", base([](TestReport& r) { r.hasApplication = false; }),
         "An unknown error occured decoding the crash report"},
        {"256 codes", base([](TestReport& r) {
             // 256 codes is one past the 255 that DecodesEveryRecord shows are accepted.
             r.mach = {{1, std::vector<std::uint64_t>(256, 7)}};
         }),
         "Crash report includes too many Mach Exception codes"},
        {"15-byte UUID", base([](TestReport& r) { r.uuid = std::vector<std::uint8_t>(15, 1); }),
         "Report UUID value is not a standard 16 bytes"},
        {"no threads", base([](TestReport& r) { r.threads.clear(); }),
         "Crash report is missing thread state information"},
        {"no images", base([](TestReport& r) { r.images.clear(); }),
         "Crash report is missing binary image information"},
    };
    // Every case must return null, fill the error, use the reporter error domain with code 2, and
    // match the text exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ErrorPtr error;
        EXPECT_EQ(nullptr, RPTCECrashReport::initWithData(c.bytes, &error));
        // ASSERT rather than EXPECT because the next lines dereference the error.
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(RPTCECrashReporterErrorDomain, error->domain());
        EXPECT_EQ(2, error->code());
        EXPECT_EQ(c.text, errorText(error));
    }
}

// Sets every record with distinct values, round-trips it through packReport, and checks each
// accessor against those values.
TEST(CECrashReportTest, DecodesEveryRecord) {
    TestReport r;
    // Per the expectations below, os 0 decodes to MacOSX and architecture 1 decodes to X86_64.
    r.os = 0;
    r.osVersion = "15.4";
    r.osBuild = "19E287";
    r.architecture = 1;
    r.timestamp = 1462356672;
    r.machine =
        testing::TestMachine{.model = "iPhone8,1", .processorCount = 2, .logicalProcessorCount = 2};
    r.identifier = "com.example.widget";
    r.version = "42";
    r.process = testing::TestProcess{.name = "widget",
                                     .id = 77,
                                     .path = "/app/widget",
                                     .parentName = std::nullopt,
                                     .parentId = 1,
                                     .startTime = 1462356000};
    r.signalName = "SIGBUS";
    r.signalCode = "BUS_ADRERR";
    r.signalAddress = 0xdead;
    // 255 codes is the largest count the decoder accepts.
    r.mach = {{1, std::vector<std::uint64_t>(255, 9)}};
    r.threads = {
        {.number = 0, .crashed = false, .frames = {{.pc = 0x1001}}},
        {.number = 1,
         .crashed = true,
         .frames = {{.pc = 0x1010, .symbol = "_main", .start = 0x1000}, {.pc = 0x2000}},
         .registers = {{"rip", 0x1010}, {"rbp", 0x7ff0}}},
    };
    // The first image has a two-byte UUID and a code type, and the second has empty UUID bytes and
    // none, so both presence and absence are checked.
    r.images = {{.base = 0x1000,
                 .size = 0x1000,
                 .name = "/app/widget",
                 .uuid = std::vector<std::uint8_t>{0x01, 0xab},
                 .codeType = testing::TestProcessor{}},
                {.base = 0x5000,
                 .size = 0x10,
                 .name = "/lib/libc.so",
                 .uuid = std::vector<std::uint8_t>{}}};
    r.exception = testing::TestException{.name = "std::runtime_error", .reason = "boom"};
    r.uuid = std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    pf::ErrorPtr error;
    auto report = RPTCECrashReport::initWithData(packReport(r), &error);
    ASSERT_NE(nullptr, report) << errorText(error);

    const auto& system = *report->systemInfo();
    EXPECT_EQ(CECrashReportOperatingSystem::MacOSX, system.operatingSystem());
    EXPECT_EQ("15.4", system.operatingSystemVersion());
    EXPECT_EQ("19E287", system.operatingSystemBuild());
    EXPECT_EQ(CECrashReportArchitecture::X86_64, system.architecture());
    ASSERT_TRUE(system.timestamp());
    EXPECT_EQ(1462356672.0, system.timestamp()->timeIntervalSince1970());

    ASSERT_TRUE(report->hasMachineInfo());
    EXPECT_EQ("iPhone8,1", report->machineInfo()->modelName());
    EXPECT_EQ(0x1000007u, report->machineInfo()->processorInfo()->type());
    EXPECT_EQ(CECrashReportProcessorTypeEncoding::Mach,
              report->machineInfo()->processorInfo()->typeEncoding());
    EXPECT_EQ(2u, report->machineInfo()->logicalProcessorCount());

    EXPECT_EQ("com.example.widget", report->applicationInfo()->applicationIdentifier());
    EXPECT_EQ("42", report->applicationInfo()->applicationVersion());

    ASSERT_TRUE(report->hasProcessInfo());
    const auto& process = *report->processInfo();
    EXPECT_EQ("widget", process.processName());
    EXPECT_EQ(77u, process.processID());
    // parentName was set to nullopt above, so the decoded name must stay absent rather than become
    // an empty string.
    EXPECT_EQ(std::nullopt, process.parentProcessName());
    EXPECT_EQ(1462356000.0, process.processStartTime()->timeIntervalSince1970());

    EXPECT_EQ("SIGBUS", report->signalInfo()->name());
    EXPECT_EQ("BUS_ADRERR", report->signalInfo()->code());
    EXPECT_EQ(0xdeadu, report->signalInfo()->address());
    ASSERT_NE(nullptr, report->machExceptionInfo());
    EXPECT_EQ(255u, report->machExceptionInfo()->codes().size());

    ASSERT_EQ(2u, report->threads().size());
    const auto& crashed = *report->threads()[1];
    EXPECT_TRUE(crashed.crashed());
    EXPECT_EQ(1, crashed.threadNumber());
    ASSERT_EQ(2u, crashed.stackFrames().size());
    EXPECT_EQ("_main", crashed.stackFrames()[0]->symbolInfo()->symbolName());
    EXPECT_EQ(0x1000u, crashed.stackFrames()[0]->symbolInfo()->startAddress());
    // The frame gave a start address but no end, so the end decodes as 0.
    EXPECT_EQ(0u, crashed.stackFrames()[0]->symbolInfo()->endAddress());
    // The second frame carried only a pc, so it has no symbol info at all.
    EXPECT_EQ(nullptr, crashed.stackFrames()[1]->symbolInfo());
    ASSERT_EQ(2u, crashed.registers().size());
    EXPECT_EQ("rbp", crashed.registers()[1]->registerName());
    EXPECT_EQ(0x7ff0u, crashed.registers()[1]->registerValue());

    ASSERT_EQ(2u, report->images().size());
    EXPECT_TRUE(report->images()[0]->hasImageUUID());
    // Image UUID bytes are rendered as lowercase hex: {0x01, 0xab} becomes "01ab".
    EXPECT_EQ("01ab", report->images()[0]->imageUUID());
    EXPECT_NE(nullptr, report->images()[0]->codeType());
    // Empty UUID bytes count as none.
    EXPECT_FALSE(report->images()[1]->hasImageUUID());
    EXPECT_EQ(nullptr, report->images()[1]->codeType());

    ASSERT_TRUE(report->hasExceptionInfo());
    EXPECT_EQ("std::runtime_error", report->exceptionInfo()->exceptionName());
    EXPECT_EQ(std::nullopt, report->exceptionInfo()->stackFrames());

    ASSERT_TRUE(report->uuidRef());
    // The 16 report UUID bytes are formatted in 8-4-4-4-12 groups in uppercase.
    EXPECT_EQ("00112233-4455-6677-8899-AABBCCDDEEFF", report->uuidRef()->canonicalString());
}

// Uses the Tally decoder with a null error pointer; the minimal report carries none of the
// optional records.
TEST(CECrashReportTest, OptionalRecordsMayBeAbsent) {
    auto report = TallyCECrashReport::initWithData(packReport(minimalReport()), nullptr);
    ASSERT_NE(nullptr, report);
    EXPECT_FALSE(report->hasMachineInfo());
    EXPECT_FALSE(report->hasProcessInfo());
    EXPECT_FALSE(report->hasExceptionInfo());
    EXPECT_EQ(nullptr, report->machExceptionInfo());
    EXPECT_FALSE(report->uuidRef());
    // A timestamp of 0 gives no date.
    EXPECT_FALSE(report->systemInfo()->timestamp());
    EXPECT_EQ(std::nullopt, report->systemInfo()->operatingSystemBuild());
}

// An image covers [base, base + size); where ranges overlap, the image listed first is expected,
// since 0x1fff lies in both /a and /overlaps-a yet resolves to /a.
TEST(CECrashReportTest, ImageForAddressUsesHalfOpenRanges) {
    TestReport r = minimalReport();
    r.images = {{.base = 0x1000, .size = 0x1000, .name = "/a"},
                {.base = 0x2000, .size = 0x100, .name = "/b"},
                {.base = 0x1800, .size = 0x1000, .name = "/overlaps-a"},
                // base + size wraps past the top of the address space.
                {.base = 0xfffffffffffff000, .size = 0x2000, .name = "/top"}};
    auto report = RPTCECrashReport::initWithData(packReport(r), nullptr);
    ASSERT_NE(nullptr, report);
    struct Case {
        std::uint64_t address;
        const char* image;
    } cases[] = {
        {0xfff, nullptr},
        {0x1000, "/a"},
        {0x1fff, "/a"},
        {0x2000, "/b"},  // a's base + size: the next image containing it
        {0x2100, "/overlaps-a"},
        {0x2800, nullptr},
        {0xfffffffffffff000, "/top"},
        {0xffffffffffffffff, "/top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto image = report->imageForAddress(c.address);
        if (!c.image) {
            EXPECT_EQ(nullptr, image);
        } else {
            ASSERT_NE(nullptr, image);
            EXPECT_EQ(c.image, image->imageName());
        }
    }
}

// Builds a real reporter in a temporary container, generates a live report for the calling thread,
// and decodes the bytes.
TEST(CECrashReportTest, LiveReportOfTheWriterDecodes) {
    kxtest::TemporaryContainer container;
    ASSERT_TRUE(container.create("kx-crash", "container"));
    auto reporter = RPTCECrashReporter::initWithApplicationIdentifier(
        "com.example.decoder", "3.1", RPTCECrashReporterConfig(0, 1));
    pf::ErrorPtr error;
    auto bytes = reporter->generateLiveReportAndReturnError(&error);
    ASSERT_TRUE(bytes) << errorText(error);
    auto report = RPTCECrashReport::initWithData(*bytes, &error);
    ASSERT_NE(nullptr, report) << errorText(error);
    EXPECT_EQ("com.example.decoder", report->applicationInfo()->applicationIdentifier());
    EXPECT_EQ("3.1", report->applicationInfo()->applicationVersion());
    // A live report records SIGTRAP / TRAP_TRACE even though no signal was raised.
    EXPECT_EQ("SIGTRAP", report->signalInfo()->name());
    EXPECT_EQ("TRAP_TRACE", report->signalInfo()->code());
    EXPECT_TRUE(report->uuidRef());
    EXPECT_TRUE(report->hasProcessInfo());
    EXPECT_TRUE(report->systemInfo()->timestamp());
    // At least one thread must be marked crashed, and every crashed thread must have frames.
    bool anyCrashed = false;
    for (const auto& thread : report->threads()) {
        anyCrashed |= thread->crashed();
        if (thread->crashed()) {
            EXPECT_FALSE(thread->stackFrames().empty());
        }
    }
    EXPECT_TRUE(anyCrashed);
    ASSERT_FALSE(report->images().empty());
    EXPECT_TRUE(report->images()[0]->hasImageUUID());
    // The image UUID string has 32 characters: 16 bytes at two hex digits each.
    EXPECT_EQ(32u, report->images()[0]->imageUUID()->size());
    // The crashed thread's first frame lies in a listed image.
    for (const auto& thread : report->threads()) {
        if (thread->crashed()) {
            EXPECT_NE(nullptr,
                      report->imageForAddress(thread->stackFrames()[0]->instructionPointer()));
        }
    }
}

}  // namespace
}  // namespace cecrash
