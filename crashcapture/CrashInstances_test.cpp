// The engine's two instances: every call the reporting SDKs make, on both (a typed test), and
// both instances enabled in one crashing process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crashcapture/CECrashReport.h"
#include "crashcapture/CECrashReporter.h"
#include "crashcapture/crashtime/CrashState.h"
#include "platform/FileManager.h"
#include "testing/TemporaryContainer.h"
#include "testing/crashcapture/VictimRun.h"

namespace cecrash {
namespace {

// Runs body in a forked child and returns its exit code. A child that did not exit normally gives
// 100 plus the raw wait status, which can never equal a step code from 1 to 6.
int inChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

// An empty string when there is no error, for assertion messages.
std::string describe(const pf::ErrorPtr& error) { return error ? error->description() : ""; }

// A fixture parameterised on the instance type, so each typed test runs once for RPT and once for
// Tally.
template <class I>
class EngineInstanceTest : public ::testing::Test {
protected:
    using Reporter = CECrashReporter<I>;
    using Config = CECrashReporterConfig<I>;
    using Report = CECrashReport<I>;

    // A test stops at once when its container cannot be created.
    void SetUp() override { ASSERT_TRUE(container_.create("kx-instances", "container")); }

    kxtest::TemporaryContainer container_;
};

using Instances = ::testing::Types<RPT, Tally>;
// Instantiates every TYPED_TEST below for each type in Instances.
TYPED_TEST_SUITE(EngineInstanceTest, Instances);

TYPED_TEST(EngineInstanceTest, ConfigurationAndReportPaths) {
    using Config = typename TestFixture::Config;
    // The configuration stores both values as given: handler type 1 (Mach) with both strategy bits
    // set.
    Config config(1, 3);
    EXPECT_EQ(1u, config.signalHandlerType());
    EXPECT_EQ(3u, config.symbolicationStrategy());

    // The identifier comes from the main bundle, so the path is checked only for its prefix.
    auto reporter = TestFixture::Reporter::initWithConfiguration(Config(0, 3));
    ASSERT_NE(nullptr, reporter);
    const std::string directory =
        pf::FileManager::cachesDirectory() + "/" + TypeParam::kDataDirectoryName + "/";
    // rfind with start 0 returning 0 is a starts-with test on the instance's own data directory.
    EXPECT_EQ(0u, reporter->crashReportPath().rfind(directory, 0)) << reporter->crashReportPath();
    EXPECT_EQ(reporter->crashReportDirectory() + "/live_report.cecrash",
              reporter->crashReportPath());
    EXPECT_FALSE(reporter->hasPendingCrashReport());
}

TYPED_TEST(EngineInstanceTest, PendingReportIsFoundLoadedAndPurged) {
    auto reporter = TestFixture::Reporter::initWithApplicationIdentifier(
        "com.example.pending", "1", typename TestFixture::Config());
    pf::ErrorPtr error;
    // No directory or file exists yet, so loading yields nothing and sets the error.
    EXPECT_EQ(std::nullopt, reporter->loadPendingCrashReportDataAndReturnError(&error));
    EXPECT_NE(nullptr, error);
    ASSERT_TRUE(reporter->populateCrashReportDirectoryAndReturnError(&error)) << describe(error);
    // Binary mode keeps the bytes exactly, so they can be compared unchanged after loading.
    std::ofstream(reporter->crashReportPath(), std::ios::binary) << "cecrash\x01 bytes";
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    auto bytes = reporter->loadPendingCrashReportDataAndReturnError(&error);
    ASSERT_TRUE(bytes);
    EXPECT_EQ("cecrash\x01 bytes", std::string(bytes->begin(), bytes->end()));
    reporter->purgePendingCrashReport();
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    // Purging when no report exists must not fail.
    reporter->purgePendingCrashReport();  // nothing left: no failure
}

TYPED_TEST(EngineInstanceTest, EnablesOnceThenRefusesCallbacks) {
    int result = inChild([] {
        using Reporter = typename TestFixture::Reporter;
        // Handler type 0 means signal handlers; 3 sets both symbolication bits.
        auto reporter = Reporter::initWithConfiguration(typename TestFixture::Config(0, 3));
        // Version 0 with only the third callback field set.
        CECrashReporterCallbacks callbacks{0, nullptr, [](siginfo_t*, ucontext_t*, void*) {}};
        reporter->setCrashCallbacks(&callbacks);
        pf::ErrorPtr error;
        if (!reporter->enableCrashReporterAndReturnError(&error)) return 1;
        if (std::get_terminate() != Reporter::uncaughtExceptionHandler()) return 2;
        // A second enable is refused with code 3.
        if (reporter->enableCrashReporterAndReturnError(&error) || !error || error->code() != 3) {
            return 3;
        }
        try {
            // Once enabled, setting callbacks throws instead of returning.
            reporter->setCrashCallbacks(&callbacks);
            return 4;
        } catch (const CECrashReporterException& e) {
            if (std::string(e.what()) != "The crash reporter has alread been enabled") return 5;
            if (std::string(e.name()) != "CECrashReporterException") return 6;
        }
        return 0;
    });
    EXPECT_EQ(0, result);
}

TYPED_TEST(EngineInstanceTest, LiveReportDecodesIntoTheModel) {
    auto reporter = TestFixture::Reporter::initWithApplicationIdentifier(
        "com.example.model", "4.2", typename TestFixture::Config(0, 3));
    pf::ErrorPtr error;
    auto bytes = reporter->generateLiveReportAndReturnError(&error);
    ASSERT_TRUE(bytes) << describe(error);
    // The live report fits within the instance's report file limit.
    EXPECT_LE(bytes->size(), TypeParam::kReportFileLimit);
    // The bytes are parsed into the report model; null with the error set on failure.
    auto report = TestFixture::Report::initWithData(*bytes, &error);
    ASSERT_NE(nullptr, report) << describe(error);

    ASSERT_TRUE(report->uuidRef());
    // 36 is the canonical UUID text length: 32 hex digits and four hyphens.
    EXPECT_EQ(36u, report->uuidRef()->canonicalString().size());
    const auto& system = *report->systemInfo();
    EXPECT_EQ(CECrashReportOperatingSystem::iPhoneOS, system.operatingSystem());
    EXPECT_FALSE(system.operatingSystemVersion().empty());
    EXPECT_EQ(CECrashReportArchitecture::X86_64, system.architecture());
    EXPECT_TRUE(system.timestamp());
    ASSERT_TRUE(report->hasMachineInfo());
    ASSERT_NE(nullptr, report->machineInfo()->processorInfo());
    EXPECT_EQ(CECrashReportProcessorTypeEncoding::Mach,
              report->machineInfo()->processorInfo()->typeEncoding());
    EXPECT_EQ(0x1000007u, report->machineInfo()->processorInfo()->type());
    ASSERT_TRUE(report->hasProcessInfo());
    EXPECT_EQ(static_cast<std::uint64_t>(getpid()), report->processInfo()->processID());
    EXPECT_EQ(static_cast<std::uint64_t>(getppid()), report->processInfo()->parentProcessID());
    EXPECT_TRUE(report->processInfo()->processName());
    EXPECT_EQ("com.example.model", report->applicationInfo()->applicationIdentifier());
    EXPECT_EQ("4.2", report->applicationInfo()->applicationVersion());
    EXPECT_EQ("SIGTRAP", report->signalInfo()->name());
    EXPECT_EQ("TRAP_TRACE", report->signalInfo()->code());
    // The live report records a non-zero signal address.
    EXPECT_NE(0u, report->signalInfo()->address());
    EXPECT_FALSE(report->hasExceptionInfo());
    EXPECT_EQ(nullptr, report->exceptionInfo());

    const CECrashReportThreadInfo<TypeParam>* crashed = nullptr;
    for (const auto& thread : report->threads()) {
        if (thread->crashed()) crashed = thread.get();
    }
    ASSERT_NE(nullptr, crashed);
    ASSERT_FALSE(crashed->stackFrames().empty());
    ASSERT_FALSE(crashed->registers().empty());
    // The first register is rip, and its value equals the top frame's instruction pointer, so
    // frame 0 comes from the captured register state.
    EXPECT_EQ("rip", crashed->registers()[0]->registerName());
    EXPECT_EQ(crashed->stackFrames()[0]->instructionPointer(),
              crashed->registers()[0]->registerValue());
    const auto& top = *crashed->stackFrames()[0];
    ASSERT_NE(nullptr, top.symbolInfo());
    // The symbol found for the top frame starts at or before its address.
    EXPECT_LE(top.symbolInfo()->startAddress(), top.instructionPointer());
    EXPECT_FALSE(top.symbolInfo()->symbolName().empty());

    ASSERT_FALSE(report->images().empty());
    // The image lookup must find the image that contains the top frame's address.
    auto image = report->imageForAddress(top.instructionPointer());
    ASSERT_NE(nullptr, image);
    EXPECT_LE(image->imageBaseAddress(), top.instructionPointer());
    EXPECT_GT(image->imageSize(), 0u);
    EXPECT_FALSE(image->imageName().empty());
    EXPECT_TRUE(image->hasImageUUID());
    EXPECT_EQ(32u, image->imageUUID()->size());
    ASSERT_NE(nullptr, image->codeType());
    EXPECT_EQ(3u, image->codeType()->subtype());
}

// Both instances enabled with signal handlers in one process: the later one's handler runs
// first and passes the signal to the earlier one; each leaves its own report.
TEST(CrashInstancesTest, BothInstancesReportOneCrash) {
    // This test is not typed, so it creates its own container.
    kxtest::TemporaryContainer container;
    ASSERT_TRUE(container.create("kx-instances", "container"));
    // The victim runs in the container directory with the setup argument; run.output collects what
    // its callbacks print.
    auto run = testing::runProgram(CECRASH_INSTANCES_VICTIM, pf::FileManager::containerDirectory(),
                                   {"both"});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(SIGSEGV, WTERMSIG(run.status));
    // The Tally callback's line comes before the RPT callback's line.
    EXPECT_EQ("tally\nrpt\n", run.output);

    auto rpt = RPTCECrashReporter::initWithApplicationIdentifier("com.example.instances", "1.0",
                                                                 RPTCECrashReporterConfig());
    auto tally = TallyCECrashReporter::initWithApplicationIdentifier("com.example.instances", "1.0",
                                                                     TallyCECrashReporterConfig());
    // The two instances use different data directory names, so the same identifier still gives two
    // report paths.
    EXPECT_NE(rpt->crashReportPath(), tally->crashReportPath());
    ASSERT_TRUE(rpt->hasPendingCrashReport());
    ASSERT_TRUE(tally->hasPendingCrashReport());
    pf::ErrorPtr error;
    auto rptBytes = rpt->loadPendingCrashReportDataAndReturnError(&error);
    auto tallyBytes = tally->loadPendingCrashReportDataAndReturnError(&error);
    ASSERT_TRUE(rptBytes && tallyBytes);
    // The Tally report stays within 65536 bytes.
    EXPECT_LE(tallyBytes->size(), 65536u);
    auto rptReport = RPTCECrashReport::initWithData(*rptBytes, &error);
    ASSERT_NE(nullptr, rptReport) << describe(error);
    auto tallyReport = TallyCECrashReport::initWithData(*tallyBytes, &error);
    ASSERT_NE(nullptr, tallyReport) << describe(error);
    EXPECT_EQ("SIGSEGV", rptReport->signalInfo()->name());
    EXPECT_EQ("SEGV_MAPERR", tallyReport->signalInfo()->code());

    // The short name "vic\xfftim": the valid prefix in the first, nothing in the second.
    ASSERT_TRUE(rptReport->hasProcessInfo() && tallyReport->hasProcessInfo());
    EXPECT_EQ("vic", rptReport->processInfo()->processName());
    EXPECT_EQ(std::nullopt, tallyReport->processInfo()->processName());

    // The second instance walks frame pointers: the crashing call chain is there.
    std::vector<std::string> names;
    for (const auto& thread : tallyReport->threads()) {
        if (!thread->crashed()) continue;
        for (const auto& frame : thread->stackFrames()) {
            if (frame->symbolInfo()) names.push_back(frame->symbolInfo()->symbolName());
        }
    }
    // At least four symbolised frames are needed for the checks that follow.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ("_victim_crash_here", names[0]);
    EXPECT_NE(std::find(names.begin(), names.end(), "_level1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "_main"), names.end());

    // Purging one instance's report leaves the other instance's report pending.
    rpt->purgePendingCrashReport();
    EXPECT_FALSE(rpt->hasPendingCrashReport());
    EXPECT_TRUE(tally->hasPendingCrashReport());
}

// Mach mode: the fault becomes an exception message, the server writes the report and answers
// failure, so the fault arrives as a signal and ends the process. A port registered before the
// reporter gets the exception first.
TEST(CrashInstancesTest, MachModeReportsAndForwards) {
    for (const char* how : {"mach", "mach-forward"}) {
        SCOPED_TRACE(how);
        kxtest::TemporaryContainer container;
        ASSERT_TRUE(container.create("kx-instances", "container"));
        auto run = testing::runProgram(CECRASH_INSTANCES_VICTIM,
                                       pf::FileManager::containerDirectory(), {how});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << " " << run.output;
        EXPECT_EQ(SIGSEGV, WTERMSIG(run.status));
        std::string expected = "rpt 11\n";
        // With a port registered first, that port's line is printed before the reporter's line.
        if (std::string(how) == "mach-forward") expected = "forwarded id=2401 type=1\n" + expected;
        EXPECT_EQ(expected, run.output);

        auto rpt = RPTCECrashReporter::initWithApplicationIdentifier("com.example.instances", "1.0",
                                                                     RPTCECrashReporterConfig());
        pf::ErrorPtr error;
        auto bytes = rpt->loadPendingCrashReportDataAndReturnError(&error);
        ASSERT_TRUE(bytes) << describe(error);
        auto report = RPTCECrashReport::initWithData(*bytes, &error);
        ASSERT_NE(nullptr, report) << describe(error);
        EXPECT_EQ("SIGSEGV", report->signalInfo()->name());
        EXPECT_EQ("SEGV_MAPERR", report->signalInfo()->code());
        EXPECT_EQ(0u, report->signalInfo()->address());
        ASSERT_NE(nullptr, report->machExceptionInfo());
        EXPECT_EQ(1u, report->machExceptionInfo()->type());
        EXPECT_EQ((std::vector<std::uint64_t>{1, 0}), report->machExceptionInfo()->codes());
        // The crashed thread is the faulting one, with its registers from the fault.
        const CECrashReportThreadInfo<RPT>* crashed = nullptr;
        for (const auto& thread : report->threads()) {
            if (thread->crashed()) crashed = thread.get();
        }
        ASSERT_NE(nullptr, crashed);
        ASSERT_FALSE(crashed->stackFrames().empty());
        ASSERT_NE(nullptr, crashed->stackFrames()[0]->symbolInfo());
        // The top frame is the faulting function, so its registers come from the fault rather than
        // from the server's thread.
        EXPECT_EQ("_victim_crash_here", crashed->stackFrames()[0]->symbolInfo()->symbolName());
    }
}

// The reports an instances_victim run leaves: those of the instances its setup enabled ("both":
// the two with signal handlers, "mach": the first in Mach mode, "mach-tally": the second).
struct PendingReports {
    // hasRpt holds for every setup except "mach-tally", and hasTally only for "both" and
    // "mach-tally". For example, "mach" expects only the RPT report.
    explicit PendingReports(const std::string& setup)
        : setup(setup),
          hasRpt(setup != "mach-tally"),
          hasTally(setup == "both" || setup == "mach-tally") {}
    std::string setup;
    bool hasRpt;
    bool hasTally;
    // Both reporters use the victim's identifier and version so their paths match the victim's
    // reports.
    std::shared_ptr<RPTCECrashReporter> rpt = RPTCECrashReporter::initWithApplicationIdentifier(
        "com.example.instances", "1.0", RPTCECrashReporterConfig());
    std::shared_ptr<TallyCECrashReporter> tally =
        TallyCECrashReporter::initWithApplicationIdentifier("com.example.instances", "1.0",
                                                            TallyCECrashReporterConfig());
    // RPT's path comes first whenever both are present.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        if (hasRpt) out.push_back(rpt->crashReportPath());
        if (hasTally) out.push_back(tally->crashReportPath());
        return out;
    }
    // What the enabled instances' callbacks print for one SIGSEGV.
    std::string callbackLines() const {
        // "both" prints the Tally line and then the RPT line. A single Mach-mode instance prints
        // its name and 11, SIGSEGV's number.
        if (setup == "both") return "tally\nrpt\n";
        return hasRpt ? "rpt 11\n" : "tally 11\n";
    }
};

// Uses EXPECT rather than ASSERT so it can return a value: null when loading or parsing fails,
// which callers then assert on.
template <class I>
std::shared_ptr<const CECrashReport<I>> loadReport(CECrashReporter<I>& reporter) {
    pf::ErrorPtr error;
    auto bytes = reporter.loadPendingCrashReportDataAndReturnError(&error);
    EXPECT_TRUE(bytes) << describe(error);
    if (!bytes) return nullptr;
    auto report = CECrashReport<I>::initWithData(*bytes, &error);
    EXPECT_NE(nullptr, report) << describe(error);
    return report;
}

template <class I>
std::vector<std::string> crashedFrameNames(const CECrashReport<I>& report) {
    std::vector<std::string> names;
    for (const auto& thread : report.threads()) {
        if (!thread->crashed()) continue;
        for (const auto& frame : thread->stackFrames()) {
            // Frames without a symbol become "?" so positions still line up with the expected
            // lists.
            names.push_back(frame->symbolInfo() ? frame->symbolInfo()->symbolName() : "?");
        }
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // Names are joined with single spaces for failure messages.
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// A second thread faulting together with the first or during the write, or a kill during the
// write, with both instances on signal handlers and each in Mach mode: each instance leaves exactly
// one complete report (its callback ran once), and a write cut short by a kill leaves the
// pending report of an earlier run as it was.
TEST(CrashInstancesTest, ASecondCrashOrAKillDuringTheWriteLosesNoReport) {
    struct Case {
        const char* setup;
        const char* how;
        int signal;
    };
    // Each setup is run with two threads faulting together, a late second fault during the write,
    // and a kill during the write.
    const Case kCases[] = {
        {"both", "two", SIGSEGV},          {"both", "late", SIGSEGV},
        {"both", "killed", SIGKILL},       {"mach", "two", SIGSEGV},
        {"mach", "late", SIGSEGV},         {"mach", "killed", SIGKILL},
        {"mach-tally", "two", SIGSEGV},    {"mach-tally", "late", SIGSEGV},
        {"mach-tally", "killed", SIGKILL},
    };
    // 35 is the whole text: "cecrash" (7 bytes), the \x01 byte and the 27-character sentence.
    const std::string earlier("cecrash\x01 a report of an earlier run", 35);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.setup) + " " + c.how);
        kxtest::TemporaryContainer container;
        ASSERT_TRUE(container.create("kx-instances", "container"));
        const bool killed = c.signal == SIGKILL;
        PendingReports pending(c.setup);
        pf::ErrorPtr error;
        // Both directories are created whatever the setup, but the earlier report is written only
        // to the paths the setup expects.
        ASSERT_TRUE(pending.rpt->populateCrashReportDirectoryAndReturnError(&error));
        ASSERT_TRUE(pending.tally->populateCrashReportDirectoryAndReturnError(&error));
        for (const std::string& path : pending.paths()) {
            std::ofstream(path, std::ios::binary) << earlier;
        }

        auto run = testing::runProgram(CECRASH_INSTANCES_VICTIM,
                                       pf::FileManager::containerDirectory(), {c.setup, c.how});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << " " << run.output;
        EXPECT_EQ(c.signal, WTERMSIG(run.status));
        // A kill during the write must leave each earlier report byte for byte; callbacks and
        // output are not checked in this case.
        if (killed) {
            for (const std::string& path : pending.paths()) {
                EXPECT_EQ(earlier, testing::readFile(path)) << path;
            }
            continue;
        }
        EXPECT_EQ(pending.callbackLines(), run.output);
        for (const std::string& path : pending.paths()) {
            // A finished write leaves no partial file beside the report.
            EXPECT_FALSE(std::filesystem::exists(path + kPartialReportSuffix)) << path;
        }
        if (pending.hasRpt) {
            auto rpt = loadReport(*pending.rpt);
            ASSERT_NE(nullptr, rpt);
            EXPECT_EQ("SIGSEGV", rpt->signalInfo()->name());
        }
        if (pending.hasTally) {
            auto tally = loadReport(*pending.tally);
            ASSERT_NE(nullptr, tally);
            EXPECT_EQ("SIGSEGV", tally->signalInfo()->name());
        }
    }
}

// The crashed thread's stack in each instance's report, with frame pointers: a call through a
// null function pointer shows the caller chain below the null pc (as gdb shows it), an
// overflow on any thread (started with std::thread or by the platform's queue after enabling,
// or alive before) shows its recursion, and an abort shows no frame outside the images
// (glibc's raise keeps the thread pointer in rbp, not a frame).
TEST(CrashInstancesTest, CrashedStacksInBothInstancesAndModes) {
    struct Case {
        const char* setup;
        const char* how;
        const char* signal;
        std::vector<std::string> frames;  // the crashed thread's first frames
    };
    // The first frame's pc is null and lies in no image, so it has no symbol; its callers follow.
    const std::vector<std::string> kNullCall = {"?", "_victim_call_null", "_level2", "_level1",
                                                "_main"};
    // Four frames of the recursing function.
    const std::vector<std::string> kRecursion(4, "_victim_overflow");
    const Case kCases[] = {
        {"both", "nullcall", "SIGSEGV", kNullCall},
        {"mach", "nullcall", "SIGSEGV", kNullCall},
        {"both", "thread-overflow", "SIGSEGV", kRecursion},
        // The guard page is a protection failure, which Mach mode maps to SIGBUS.
        {"mach", "thread-overflow", "SIGBUS", kRecursion},
        {"both", "queue-overflow", "SIGSEGV", kRecursion},
        {"mach", "queue-overflow", "SIGBUS", kRecursion},
        {"both", "early-overflow", "SIGSEGV", kRecursion},
        {"mach", "early-overflow", "SIGBUS", kRecursion},
        {"both", "abort", "SIGABRT", {}},
        {"mach", "abort", "SIGABRT", {}},
        {"mach-tally", "nullcall", "SIGSEGV", kNullCall},
        {"mach-tally", "thread-overflow", "SIGBUS", kRecursion},
        {"mach-tally", "queue-overflow", "SIGBUS", kRecursion},
        {"mach-tally", "early-overflow", "SIGBUS", kRecursion},
        {"mach-tally", "abort", "SIGABRT", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.setup) + " " + c.how);
        kxtest::TemporaryContainer container;
        ASSERT_TRUE(container.create("kx-instances", "container"));
        auto run = testing::runProgram(CECRASH_INSTANCES_VICTIM,
                                       pf::FileManager::containerDirectory(), {c.setup, c.how});
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status << " " << run.output;
        PendingReports pending(c.setup);
        auto check = [&](const auto& report) {
            ASSERT_NE(nullptr, report);
            EXPECT_EQ(c.signal, report->signalInfo()->name());
            std::vector<std::string> names = crashedFrameNames(*report);
            // At least one frame is required even when no frame names are expected, as in the
            // abort cases.
            ASSERT_GE(names.size(), std::max<std::size_t>(c.frames.size(), 1)) << joined(names);
            EXPECT_EQ(c.frames,
                      std::vector<std::string>(names.begin(), names.begin() + c.frames.size()))
                << joined(names);
            for (const auto& thread : report->threads()) {
                if (!thread->crashed()) continue;
                const auto& frames = thread->stackFrames();
                // Frame 0 is skipped when names are expected, since it may be the null pc; in the
                // abort cases every frame must lie in an image.
                for (std::size_t i = c.frames.empty() ? 0 : 1; i < frames.size(); ++i) {
                    EXPECT_NE(nullptr, report->imageForAddress(frames[i]->instructionPointer()))
                        << "frame " << i << " of " << joined(names);
                }
            }
        };
        // Each report the setup leaves is checked the same way.
        if (pending.hasRpt) check(loadReport(*pending.rpt));
        if (pending.hasTally) check(loadReport(*pending.tally));
    }
}

}  // namespace
}  // namespace cecrash
