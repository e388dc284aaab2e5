/*
 * Tests the text formatter end to end: each case builds a TestReport, packs and decodes it with
 * initWithData, formats it, and then compares the result with an expected log or searches it for
 * lines. The cases cover a full 64-bit report, a 32-bit report with optional records left out, and
 * unknown architecture and system values. They also cover the byte encodings of formatReport,
 * agreement between the RPT and Tally instantiations, and a live report of the running test
 * process.
 */
#include "crashcapture/CECrashReportTextFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crashcapture/CECrashReporter.h"
#include "testing/TemporaryContainer.h"
#include "testing/crashcapture/TestReport.h"

namespace cecrash {
namespace {

// "\?\?\?" in the expected logs keeps the compiler from reading trigraphs.

using testing::packReport;
using testing::TestFrame;
using testing::TestProcessor;
using testing::TestReport;
using Formatter = RPTCECrashReportTextFormatter;

// Mach CPU type kCpuTypeARM64 with subtype 0, which the image list prints as "arm64"; kArmv7 is
// kCpuTypeARM subtype 9, printed "armv7".
constexpr TestProcessor kArm64{1, 0x100000C, 0};
constexpr TestProcessor kArmv7{1, 12, 9};

// EXPECT rather than ASSERT lets a decode failure return null and report the error text; format
// then yields an empty string, so the comparison fails instead of crashing.
std::shared_ptr<const RPTCECrashReport> decode(const TestReport& r) {
    pf::ErrorPtr error;
    auto report = RPTCECrashReport::initWithData(packReport(r), &error);
    EXPECT_NE(nullptr, report) << (error ? error->description() : "");
    return report;
}

std::string format(const TestReport& r) {
    auto report = decode(r);
    return report ? Formatter::stringValueForCrashReport(*report, CECrashReportTextFormat::iOS)
                  : "";
}

// A 64-bit phone report with every record: exception with a backtrace, two threads, 17
// registers (r12 shown as ip on ARM), an image of size 0 and the main image marked "+".
TEST(CECrashReportTextFormatterTest, FullArm64Report) {
    TestReport r;
    r.os = 1;
    r.osVersion = "9.3.1";
    r.osBuild = "13E238";
    r.architecture = 6;
    r.timestamp = 1462356672;
    r.machine = testing::TestMachine{.model = "iPhone8,1", .processor = kArm64};
    r.identifier = "com.example.widget";
    r.version = "42";
    r.process = testing::TestProcess{
        .name = "Widget", .id = 321, .path = "/app/Widget", .parentName = "launchd", .parentId = 1};
    r.signalName = "SIGSEGV";
    r.signalCode = "SEGV_MAPERR";
    r.signalAddress = 0x0;
    // 0x4010 minus start 0x4000 gives "objc_throw + 16", with the underscore stripped.
    r.exception = testing::TestException{
        .name = "NSInvalidArgumentException",
        .reason = "bad",
        .frames = {{.pc = 0x4010, .symbol = "_objc_throw", .start = 0x4000}}};
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    // Seventeen registers, r0 to r16, holding 0x100 + i: four per line gives four full lines and a
    // fifth with r16 alone. r12 prints as "ip" because the machine's ARM64 processor masks to
    // kCpuTypeARM.
    for (int i = 0; i < 17; ++i) registers.push_back({"r" + std::to_string(i), 0x100u + i});
    r.threads = {
        {.number = 0, .frames = {{.pc = 0x4020}}},
        {.number = 1,
         .crashed = true,
         .frames = {{.pc = 0x100000010, .symbol = "_main", .start = 0x100000000},
                    {.pc = 0x4008, .symbol = "_", .start = 0x4000},
                    {.pc = 0x9999}},
         .registers = registers},
    };
    r.images = {{.base = 0x100000000,
                 .size = 0x8000,
                 .name = "/app/Widget",
                 .uuid = std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef},
                 .codeType = kArm64},
                {.base = 0x4000,
                 .size = 0x1000,
                 .name = "/usr/lib/libobjc.A.dylib",
                 .codeType = TestProcessor{1, 0x100000C, 13}},
                {.base = 0x0, .size = 0, .name = "/usr/lib/dyld"}};
    r.uuid = std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string expected =
        "Incident Identifier: 00112233-4455-6677-8899-AABBCCDDEEFF\n"
        "CrashReporter Key:   TODO\n"
        "Hardware Model:      iPhone8,1\n"
        "Process:         Widget [321]\n"
        "Path:            /app/Widget\n"
        "Identifier:      com.example.widget\n"
        "Version:         42\n"
        "Code Type:       ARM-64\n"
        "Parent Process:  launchd [1]\n"
        "\n"
        "Date/Time:       2016-05-04 10:11:12 +0000\n"
        "OS Version:      iPhone OS 9.3.1 (13E238)\n"
        "Report Version:  104\n"
        "\n"
        "Exception Type:  SIGSEGV\n"
        "Exception Codes: SEGV_MAPERR at 0x0\n"
        "Crashed Thread:  1\n"
        "\n"
        "Application Specific Information:\n"
        "*** Terminating app due to uncaught exception 'NSInvalidArgumentException', reason: "
        "'bad'\n"
        "\n"
        "Last Exception Backtrace:\n"
        "0   libobjc.A.dylib                     0x0000000000004010 objc_throw + 16\n"
        "\n"
        "Thread 0:\n"
        "0   libobjc.A.dylib                     0x0000000000004020 0x4000 + 32\n"
        "\n"
        "Thread 1 Crashed:\n"
        "0   Widget                              0x0000000100000010 main + 16\n"
        "1   libobjc.A.dylib                     0x0000000000004008 _ + 8\n"
        "2   ???                                 0x0000000000009999 0x0 + 0\n"
        "\n"
        "Thread 1 crashed with ARM-64 Thread State:\n"
        "    r0: 0x0000000000000100     r1: 0x0000000000000101     r2: 0x0000000000000102     r3: "
        "0x0000000000000103 \n"
        "    r4: 0x0000000000000104     r5: 0x0000000000000105     r6: 0x0000000000000106     r7: "
        "0x0000000000000107 \n"
        "    r8: 0x0000000000000108     r9: 0x0000000000000109    r10: 0x000000000000010a    r11: "
        "0x000000000000010b \n"
        "    ip: 0x000000000000010c    r13: 0x000000000000010d    r14: 0x000000000000010e    r15: "
        "0x000000000000010f \n"
        "   r16: 0x0000000000000110 \n"
        "\n"
        "Binary Images:\n"
        "               0x0 -                0x0  dyld ???  <\?\?\?> /usr/lib/dyld\n"
        "            0x4000 -             0x4fff  libobjc.A.dylib armv8  <\?\?\?> "
        "/usr/lib/libobjc.A.dylib\n"
        "       0x100000000 -        0x100007fff +Widget arm64  <deadbeef> /app/Widget\n";
    EXPECT_EQ(expected, format(r));
}

// A 32-bit report without process, machine, exception or identifier: ARM from the first image
// with a known CPU type, 8-digit addresses, two register lines, "???" everywhere.
TEST(CECrashReportTextFormatterTest, Armv7ReportWithoutOptionalRecords) {
    TestReport r;
    // System value 2 prints "Mac OS X" in the expected log, and with no machine record r12 keeps
    // its name.
    r.os = 2;
    r.osVersion = "9.0";
    r.architecture = 1;  // the images decide first
    r.signalName = "SIGBUS";
    r.signalCode = "BUS_ADRALN";
    r.signalAddress = 0xbadf00d;
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    // Eight registers, r10 to r17, holding 0xff shifted left by i, fill exactly two lines of four,
    // so no extra line break follows them.
    for (int i = 0; i < 8; ++i) registers.push_back({"r1" + std::to_string(i), 0xffu << i});
    // Frame 0x2004 lies in Main (0x2000 to 0x20ff), giving "0x2000 + 4". Frame 0x10 is in no image
    // but has a symbol starting at 0x20, so its offset prints as -16.
    r.threads = {{.number = 3,
                  .crashed = true,
                  .frames = {{.pc = 0x2004}, {.pc = 0x10, .symbol = "start", .start = 0x20}},
                  .registers = registers}};
    // The first image is skipped for the code type, so the armv7 image makes it "ARM", with
    // 8-digit frame and register values and 10-character address columns. Subtype 7 prints
    // "arm-unknown", "/x/" shows as "x", and with no process no image is marked.
    r.images = {{.base = 0x8000,
                 .size = 0x100,
                 .name = "/a/PowerPC",
                 .codeType = TestProcessor{0, 18, 0}},  // not Mach-encoded: skipped
                {.base = 0x2000, .size = 0x100, .name = "/a/Main", .codeType = kArmv7},
                {.base = 0x3000, .size = 0x10, .name = "lone"},
                {.base = 0x4000, .size = 0x10, .name = "/x/", .codeType = TestProcessor{1, 12, 7}}};
    const std::string expected =
        "Incident Identifier: ???\n"
        "CrashReporter Key:   TODO\n"
        "Hardware Model:      ???\n"
        "Process:         ??? [???]\n"
        "Path:            ???\n"
        "Identifier:      com.example.app\n"
        "Version:         1.0\n"
        "Code Type:       ARM\n"
        "Parent Process:  ??? [???]\n"
        "\n"
        "Date/Time:       ???\n"
        "OS Version:      Mac OS X 9.0 (\?\?\?)\n"
        "Report Version:  104\n"
        "\n"
        "Exception Type:  SIGBUS\n"
        "Exception Codes: BUS_ADRALN at 0xbadf00d\n"
        "Crashed Thread:  3\n"
        "\n"
        "Thread 3 Crashed:\n"
        "0   Main                                0x00002004 0x2000 + 4\n"
        "1   ???                                 0x00000010 start + -16\n"
        "\n"
        "Thread 3 crashed with ARM Thread State:\n"
        "   r10: 0x000000ff    r11: 0x000001fe    r12: 0x000003fc    r13: 0x000007f8 \n"
        "   r14: 0x00000ff0    r15: 0x00001fe0    r16: 0x00003fc0    r17: 0x00007f80 \n"
        "\n"
        "Binary Images:\n"
        "    0x2000 -     0x20ff  Main armv7  <\?\?\?> /a/Main\n"
        "    0x3000 -     0x300f  lone ???  <\?\?\?> lone\n"
        "    0x4000 -     0x400f  x arm-unknown  <\?\?\?> /x/\n"
        "    0x8000 -     0x80ff  PowerPC ???  <\?\?\?> /a/PowerPC\n";
    EXPECT_EQ(expected, format(r));
}

// Images without code types leave the decision to the architecture: PPC64 is unknown and
// 64-bit. An unknown system keeps the symbol's underscore. An exception without frames has no
// backtrace block; no crashed thread means no crashed line and no register block.
TEST(CECrashReportTextFormatterTest, UnknownArchitectureAndSystem) {
    TestReport r;
    r.os = 3;
    r.osVersion = "1";
    // The images carry no code type here, so this value reaches codeTypeNameForArchitecture's
    // default and the log uses 16-digit addresses.
    r.architecture = 4;
    r.signalName = "SIGABRT";
    r.signalCode = "#0";
    r.exception = testing::TestException{.name = "E", .reason = "why"};
    // The unknown system keeps "_foo" whole, and a register on a thread not marked crashed prints
    // nothing.
    r.threads = {{.number = 0,
                  .frames = {{.pc = 0x10, .symbol = "_foo", .start = 0x10}},
                  .registers = {{"rip", 1}}}};
    // Base 0x10 with size 0x20 ends at 0x2f.
    r.images = {{.base = 0x10, .size = 0x20, .name = "/bin/a"}};
    const std::string text = format(r);
    EXPECT_NE(std::string::npos, text.find("Code Type:       Unknown (4)\n"));
    EXPECT_NE(std::string::npos, text.find("OS Version:      Unknown (3) 1 (\?\?\?)\n"));
    EXPECT_NE(std::string::npos,
              text.find("Exception Codes: #0 at 0x0\n\nApplication Specific Information:\n"
                        "*** Terminating app due to uncaught exception 'E', reason: 'why'\n\n"
                        "Thread 0:\n"
                        "0   a                                   0x0000000000000010 _foo + 0\n\n"
                        "Binary Images:\n"
                        "              0x10 -               0x2f  a \?\?\?  <\?\?\?> /bin/a\n"));
    EXPECT_EQ(std::string::npos, text.find("Crashed Thread"));
    EXPECT_EQ(std::string::npos, text.find("Thread State"));
    EXPECT_EQ(std::string::npos, text.find("Last Exception Backtrace"));
}

TEST(CECrashReportTextFormatterTest, FormatReportConvertsToTheEncoding) {
    TestReport r = testing::minimalReport();
    r.identifier = "caf\xc3\xa9-\xe2\x82\xac";  // "café-€"
    auto report = decode(r);
    ASSERT_NE(nullptr, report);
    struct Case {
        std::uint64_t encoding;
        const char* identifier;
    } cases[] = {{kStringEncodingUTF8, "caf\xc3\xa9-\xe2\x82\xac"},
                 {kStringEncodingASCII, "caf?-?"},
                 {kStringEncodingISOLatin1, "caf\xe9-?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        Formatter formatter(CECrashReportTextFormat::iOS, c.encoding);
        pf::ErrorPtr error;
        auto bytes = formatter.formatReport(*report, &error);
        ASSERT_TRUE(bytes);
        // formatReport never sets the error, so it stays null for every encoding.
        EXPECT_EQ(nullptr, error);
        std::string text(bytes->begin(), bytes->end());
        EXPECT_NE(std::string::npos,
                  text.find(std::string("Identifier:      ") + c.identifier + "\n"));
    }
}

TEST(CECrashReportTextFormatterTest, TallyInstanceFormatsTheSame) {
    TestReport r = testing::minimalReport();
    // Packs one report twice and decodes it with each instantiation; the formatted logs must match
    // character for character.
    auto rpt = RPTCECrashReport::initWithData(packReport(r), nullptr);
    auto tally = TallyCECrashReport::initWithData(packReport(r), nullptr);
    ASSERT_TRUE(rpt && tally);
    EXPECT_EQ(Formatter::stringValueForCrashReport(*rpt, CECrashReportTextFormat::iOS),
              TallyCECrashReportTextFormatter::stringValueForCrashReport(
                  *tally, CECrashReportTextFormat::iOS));
}

// A live report of this process: the lines that do not change from run to run.
TEST(CECrashReportTextFormatterTest, RealReport) {
    kxtest::TemporaryContainer container;
    ASSERT_TRUE(container.create("kx-crash", "container"));
    // The X86-64 code type and the x86_64 image name in the checks hold only when the test runs as
    // an x86-64 process.
    auto reporter = RPTCECrashReporter::initWithApplicationIdentifier(
        "com.example.formatter", "7", RPTCECrashReporterConfig(0, 1));
    auto bytes = reporter->generateLiveReportAndReturnError(nullptr);
    ASSERT_TRUE(bytes);
    auto report = RPTCECrashReport::initWithData(*bytes, nullptr);
    ASSERT_NE(nullptr, report);
    const std::string text =
        Formatter::stringValueForCrashReport(*report, CECrashReportTextFormat::iOS);
    for (const char* line :
         {"CrashReporter Key:   TODO\n", "Identifier:      com.example.formatter\n",
          "Version:         7\n", "Code Type:       X86-64\n", "Report Version:  104\n",
          "Exception Type:  SIGTRAP\n", "Exception Codes: TRAP_TRACE at 0x",
          "Crashed Thread:  ", "crashed with X86-64 Thread State:\n", "Binary Images:\n"}) {
        // Prints the failing line and the whole log on a mismatch.
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    }
    // The test program is the process path and is marked as the main image.
    EXPECT_NE(std::string::npos, text.find(" +CECrashReportTextFormatter_test x86_64  <")) << text;
    EXPECT_NE(std::string::npos, text.find("   rip: 0x")) << text;
}

}  // namespace
}  // namespace cecrash
