// The widget's road end to end: a helper process set up as the widget (an ".appex" with status 2
// and the update manager off) dies by SIGSEGV; the next run converts the capture and is killed
// before the upload; the run after sends the report 0.5 s after start to the fake service.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "platform/FileManager.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "platform/URLSession.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTHelper.h"
#include "testing/FakeReportingService.h"
#include "testing/TemporaryContainer.h"
#include "testing/reporting/RPTTestSupport.h"

namespace {

using namespace std::chrono_literals;
// This valid identifier also names the crash path the fake service listens on in the parent test.
constexpr const char* kAppId = "00112233445566778899aabbccddeeff";

// The role is empty in the parent run, so each helper test skips there, while the parent fixture
// skips inside helpers.
std::string role() {
    const char* value = std::getenv("KX_RPT_ROAD_CHILD");
    return value ? value : "";
}

// configure must come before the status is set, because crashManager() is only created by
// configure.
std::shared_ptr<RPTReporterManager> startAsTheWidget() {
    auto manager = RPTReporterManager::sharedReporterManager();
    manager->configureWithIdentifier(kAppId, {});
    manager->crashManager()->setCrashManagerStatus(RPTCrashManagerStatusAutoSend);
    manager->setDisableUpdateManager(true);
    manager->startManager();
    return manager;
}

// The stored reports (plain numbers) in the crash manager's directory.
std::vector<std::string> storedReports(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& name :
         pf::FileManager::contentsOfDirectory(dir).value_or(std::vector<std::string>{})) {
        // Only all-digit names count, which leaves out the ".meta" companions and any other files.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(RPTWidgetRoadChild, CrashesAsTheWidget) {
    if (role() != "crash") GTEST_SKIP() << "helper of RPTWidgetRoad";
    // The helper sees itself as an extension because SetUp placed its executable inside
    // "Widget.appex".
    ASSERT_TRUE(rpt_isRunningInAppExtension());
    auto manager = startAsTheWidget();
    ASSERT_TRUE(manager->crashManager()->ceCrashReporter());
    ASSERT_TRUE(manager->crashManager()->ceCrashReporter()->isEnabled());
    // The page is mapped with no access, so the write below raises SIGSEGV for the capture engine;
    // volatile keeps the write from being dropped.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    FAIL() << "still alive";
}

TEST(RPTWidgetRoadChild, ConvertsAndIsKilledBeforeTheUpload) {
    if (role() != "convert") GTEST_SKIP() << "helper of RPTWidgetRoad";
    // The virtual clock is never advanced, so the 0.5 s upload delay cannot elapse before the
    // kill.
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    auto manager = startAsTheWidget();
    const auto reports = storedReports(manager->crashManager()->crashesDir());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(pf::FileManager::fileExists(manager->crashManager()->crashesDir() + "/" +
                                            reports[0] + ".meta"));
    // By now startup has turned the pending capture into exactly one stored report with its
    // ".meta" file.
    EXPECT_FALSE(manager->crashManager()->ceCrashReporter()->hasPendingCrashReport());
    EXPECT_TRUE(manager->crashManager()->didCrashInLastSession());
    // After a failed check the helper exits normally instead, so the parent's WIFSIGNALED
    // assertion reports it.
    if (::testing::Test::HasFailure()) return;
    ::kill(::getpid(), SIGKILL);
}

TEST(RPTWidgetRoadChild, SendsOnTheNextRun) {
    if (role() != "send") GTEST_SKIP() << "helper of RPTWidgetRoad";
    // Requests to the fake service's host name are sent to the loopback address on the port the
    // parent passed in.
    pf::URLSession::addResolveOverride(std::string(kxtest::FakeReportingService::kHost) + ":" +
                                       std::getenv("KX_RPT_ROAD_PORT") + ":127.0.0.1");
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    auto manager = startAsTheWidget();
    const std::string dir = manager->crashManager()->crashesDir();
    const auto reports = storedReports(dir);
    ASSERT_EQ(reports.size(), 1u);
    // At 499 ms nothing is queued; the next millisecond reaches the 500 ms send delay.
    clock->advance(499ms);
    pf::RunLoop::main().runPending();
    EXPECT_FALSE(manager->reportHubClient()->operationQueue()->operationCount());
    clock->advance(1ms);
    // The report file disappears only after the upload succeeds, and up to 20 s of real waiting is
    // allowed; the ".meta" file goes with it.
    EXPECT_TRUE(pf::RunLoop::main().runUntil(
        [&] { return !pf::FileManager::fileExists(dir + "/" + reports[0]); }, 20s));
    EXPECT_FALSE(pf::FileManager::fileExists(dir + "/" + reports[0] + ".meta"));
}

class RPTWidgetRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!role().empty()) GTEST_SKIP();
        // In the build folder: the helper program is a hard link to this one where it can be.
        ASSERT_TRUE(folder_.createIn(KX_TEST_BINARY_DIR, "road"));
        dir_ = folder_.path();
        // The ".appex" directory is what makes the helper take the extension path.
        const std::string appex = dir_ + "/Widget.appex";
        std::filesystem::create_directories(appex);
        program_ = appex + "/Widget";
        // A link where the file system allows one: the test program is large.
        if (::link("/proc/self/exe", program_.c_str()) != 0) {
            // If linking fails, the target of /proc/self/exe is copied into place instead.
            std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program_);
        }
        // The send run reads bundleidentifier and applicationname from this Info.plist.
        std::ofstream(appex + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.kx.widget.today</string>"
               "<key>CFBundleVersion</key><string>42</string>"
               "<key>CFBundleExecutable</key><string>Widget</string></dict></plist>\n";
    }
    // Runs one helper and returns its wait status.
    int run(const std::string& helperRole, std::vector<std::string> environment) {
        // Only the helper tests run; each one skips unless its role matches.
        std::vector<std::string> arguments{program_, "--gtest_filter=RPTWidgetRoadChild.*"};
        environment.push_back("KX_RPT_ROAD_CHILD=" + helperRole);
        // All three runs share this container, so the capture and stored report outlive each
        // process.
        environment.push_back("KX_CONTAINER_DIR=" + dir_ + "/container");
        // The helper's faults go to the crash capture engine, not to the sanitizer.
        environment.push_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0");
        environment.push_back("TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
        environment.push_back("KX_SYSLOG_SOCKET=" + dir_ + "/no-log");
        pf::SpawnOptions options;
        options.extraEnvironment = std::move(environment);
        const pid_t pid = pf::spawnProcess(arguments, options);
        // -1 is returned when the helper cannot be spawned.
        if (pid < 0) return -1;
        int status = 0;
        pf::waitForExit(pid, &status);
        return status;
    }

    kxtest::TemporaryFolder folder_;
    std::string dir_;
    std::string program_;
};

