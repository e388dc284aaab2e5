/*
 * SessionFixture rebuilds per-test global state before each session test. It creates a fresh
 * container holding a vendor identifier file and resets the keychain, device, utility,
 * global-storage and auto-increment state. It also sets a session cap of 50, a main bundle, a
 * fixtures system root, a log sink and the API key. RecordingServices is installed as the
 * session's services, so reports and saved-response reads land in its vectors, while its everSent
 * and status fields feed answers back. FakeCrashReporter lets a test decide whether a pending
 * crash report exists and whether loading it fails, and counts purges.
 */
#pragma once

// Test support of the session tests: a container of its own, a virtual clock, a
// device profile with a fixed vendor identifier, recorded log lines and a
// recording stand-in for the layers above the session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/session/TallyAutoIncrement.h"
#include "analytics/session/TallySession.h"
#include "analytics/support/TallyCrashReporting.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "testing/TemporaryContainer.h"

namespace tallytest {

// Records the reports handed to the data sender.
class RecordingServices : public TallySessionServices {
public:
    // Appends each report in call order, so sent[0] is the first one handed over.
    void sendSessionsData(const pf::Data& data) override { sent.push_back(data); }
    // Both answers come straight from fields a test sets before the session asks.
    bool everSentReportSuccessfully() const override { return everSent; }
    std::uint8_t networkStatus() const override { return status; }
    void readSavedResponseFromURL(const std::string& url) override {
        savedResponseReads.push_back(url);
    }

    std::vector<pf::Data> sent;
    std::vector<std::string> savedResponseReads;
    bool everSent = false;
    std::uint8_t status = 2;
};

// A crash capture instance with a pending report in memory.
class FakeCrashReporter : public TallyCrashReporting {
public:
    bool hasPendingCrashReport() const override { return pending.has_value(); }
    std::optional<pf::Data> loadPendingCrashReportDataAndReturnError(
        pf::ErrorPtr* error) const override {
        // With failLoad set, *error is filled only when a pointer was passed, and pending stays
        // put, so hasPendingCrashReport keeps returning true.
        if (failLoad) {
            if (error) *error = std::make_shared<pf::Error>("NSCocoaErrorDomain", 260);
            return std::nullopt;
        }
        return pending;
    }
    // Counts every call, including ones made when nothing was pending.
    void purgePendingCrashReport() override {
        pending.reset();
        ++purges;
    }
    std::optional<pf::Data> generateLiveReportAndReturnError(pf::ErrorPtr*) override {
        return pf::Data{0xCE};
    }

    std::optional<pf::Data> pending;
    bool failLoad = false;
    int purges = 0;
};

class SessionFixture : public ::testing::Test {
protected:
    static constexpr const char* kVendorId = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

    void SetUp() override {
        ASSERT_TRUE(container_.create("tally-session", "container"));
        pf::Keychain::resetForTesting();
        pf::Device::resetForTesting();
        const std::string deviceFolder = pf::FileManager::containerDirectory() + "/Library/Device";
        ASSERT_TRUE(pf::FileManager::createDirectory(deviceFolder));
        // The identifier file lives inside this test's container, so each test gets a fresh copy.
        ASSERT_TRUE(pf::FileManager::writeFileAtomically(deviceFolder + "/identifierForVendor",
                                                         std::string(kVendorId) + "\n"));
        TallyUtil::resetForTesting();
        TallyGlobalVariableStorage::cleanup();
        // The counters and the session cap are set here and not in TearDown, so whatever a
        // previous test left behind is overwritten.
        TallyAutoIncrement::instance()->resetAll();
        TallySession::setMaxSessions(50);
        TallySession::registerClasses();
        // services_ is built during member construction, so it exists before SetUp hands it over;
        // TearDown detaches it with nullptr.
        TallySession::setServices(services_);
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            container_.path(), pf::Value::makeDictionary({{"CFBundleIdentifier", "com.kx.widget"},
                                                          {"CFBundleVersion", "7"}})));
        // KX_SOURCE_DIR is a compile-time path to the source tree, so the fixtures are read in
        // place.
        TallyUtil::setSystemRootForTesting(std::string(KX_SOURCE_DIR) +
                                           "/analytics/fixtures/linux");
        TallyUtil::setLogLevel(2);
        // Every line the SDK logs goes to lines_, which logged() searches.
        TallyUtil::setLogSinkForTesting(
            [this](const std::string& line) { lines_.push_back(line); });
        TallyGlobalVariableStorage::sharedInstance()->setApiKey("APIKEY");
    }
    void TearDown() override {
        TallySession::setServices(nullptr);
        TallyGlobalVariableStorage::cleanup();
        TallyUtil::resetForTesting();
        pf::Device::resetForTesting();
        pf::Bundle::setMainBundle(nullptr);
        pf::Keychain::resetForTesting();
    }
    bool logged(std::string_view text) const {
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::shared_ptr<TallySession> newSession() {
        return TallySession::sessionWithApiKey("APIKEY", pf::Date::now());
    }

    kxtest::TemporaryContainer container_;
    // The virtual clock starts at a fixed Unix time, so every run begins from the same instant.
    std::shared_ptr<pf::VirtualClock> clock_ =
        std::make_shared<pf::VirtualClock>(pf::Date::fromUnixTime(1700000000.0));
    // Declared after clock_, so C++ member order constructs the clock first and useClock_ receives
    // a live pointer.
    pf::ScopedClock useClock_{clock_};
    std::shared_ptr<RecordingServices> services_ = std::make_shared<RecordingServices>();
    std::vector<std::string> lines_;
};

}  // namespace tallytest
