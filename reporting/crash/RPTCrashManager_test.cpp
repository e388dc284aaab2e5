/*
 * Exercises the crash manager against a fake reporting service. Each test plants report files in
 * the manager's crash directory, drives a send pass, then checks three things: which files remain,
 * what the recording delegate was told, and what the service received. The fixture builds a fresh
 * manager for each test. It points the manager at the fake service's base URL and the service's
 * certificate anchors, sets auto-send status and attaches the delegate. Helpers build a sample
 * capture, plant it with its meta file, decode the XML part of each upload, and run the main loop
 * until a condition holds or 10 seconds pass. Tests that depend on the half-second delay before a
 * triggered pass install a virtual clock, so time moves only when they advance it.
 */
#include "reporting/crash/RPTCrashManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/Clock.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTLog.h"
#include "testing/FakeReportingService.h"
#include "testing/crashcapture/TestReport.h"
#include "testing/reporting/RPTTestSupport.h"
#include "ui/Application.h"

namespace {

using namespace std::chrono_literals;
// App identifier of the fixture's manager; uploads go to the crash path the fake service derives
// from it, so uploadedXML defaults to it.
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// Answers each delegate query from the public field the test set beforehand and records every
// callback. The events list keeps the order of willSend and finished, so a test can prove that one
// report finished before the next began.
class RecordingDelegate : public RPTReporterManagerDelegate {
public:
    std::optional<std::string> applicationLogForCrashManager(RPTCrashManager&) override {
        return applicationLog;
    }
    std::shared_ptr<RPTReporterAttachment> attachmentForCrashManager(RPTCrashManager&) override {
        return attachment;
    }
    std::optional<std::string> userNameForCrashManager(RPTCrashManager&) override {
        return userName;
    }
    // sendPass counts these errors together with finished, so a pass that ends in an error also
    // counts as an outcome.
    void crashManagerDidFailWithError(RPTCrashManager&, const pf::ErrorPtr& error) override {
        errors.push_back(error);
    }
    void crashManagerDidFinishSendingCrashReport(RPTCrashManager&) override {
        ++finished;
        events.push_back("finished");
    }
    void crashManagerWillSendCrashReport(RPTCrashManager&) override {
        ++willSend;
        events.push_back("willSend");
    }

    std::optional<std::string> applicationLog;
    std::shared_ptr<RPTReporterAttachment> attachment;
    std::optional<std::string> userName;
    std::vector<pf::ErrorPtr> errors;
    int finished = 0;
    int willSend = 0;
    std::vector<std::string> events;
};

// One fixed capture reused by most tests. Its 16 bytes of 0xAB give the upload uuid
// "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB". The process name becomes applicationname and the
// identifier becomes bundleidentifier.
cecrash::testing::TestReport sampleReport() {
    cecrash::testing::TestReport r;
    r.timestamp = 1704067200;
    r.identifier = "com.kx.widget.today";
    r.version = "42";
    r.uuid = std::vector<std::uint8_t>(16, 0xAB);
    r.process =
        cecrash::testing::TestProcess{.name = "Widget", .id = 7, .path = "/x/Widget.appex/Widget"};
    r.images = {{0x1000, 0x1000, "/x/Widget.appex/Widget", std::vector<std::uint8_t>(16, 1),
                 cecrash::testing::TestProcessor{1, 0x1000007, 3}}};
    r.threads = {{0, true, {{0x1010, std::nullopt, 0}}, {{"rip", 0x1010}}}};
    // The reason contains "]]>" so tests can check that it reaches the crash log intact inside the
    // XML.
    r.exception = cecrash::testing::TestException{"Boom", "a ]]> in the reason"};
    return r;
}

class RPTCrashManagerTest : public ::testing::Test {
protected:
    // Ordering matters: the environment and the anchors variable are set before the manager and
    // its hub client exist, and the test hooks run before create. dir_ is read only after the
    // manager is configured.
    void SetUp() override {
        env_.setUp();
        ::setenv("KX_RPT_SERVICE_ANCHORS", service_.ca().derBase64().c_str(), 1);
        RPTCrashManager::setCaptureEnabledForTesting(false);
        RPTCrashManager::resetProcessStateForTesting();
        RPTReporterManager::resetSharedForTesting();
        manager_ = RPTCrashManager::create(kAppId, false);
        manager_->setReportHubClient(RPTReportHubClient::initWithBaseURL(service_.baseURL()));
        manager_->setDelegate(delegate_);
        manager_->setCrashManagerStatus(RPTCrashManagerStatusAutoSend);
        dir_ = manager_->crashesDir();
    }
    // Turns the debug log back off, since one test switches it on. The manager is released before
    // shared state and the environment are reset.
    void TearDown() override {
        rpt_log::setDebugLogActive(false);
        manager_.reset();
        RPTReporterManager::resetSharedForTesting();
        ::unsetenv("KX_RPT_SERVICE_ANCHORS");
        env_.tearDown();
    }

