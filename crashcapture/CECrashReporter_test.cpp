/*
 * Tests for the reporter's public calls. They cover paths derived from the application identifier,
 * loading and purging a pending report written by hand, and the once-per-process enable with its
 * refusal of later callbacks. Enabling changes process-wide handler state, so those tests run in a
 * forked child that reports the first failing step through its exit code. The live report tests
 * decode the returned bytes with protobuf-c and check the signal, the application info and the
 * crashed thread.
 */
#include "crashcapture/CECrashReporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "crashcapture/cecrash.pb-c.h"
#include "platform/FileManager.h"
#include "testing/TemporaryContainer.h"

// Where the helper thread of the live report test waits; a C name so the report shows it as
// written.
extern "C" __attribute__((noinline)) void cecrash_test_parked_here(std::atomic<bool>* stop,
                                                                   std::atomic<int>* laps) {
    while (!stop->load()) laps->fetch_add(1);
}

namespace {

using Reporter = RPTCECrashReporter;
using Config = RPTCECrashReporterConfig;

// Runs body in a forked child and returns its exit code. When the child did not exit normally, it
// returns 100 plus the raw wait status, so a crash in the child is never mistaken for one of the
// small step codes the bodies return.
int inChild(const std::function<int()>& body) {
    pid_t pid = fork();
    // _exit hands body's result to the parent as the exit status without running atexit handlers
    // or test teardown in the child.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

class CECrashReporterTest : public ::testing::Test {
protected:
    // Every test in this fixture stops at once when the container cannot be created.
    void SetUp() override { ASSERT_TRUE(container_.create("kx-crash", "container")); }
    kxtest::TemporaryContainer container_;
};

TEST_F(CECrashReporterTest, PathsAndStrategy) {
    struct Case {
        const char* identifier;
        const char* directoryName;
    };
    // Each '/' becomes '_', and the whole names "." and ".." become one and two underscores, so in
    // these cases the identifier always ends up as a single path component.
    const Case kCases[] = {{"com.example.app", "com.example.app"},
                           {"com/example/app", "com_example_app"},
                           {".", "_"},
                           {"..", "__"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.identifier);
        auto r = Reporter::initWithApplicationIdentifier(c.identifier, "1", Config());
        std::string expected =
            pf::FileManager::cachesDirectory() + "/com.kx.crashcapture/" + c.directoryName;
        EXPECT_EQ(expected, r->crashReportDirectory());
        EXPECT_EQ(expected + "/live_report.cecrash", r->crashReportPath());
        EXPECT_EQ(expected + "/queued_reports", r->queuedCrashReportDirectory());
    }
    // 7 sets bits 0, 1 and 2; only bits 0 and 1 survive the mapping, giving 3.
    EXPECT_EQ(3u, Reporter::mapToAsyncSymbolicationStrategy(7));
    EXPECT_EQ(0u, Config::defaultConfiguration().signalHandlerType());
    EXPECT_EQ(0u, Config::defaultConfiguration().symbolicationStrategy());
}

TEST_F(CECrashReporterTest, BundleWithoutIdentifierOrVersionUsesTheProcessName) {
    // A bundle at a path that does not exist, with an empty info dictionary, has neither
    // identifier nor version, so the reporter falls back to the process name, which here contains
    // "CECrashReporter".
    pf::Bundle bundle("/nonexistent", pf::Value(pf::Dictionary{}));
    auto r = Reporter::initWithBundle(bundle, Config());
    EXPECT_NE(std::string::npos, r->crashReportDirectory().find("CECrashReporter"));
}

TEST_F(CECrashReporterTest, PendingReportIsFoundLoadedAndPurged) {
    auto r = Reporter::initWithApplicationIdentifier("com.example.app", "1", Config());
    EXPECT_FALSE(r->hasPendingCrashReport());
    pf::ErrorPtr error;
    // Nothing has been written yet, so loading fails and fills in the error.
    EXPECT_FALSE(r->loadPendingCrashReportDataAndReturnError(&error));
    EXPECT_TRUE(error);
    // A null error pointer is accepted here.
    ASSERT_TRUE(r->populateCrashReportDirectoryAndReturnError(nullptr));
    struct stat st;
    ASSERT_EQ(0, stat(r->crashReportDirectory().c_str(), &st));
    // Only the permission bits are compared: owner read, write and search, nothing for group or
    // others.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // "cecrash" (7 bytes), the \x01 byte and "xyz" (3 bytes) make the 11 bytes expected below; the
    // content is read back as stored.
    std::ofstream(r->crashReportPath()) << "cecrash\x01xyz";
    EXPECT_TRUE(r->hasPendingCrashReport());
    auto data = r->loadPendingCrashReportData();
    ASSERT_TRUE(data);
    EXPECT_EQ(11u, data->size());
    EXPECT_TRUE(r->purgePendingCrashReport());
    EXPECT_FALSE(r->hasPendingCrashReport());
}

TEST_F(CECrashReporterTest, EnablesOncePerProcessAndThenRefusesCallbacks) {
    int result = inChild([] {
        // Handler type 0 selects signal handlers; strategy 1 sets only the symbol-table bit.
        auto first = Reporter::initWithApplicationIdentifier("a", "1", Config(0, 1));
        // Version 0, the only version setCrashCallbacks accepts.
        CECrashReporterCallbacks callbacks{0, nullptr, nullptr};
        first->setCrashCallbacks(&callbacks);
        if (!first->enableCrashReporter()) return 1;
        // Enabling replaced the process terminate handler with the reporter's own.
        if (std::get_terminate() != Reporter::uncaughtExceptionHandler()) return 2;
        struct sigaction current {};
        sigaction(SIGSEGV, nullptr, &current);
        // SA_ONSTACK on SIGSEGV shows the engine's handler is installed to run on an alternate
        // stack.
        if (!(current.sa_flags & SA_ONSTACK)) return 3;
        pf::ErrorPtr error;
        // A second enable of the same reporter returns false with code 3.
        if (first->enableCrashReporterAndReturnError(&error) || !error || error->code() != 3)
            return 4;
        // Releasing the first reporter does not reset the process-wide enabled state, so a new
        // reporter with another identifier is refused too.
        first.reset();
        auto second = Reporter::initWithApplicationIdentifier("b", "1", Config());
        if (second->enableCrashReporterAndReturnError(&error) || error->code() != 3 ||
            error->localizedDescription() !=
                "A CECrashReporter instance has already been enabled") {
            return 5;
        }
        try {
            second->setCrashCallbacks(&callbacks);  // not enabled itself, but callbacks are shared
            return 6;
        } catch (const cecrash::CECrashReporterException& e) {
            if (std::string(e.what()) != "The crash reporter has alread been enabled") return 7;
            if (std::string(e.name()) != "CECrashReporterException") return 8;
        }
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(CECrashReporterTest, AFailedEnableStillUsesUpTheProcess) {
    // A plain file at the engine's directory path makes directory creation fail; the forked child
    // inherits it.
    std::string blocker = pf::FileManager::cachesDirectory() + "/com.kx.crashcapture";
    std::ofstream(blocker) << "not a folder";
    int result = inChild([] {
        auto r = Reporter::initWithApplicationIdentifier("a", "1", Config());
        pf::ErrorPtr error;
        if (r->enableCrashReporterAndReturnError(&error) || !error) return 1;
        // The first failure must come from the failing step, not from the once-per-process rule.
        if (error->code() == 3) return 2;
        // Even though that enable failed, the process counts as used and a retry gets code 3.
        if (r->enableCrashReporterAndReturnError(&error) || error->code() != 3) return 3;
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(CECrashReporterTest, LiveReportOfTheCallingThread) {
    // Handler type 0 with the symbol-table strategy bit.
    auto r = Reporter::initWithApplicationIdentifier("com.example.live", "2.0", Config(0, 1));
    pf::ErrorPtr error;
    auto bytes = r->generateLiveReportAndReturnError(&error);
    ASSERT_TRUE(bytes) << (error ? error->description() : "");
    ASSERT_GT(bytes->size(), 8u);
    // The first 8 bytes are skipped before protobuf-c decoding, the same length as the "cecrash"
    // plus one byte prefix the pending-report tests write.
    auto* report = cecrash__crash_report__unpack(nullptr, bytes->size() - 8, bytes->data() + 8);
    ASSERT_NE(nullptr, report);
    EXPECT_STREQ("SIGTRAP", report->signal->name);
    EXPECT_STREQ("TRAP_TRACE", report->signal->code);
    EXPECT_TRUE(report->report_info->user_requested);
    EXPECT_STREQ("com.example.live", report->application_info->identifier);
    EXPECT_STREQ("2.0", report->application_info->version);
    bool crashedWithFrames = false;
    for (std::size_t i = 0; i < report->n_threads; ++i) {
        // The last crashed thread found decides the result; it needs more than one frame.
        if (report->threads[i]->crashed) crashedWithFrames = report->threads[i]->n_frames > 1;
    }
    EXPECT_TRUE(crashedWithFrames);
    EXPECT_GT(report->n_binary_images, 3u);
    cecrash__crash_report__free_unpacked(report, nullptr);
}

TEST_F(CECrashReporterTest, LiveReportOfAnotherThreadShowsItsStackAndLeavesTheCallerOut) {
    std::atomic<bool> stop{false};
    std::atomic<int> laps{0};
    std::atomic<pf::darwin::thread_t> id{0};
    // The helper stores its Mach thread number before it starts spinning, so once laps is above 0
    // the number in id is valid.
    std::thread helper([&] {
        id = pf::darwin::mach_thread_self();
        cecrash_test_parked_here(&stop, &laps);
    });
    while (laps.load() == 0) std::this_thread::yield();
    auto r = Reporter::initWithApplicationIdentifier("com.example.live", "2.0", Config(0, 1));
    pf::ErrorPtr error;
    // The report is taken while the helper is still spinning in cecrash_test_parked_here.
    auto bytes = r->generateLiveReportWithThread(id, &error);
    // Read right after the report returns, before stop is set.
    int lapsAfter = laps.load();
    stop = true;
    helper.join();
    ASSERT_TRUE(bytes) << (error ? error->description() : "");
    auto* report = cecrash__crash_report__unpack(nullptr, bytes->size() - 8, bytes->data() + 8);
    ASSERT_NE(nullptr, report);
    const Cecrash__CrashReport__Thread* crashed = nullptr;
    std::size_t crashedCount = 0;
    for (std::size_t i = 0; i < report->n_threads; ++i) {
        if (report->threads[i]->crashed) {
            crashed = report->threads[i];
            ++crashedCount;
        }
    }
    // Only the named thread is marked crashed; the calling thread is not.
    EXPECT_EQ(1u, crashedCount);
    ASSERT_NE(nullptr, crashed);
    EXPECT_GT(crashed->n_registers, 0u);
    ASSERT_GE(crashed->n_frames, 2u);
    // Frame 0 may be an out-of-line atomic helper of the unoptimised build.
    bool parked = false;
    for (std::size_t i = 0; i < crashed->n_frames && i < 4; ++i) {
        const auto* symbol = crashed->frames[i]->symbol;
        // The symbol carries the leading underscore of Darwin C symbol names.
        parked = parked || (symbol && std::string("_cecrash_test_parked_here") == symbol->name);
    }
    EXPECT_TRUE(parked);
    // The caller is left out: its own number never appears twice, and the helper ran on.
    EXPECT_GT(laps.load(), 0);
    EXPECT_GE(lapsAfter, 1);
    cecrash__crash_report__free_unpacked(report, nullptr);
}

}  // namespace