TEST_F(RPTWidgetRoad, TheCrashOfOneRunIsSentByTheRunAfterTheNext) {
    kxtest::FakeReportingService service;
    // The fake service answers the crash POST with 201, so the send run treats the report as
    // delivered.
    service.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
               kxtest::FakeReply::json("<crash/>", 201));

    int status = run("crash", {});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    status = run("convert", {});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The second run must die by SIGKILL before making any request, which proves the upload waits
    // for a later run.
    EXPECT_EQ(service.requestCount(), 0u);

    // The third run gets the fake service's URL, its CA as the only trust anchor, and the port for
    // the resolve override.
    status = run("send", {"KX_RPT_SERVICE_URL=" + service.baseURL(),
                          "KX_RPT_SERVICE_ANCHORS=" + service.ca().derBase64(),
                          "KX_RPT_ROAD_PORT=" + std::to_string(service.port())});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto requests = service.requestsTo("POST", kxtest::FakeReportingService::crashPath(kAppId));
    ASSERT_EQ(requests.size(), 1u);
    auto parts = kxtest::FakeReportingService::parts(requests[0]);
    ASSERT_TRUE(parts);
    std::vector<std::string> names;
    for (const auto& part : *parts) names.push_back(part.name);
    // The fields arrive in this order, which is why the XML body is read from parts->at(3).
    EXPECT_EQ(names, (std::vector<std::string>{"sdk", "sdk_version", "feedbackEnabled", "xml"}));
    auto xml = rpttest::parseXML(parts->at(3).body);
    ASSERT_TRUE(xml) << parts->at(3).body;
    const std::string log = (*xml)["log"];
    EXPECT_NE(log.find("Exception Type:  SIGSEGV\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Crashed:\n"), std::string::npos) << log;
    // The binary-image line must name the widget's own executable, taken from CFBundleExecutable.
    EXPECT_NE(log.find(" +Widget x86_64  <"), std::string::npos) << log;
    EXPECT_EQ((*xml)["bundleidentifier"], "com.kx.widget.today");
    EXPECT_EQ((*xml)["applicationname"], "Widget");
}

}  // namespace