    // A stored report N with its meta file, as a conversion leaves it.
    std::string plantReport(const std::string& name) {
        // Writes the packed sample report under the given name in the crash directory and returns
        // its full path.
        const auto bytes = cecrash::testing::packReport(sampleReport());
        EXPECT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/" + name,
                                                         pf::Data(bytes.begin(), bytes.end())));
        // Writes the companion meta file from the delegate's answers at this moment, so the user
        // name, log and attachment must be set before planting. For example, userName "Tom" ends
        // up under keychain key "<name>.RPTCrashMetaUserName".
        manager_->storeMetaDataForCrashReportFilename(name);
        return dir_ + "/" + name;
    }

    // The XML document of each crash upload the service received, in order of arrival.
    std::vector<std::map<std::string, std::string>> uploadedXML(const std::string& appId = kAppId) {
        // Part 3 of each multipart upload is the XML, after the sdk, version and feedbackEnabled
        // parts. A request with fewer than four parts, or whose XML does not parse, fails the test
        // and is skipped, so the result can be shorter than the request count.
        std::vector<std::map<std::string, std::string>> documents;
        for (const auto& request :
             service_.requestsTo("POST", kxtest::FakeReportingService::crashPath(appId))) {
            auto parts = kxtest::FakeReportingService::parts(request);
            EXPECT_TRUE(parts && parts->size() >= 4u);
            if (!parts || parts->size() < 4u) continue;
            auto xml = rpttest::parseXML(parts->at(3).body);
            EXPECT_TRUE(xml) << parts->at(3).body;
            if (xml) documents.push_back(std::move(*xml));
        }
        return documents;
    }

    // Posts a trigger and lets its delayed pass run.
    void triggerPass(pf::VirtualClock& clock) {
        // runPending lets the observer schedule its pass. The 500 ms advance then fires it, since
        // 499 ms is not enough (see TriggersWithinHalfASecondMakeOnePass).
        pf::NotificationCenter::defaultCenter().post(kRPTReporterNetworkDidBecomeReachable);
        pf::RunLoop::main().runPending();
        clock.advance(500ms);
    }

    // Returns false if the condition is still false after 10 seconds of run-loop time; callers
    // wrap it in ASSERT_TRUE.
    bool pump(const std::function<bool()>& until) {
        return pf::RunLoop::main().runUntil(until, 10s);
    }

    // Runs one pass and waits for its outcome.
    void sendPass() {
        // Waits for the sum of finished and errors to grow by any amount. A pass that ends in
        // success and one that ends in failure both end the wait.
        const int before = delegate_->finished + static_cast<int>(delegate_->errors.size());
        ASSERT_TRUE(manager_->hasPendingCrashReport());
        manager_->sendNextCrashReport();
        ASSERT_TRUE(pump([&] {
            return delegate_->finished + static_cast<int>(delegate_->errors.size()) > before;
        }));
    }

    // Declared first, so the environment is built before the others and torn down after them.
    rpttest::ReportingEnvironment env_;
    rpttest::LogCollector log_;
    kxtest::FakeReportingService service_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RPTCrashManager> manager_;
    std::string dir_;
};

TEST_F(RPTCrashManagerTest, PendingReportsAreNonEmptyFilesWithoutCompanionSuffixes) {
    for (const char* name : {"100", "200.fake", "x.plist", "x.meta", "x.data", "x.desc",
                             "RPTCrashManager.analyzer", ".DS_Store"}) {
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/" + name, std::string_view("x")));
    }
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/empty", std::string_view()));
    std::filesystem::create_directory(dir_ + "/folder");
    ASSERT_TRUE(manager_->hasPendingCrashReport());
    EXPECT_EQ(manager_->crashFiles(),
              (std::vector<std::string>{dir_ + "/100", dir_ + "/200.fake"}));
    EXPECT_EQ(manager_->firstNotApprovedCrashReport(), dir_ + "/100");
}

// Covers both kinds of report: "300" is a planted capture and "400.fake" is an app-kill report.
// Each gets a .desc file, a keychain user name and an attachment from its meta. Cleaning must
// remove all of these, while the shared settings plist survives.
TEST_F(RPTCrashManagerTest, CleanRemovesTheReportAndAllItOwns) {
    delegate_->userName = "Tom";
    delegate_->attachment =
        std::make_shared<RPTReporterAttachment>("a.txt", pf::Data{'a'}, std::nullopt);
    for (const std::string name : {"300", "400"}) {
        // For the app-kill report the path ends in .fake, but its meta file and keychain entry use
        // the bare name "400".
        const std::string path = name == "300" ? plantReport(name) : dir_ + "/" + name + ".fake";
        if (name == "400") {
            ASSERT_TRUE(pf::FileManager::writeFileAtomically(path, std::string_view("fake")));
            manager_->storeMetaDataForCrashReportFilename(name);
        }
        SCOPED_TRACE(path);
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/" + name + ".desc",
                                                         std::string_view("d")));
        EXPECT_EQ(manager_->stringValueFromKeychainForKey(name + ".RPTCrashMetaUserName"), "Tom");
        auto attachment = manager_->attachmentForCrashReport(path);
        ASSERT_TRUE(attachment);
        // The attachment was created with no content type and comes back as
        // application/octet-stream.
        EXPECT_EQ(attachment->contentType(), "application/octet-stream");
        EXPECT_EQ(attachment->filename(), "a.txt");
        manager_->cleanCrashReportWithFilename(path);
        for (const std::string& file : {path, dir_ + "/" + name + ".meta",
                                        dir_ + "/" + name + ".data", dir_ + "/" + name + ".desc"}) {
            EXPECT_FALSE(pf::FileManager::fileExists(file)) << file;
        }
        EXPECT_FALSE(manager_->stringValueFromKeychainForKey(name + ".RPTCrashMetaUserName"));
    }
    // The settings plist belongs to the whole directory, so cleaning a single report leaves it.
    EXPECT_TRUE(pf::FileManager::fileExists(dir_ + "/RPTCrashManager.plist"));
}

// Maps each service answer to its outcome. 201 deletes the report silently. 400 deletes it with
// error code 1. 500 and 302 keep it with code 3, and an empty 200 keeps it with code 2. A dropped
// connection keeps it with an NSURLErrorDomain error.
TEST_F(RPTCrashManagerTest, ServiceAnswersDecideWhetherTheReportStays) {
    struct Case {
        const char* name;
        kxtest::FakeReply reply;
        bool kept;
        std::optional<std::int64_t> code;  // of RPTCrashReporterErrorDomain; none: success
        bool transport = false;
    } cases[] = {
        {"201 with body", kxtest::FakeReply::json("<ok/>", 201), false, std::nullopt},
        {"400 with body", kxtest::FakeReply::json("no", 400), false, 1},
        {"500 with body", kxtest::FakeReply::json("oops", 500), true, 3},
        {"empty 200", kxtest::FakeReply::json("", 200), true, 2},
        {"302 with body", kxtest::FakeReply::json("moved", 302).withHeader("Location", "/x"), true,
         3},
        {"dropped connection", kxtest::FakeReply::closeConnection(), true, std::nullopt, true},
    };
    // The app identifier is formatted before n is incremented. The first case therefore posts to
    // "000…0500" (32 digits, zero-padded by %032d) with report "501", and the last posts to
    // "000…0505" with report "506".
    int n = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own per case: the fake's last reply of a path repeats.
        const std::string appId = pf::format("%032d", n);
        manager_->setAppIdentifier(appId);
        service_.on("POST", kxtest::FakeReportingService::crashPath(appId), c.reply);
        const std::string path = plantReport(std::to_string(++n));
        delegate_->errors.clear();
        sendPass();
        EXPECT_EQ(pf::FileManager::fileExists(path), c.kept);
        if (c.code) {
            ASSERT_EQ(delegate_->errors.size(), 1u);
            EXPECT_EQ(delegate_->errors[0]->domain(), "RPTCrashReporterErrorDomain");
            EXPECT_EQ(delegate_->errors[0]->code(), *c.code);
        } else if (c.transport) {
            ASSERT_EQ(delegate_->errors.size(), 1u);
            EXPECT_EQ(delegate_->errors[0]->domain(), "NSURLErrorDomain");
        } else {
            EXPECT_TRUE(delegate_->errors.empty());
        }
        // Drops any kept report so that the next case's pass sends only its own.
        manager_->cleanCrashReports();
    }
    // Errors are cleared at the start of each case, so this is the dropped connection's single
    // error from the last case.
    EXPECT_EQ(delegate_->errors.size(), 1u);
}

TEST_F(RPTCrashManagerTest, UploadIsAWellFormedMultipartForm) {
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201));
    // The ampersand and angle brackets must survive XML escaping, while the \x01 control byte does
    // not appear in the parsed username.
    delegate_->userName = "Tom & <Jerry>\x01";
    delegate_->applicationLog = "line ]]> one";
    // Binary bytes ending in a line end, as the last part: they must arrive unchanged.
    const pf::Data attachmentBytes{'z', 0, '\r', '\n'};
    delegate_->attachment =
        std::make_shared<RPTReporterAttachment>(std::nullopt, attachmentBytes, "text/plain");
    plantReport("600");
    // Turned on so the "Sending crash reports" debug line is emitted and can be checked below.
    rpt_log::setDebugLogActive(true);
    sendPass();
    auto requests = service_.requestsTo("POST", kxtest::FakeReportingService::crashPath(kAppId));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "ReporterSDK/iOS");
    auto parts = kxtest::FakeReportingService::parts(requests[0]);
    ASSERT_TRUE(parts);
    // Five parts in this order: sdk, version, feedbackEnabled, the XML, and the one attachment.
    ASSERT_EQ(parts->size(), 5u);
    EXPECT_EQ(parts->at(0).name, "sdk");
    EXPECT_EQ(parts->at(0).body, "ReporterSDK");
    EXPECT_EQ(parts->at(1).body, "3.6.1");
    EXPECT_EQ(parts->at(2).name, "feedbackEnabled");
    EXPECT_EQ(parts->at(2).body, "no");
    EXPECT_EQ(parts->at(3).name, "xml");
    EXPECT_EQ(parts->at(3).filename, "crash.xml");
    EXPECT_EQ(parts->at(3).contentType, "text/xml");
    EXPECT_EQ(parts->at(4).name, "attachment0");
    // The attachment had no filename, so it takes the numbered default name.
    EXPECT_EQ(parts->at(4).filename, "Attachment_0");
    EXPECT_EQ(parts->at(4).body, std::string(attachmentBytes.begin(), attachmentBytes.end()));

    auto xml = rpttest::parseXML(parts->at(3).body);
    ASSERT_TRUE(xml) << parts->at(3).body;
    EXPECT_EQ((*xml)["username"], "Tom & <Jerry>");
    EXPECT_EQ((*xml)["bundleidentifier"], "com.kx.widget.today");
    EXPECT_EQ((*xml)["applicationname"], "Widget");
    // The 16 uuid bytes appear as uppercase hex in 8-4-4-4-12 groups.
    EXPECT_EQ((*xml)["uuid"], "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB");
    // With no .desc file, the description is "Log:\n" followed by the application log, and the
    // "]]>" inside it survives.
    EXPECT_EQ((*xml)["description"], "Log:\nline ]]> one");
    EXPECT_NE((*xml)["log"].find("reason: 'a ]]> in the reason'"), std::string::npos);
    EXPECT_EQ((*xml)["installstring"], rpt_appAnonID());
    EXPECT_NE((*xml)["log"].find("CrashReporter Key:   " + *rpt_appAnonID() + "\n"),
              std::string::npos);

    // The debug line of the XML names no one: neither the user nor the install string, which
    // the crash log carries on its "CrashReporter Key" line.
    ASSERT_EQ(log_.count("Sending crash reports:\n"), 1u);
    for (const auto& line : log_.lines()) {
        if (line.find("Sending crash reports:\n") == std::string::npos) continue;
        EXPECT_EQ(line.find(*rpt_appAnonID()), std::string::npos) << line;
        EXPECT_EQ(line.find("Tom"), std::string::npos) << line;
        EXPECT_NE(line.find("CrashReporter Key:   ********\n"), std::string::npos) << line;
    }
}

// The service answers each post after 100 ms, so a second concurrent request would show up in the
// order of events. Each .desc file holds the path with the directory cut off ("/700", "/701"),
// which makes the description a label for each upload.
TEST_F(RPTCrashManagerTest, ReportsGoStrictlyInTurnAndTornCompanionsDoNotStopThem) {
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201).after(100ms));
    const std::string first = plantReport("700"), second = plantReport("701");
    for (const std::string& path : {first, second}) {
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(path + ".desc", path.substr(dir_.size())));
    }
    for (const std::string& torn :
         {dir_ + "/700.meta", dir_ + "/701.data", dir_ + "/RPTCrashManager.plist"}) {
        std::ofstream(torn) << "bplist00\x01torn";
    }
    // The torn settings file is read here and must not stop the pass.
    manager_->loadSettings();
    ASSERT_TRUE(manager_->hasPendingCrashReport());
    manager_->sendNextCrashReport();
    // A single sendNextCrashReport call carries both reports.
    ASSERT_TRUE(pump([&] { return delegate_->finished == 2; }));
    EXPECT_FALSE(pf::FileManager::fileExists(first));
    EXPECT_FALSE(pf::FileManager::fileExists(second));
    // The reports went in the order of the scan, and the second request left only after the
    // first was answered.
    auto documents = uploadedXML();
    ASSERT_EQ(documents.size(), 2u);
    // No application log was set, so the description is the .desc text alone.
    EXPECT_EQ(documents[0]["description"], "/700");
    EXPECT_EQ(documents[1]["description"], "/701");
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"willSend", "finished", "willSend", "finished"}));
}

// In each case the bad file sorts ahead of the good report "999". The pass deletes the bad file
// without telling the delegate, then sends the good one. errors stays empty throughout.
TEST_F(RPTCrashManagerTest, AReportThatCannotBeReadIsDroppedAndThePassGoesOn) {
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    // Started so the manager observes the reachability notifications that triggerPass posts.
    manager_->startManager();
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201));
    struct Case {
        const char* name;
        const char* file;  // planted ahead of the good report
        const char* bytes;
    } cases[] = {
        {"undecodable report", "900", "not a capture"},
        {"undecodable app-kill report", "901.fake", "bplist00 torn"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            pf::FileManager::writeFileAtomically(dir_ + "/" + c.file, std::string_view(c.bytes)));
        const std::string good = plantReport("999");
        triggerPass(*clock);
        ASSERT_TRUE(pump([&] { return delegate_->finished == sent + 1; }));
        ++sent;
        EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/" + c.file));
        EXPECT_FALSE(pf::FileManager::fileExists(good));
    }
    // A pass that finds only a bad file ends with it, so the next trigger starts a new one.
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(dir_ + "/902", std::string_view("bad")));
    triggerPass(*clock);
    // Checked without pumping: the bad file is already gone once the delayed pass has fired.
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/902"));
    const std::string good = plantReport("999");
    triggerPass(*clock);
    ASSERT_TRUE(pump([&] { return delegate_->finished == sent + 1; }));
    EXPECT_FALSE(pf::FileManager::fileExists(good));
    EXPECT_TRUE(delegate_->errors.empty());
}

// A new name is the current whole-second count since the reference date. The frozen virtual clock
// keeps that count N fixed across calls. Any of N's files or companion suffixes, or a keychain key
// "N.RPTCrashMetaUserID", makes N taken, and the name becomes N+1.
TEST_F(RPTCrashManagerTest, ANewReportTakesTheNextFreeNumber) {
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    // %.0f rounds the fractional seconds the same way the manager's own name does.
    const std::string now = pf::format("%.0f", pf::Date::now().timeIntervalSinceReferenceDate());
    const std::string next = std::to_string(std::stoll(now) + 1);
    EXPECT_EQ(manager_->newReportName(), now);
    struct Case {
        const char* taken;  // appended to the name of now
        bool keychain;
    } cases[] = {{"", false},      {".fake", false}, {".meta", false},
                 {".data", false}, {".desc", false}, {".RPTCrashMetaUserID", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        const std::string taken = now + c.taken;
        if (c.keychain) {
            // Stores a value under the key "N.RPTCrashMetaUserID"; no file is written for this
            // case.
            ASSERT_TRUE(manager_->addStringValueToKeychain(std::string("id"), taken));
        } else {
            ASSERT_TRUE(
                pf::FileManager::writeFileAtomically(dir_ + "/" + taken, std::string_view("x")));
        }
        EXPECT_EQ(manager_->newReportName(), next);
        if (c.keychain) {
            // Each marker is removed so the cases stay independent; each one alone must push the
            // name to N+1.
            manager_->removeKeyFromKeychain(taken);
        } else {
            pf::FileManager::removeItem(dir_ + "/" + taken);
        }
    }
    ASSERT_TRUE(
        pf::FileManager::writeFileAtomically(dir_ + "/" + now + ".fake", std::string_view("x")));
    ASSERT_TRUE(
        pf::FileManager::writeFileAtomically(dir_ + "/" + next + ".meta", std::string_view("x")));
    // N is taken by "N.fake" and N+1 by "N+1.meta", so the search moves on to N+2.
    EXPECT_EQ(manager_->newReportName(), std::to_string(std::stoll(now) + 2));
}

TEST_F(RPTCrashManagerTest, ReportsOfTheSameSecondAreAllKeptAndSent) {
    // A start-up crash loop: three runs end within one second, each leaving its report.
    auto defaults = pf::UserDefaults::standard();
    // App-kill reports carry this stored app version.
    defaults->setObject("41", "RPTAppVersion");
    auto clock = std::make_shared<pf::VirtualClock>();
    // The frozen clock puts all three reports in the same second, so each needs a different name.
    pf::ScopedClock useClock(clock);
    for (const char* user : {"first", "second", "third"}) {
        delegate_->userName = user;
        delegate_->applicationLog = std::string("log of ") + user;
        // Each call records the delegate's user name and log at that moment, as its own meta.
        manager_->createCrashReportForAppKill();
    }
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201));
    ASSERT_TRUE(manager_->hasPendingCrashReport());
    EXPECT_EQ(manager_->crashFiles().size(), 3u);
    manager_->sendNextCrashReport();
    ASSERT_TRUE(pump([&] { return delegate_->finished == 3; }));
    auto documents = uploadedXML();
    ASSERT_EQ(documents.size(), 3u);
    std::set<std::string> uuids;
    // The uploads arrive in creation order, and each carries its own user and log.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string user = i == 0 ? "first" : i == 1 ? "second" : "third";
        EXPECT_EQ(documents[i]["username"], user);
        EXPECT_EQ(documents[i]["description"], "Log:\nlog of " + user);
        uuids.insert(documents[i]["uuid"]);
    }
    // Each report got its own uuid, even within the same second.
    EXPECT_EQ(uuids.size(), 3u);
}

// Files as the store has always written them (reporting/fixtures/stored/): a crash report
// "725759999" with its meta, attachment and description files, an app-kill report
// "725760000.fake" with its meta file, and the settings file approving the crash report.
TEST_F(RPTCrashManagerTest, StoredReportsOfEarlierVersionsStillRead) {
    // Every fixture file is copied in before loadSettings, so the approval in the stored settings
    // is read.
    const std::string fixtures = std::string(KX_SOURCE_DIR) + "/reporting/fixtures/stored";
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        std::filesystem::copy_file(entry.path(), dir_ + "/" + entry.path().filename().string());
    }
    manager_->loadSettings();
    ASSERT_EQ(manager_->approvedCrashReports().size(), 1u);
    // Only the crash report is approved, not the app-kill one.
    EXPECT_TRUE(manager_->approvedCrashReports().begin()->first.ends_with("/725759999"));
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201));
    ASSERT_TRUE(manager_->hasPendingCrashReport());
    manager_->sendNextCrashReport();
    ASSERT_TRUE(pump([&] { return delegate_->finished == 2; }));

    auto requests = service_.requestsTo("POST", kxtest::FakeReportingService::crashPath(kAppId));
    ASSERT_EQ(requests.size(), 2u);
    auto crash = kxtest::FakeReportingService::parts(requests[0]);
    ASSERT_TRUE(crash);
    ASSERT_EQ(crash->size(), 5u);
    // The attachment takes its filename and bytes from the stored data file, including the
    // trailing CRLF.
    EXPECT_EQ(crash->at(4).filename, "stored.txt");
    EXPECT_EQ(crash->at(4).body, "attached\r\n");
    auto documents = uploadedXML();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]["uuid"], "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB");
    // Shows how the description is built: the .desc text, a blank line, then "Log:\n" and the
    // stored log.
    EXPECT_EQ(documents[0]["description"], "what I did\n\nLog:\nstored log");
    // The app-kill report's version and system version come from its stored record.
    EXPECT_EQ(documents[1]["version"], "41");
    EXPECT_EQ(documents[1]["systemversion"], "9.0");
    EXPECT_EQ(documents[1]["description"], "Log:\nkill log");
    // The last part of a report without attachment is its XML, which ends with the document.
    auto kill = kxtest::FakeReportingService::parts(requests[1]);
    ASSERT_TRUE(kill);
    EXPECT_TRUE(kill->back().body.ends_with("</crashes>"));
    // Sending also removes the app-kill report's companion meta file.
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/725760000.meta"));
}

// On a fresh install the status key is absent and the old boolean is true. Creating a manager maps
// that to AutoSend, deletes the old key and stores status 2. handleUserInput then returns false
// for input 3.
TEST_F(RPTCrashManagerTest, StatusComesFromTheOldSwitchOnAFreshInstall) {
    auto defaults = pf::UserDefaults::standard();
    defaults->removeObjectForKey("RPTCrashManagerStatus");
    defaults->setBool(true, "RPTCrashAutomaticallySendReports");
    auto fresh = RPTCrashManager::create(kAppId, false);
    EXPECT_EQ(fresh->crashManagerStatus(), RPTCrashManagerStatusAutoSend);
    EXPECT_FALSE(defaults->objectForKey("RPTCrashAutomaticallySendReports"));
    EXPECT_EQ(defaults->integerForKey("RPTCrashManagerStatus"), 2);
    EXPECT_FALSE(fresh->handleUserInput(3, std::nullopt));
}

TEST_F(RPTCrashManagerTest, AppKillReportForARunThatDidNotLeaveCleanly) {
    auto defaults = pf::UserDefaults::standard();
    // The last run did not go to the background safely and saw a low-memory warning; these are
    // what turn it into an app-kill report.
    defaults->setBool(false, "RPTAppWentIntoBackgroundSafely");
    defaults->setObject("41", "RPTAppVersion");
    defaults->setObject("9.0", "RPTAppOSVersion");
    defaults->setBool(true, "RPTAppDidReceiveLowMemoryNotification");
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    // Detection is enabled before startManager, because the report already exists when
    // startManager returns.
    manager_->setEnableAppNotTerminatingCleanlyDetection(true);
    manager_->startManager();
    ASSERT_TRUE(manager_->lastSessionCrashDetails());
    EXPECT_TRUE(manager_->lastSessionCrashDetails()->isAppKill());
    EXPECT_TRUE(manager_->didCrashInLastSession());
    auto names = pf::FileManager::contentsOfDirectory(dir_).value_or(std::vector<std::string>{});
    auto fake =
        std::find_if(names.begin(), names.end(), [](auto& n) { return n.ends_with(".fake"); });
    ASSERT_NE(fake, names.end());
    // The .fake file is a property list whose RPTFakeCrashAppString entry holds the crash-log
    // text.
    auto record = pf::plist::read(*pf::FileManager::readFile(dir_ + "/" + *fake));
    ASSERT_TRUE(record);
    const std::string text = *record->find("RPTFakeCrashAppString")->string();
    EXPECT_NE(text.find("OS Version:      9.0 (13E233)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exception Type:  SIGKILL\nException Codes: 00000020 at 0x8badf00d\n"),
              std::string::npos);
    EXPECT_NE(text.find("no crash occured. The app received at least one Low Memory Warning.\n\n"),
              std::string::npos);
    // After writing the report, both flags are false again.
    EXPECT_EQ(defaults->boolForKey("RPTAppWentIntoBackgroundSafely"), false);
    EXPECT_EQ(defaults->boolForKey("RPTAppDidReceiveLowMemoryNotification"), false);

    // It is sent as any report after the 0.5 s, then gone with its companions.
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("ok", 201));
    // The reply is registered first; then the 0.5 s wait after start runs out and the pass sends
    // the report.
    clock->advance(500ms);
    ASSERT_TRUE(pump([&] { return delegate_->finished == 1; }));
    // Cuts the five characters of ".fake" to get the base name the companion files use.
    const std::string base = fake->substr(0, fake->size() - 5);
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/" + *fake));
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/" + base + ".meta"));
    // This is the only request, so index 0 is the app-kill upload.
    auto parts = kxtest::FakeReportingService::parts(service_.requests().at(0));
    ASSERT_TRUE(parts);
    auto xml = rpttest::parseXML(parts->at(3).body);
    ASSERT_TRUE(xml);
    EXPECT_EQ((*xml)["version"], "41");
    EXPECT_EQ((*xml)["systemversion"], "9.0");
}

// Triggers at 300 ms and 600 ms after start each restart the half-second wait. No pass runs at
// 1099 ms; one runs at 1100 ms, 500 ms after the last trigger.
TEST_F(RPTCrashManagerTest, TriggersWithinHalfASecondMakeOnePass) {
    auto clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock(clock);
    manager_->startManager();
    plantReport("800");
    service_.on("POST", kxtest::FakeReportingService::crashPath(kAppId),
                kxtest::FakeReply::json("", 500));
    clock->advance(300ms);
    pf::NotificationCenter::defaultCenter().post(kRPTReporterNetworkDidBecomeReachable);
    pf::RunLoop::main().runPending();
    clock->advance(300ms);
    pf::NotificationCenter::defaultCenter().post(kRPTReporterNetworkDidBecomeReachable);
    pf::RunLoop::main().runPending();
    clock->advance(499ms);
    EXPECT_EQ(delegate_->willSend, 0);
    clock->advance(1ms);
    // A single error and a single willSend mean the start and both triggers produced only one
    // pass.
    ASSERT_TRUE(pump([&] { return delegate_->errors.size() == 1; }));
    EXPECT_EQ(delegate_->willSend, 1);
    // A kept report goes again on the next trigger, without asking.
    manager_->setAppIdentifier("ffffffffffffffffffffffffffffffff");
    service_.on("POST", kxtest::FakeReportingService::crashPath("ffffffffffffffffffffffffffffffff"),
                kxtest::FakeReply::json("ok", 201));
    // Becoming active is a trigger too, and it leads to the same half-second delay.
    pf::NotificationCenter::defaultCenter().post(ui::ApplicationDidBecomeActiveNotification);
    pf::RunLoop::main().runPending();
    clock->advance(500ms);
    ASSERT_TRUE(pump([&] { return delegate_->finished == 1; }));
    EXPECT_FALSE(pf::FileManager::fileExists(dir_ + "/800"));
}

}  // namespace
