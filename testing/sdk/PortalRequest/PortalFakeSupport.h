#pragma once

// Test support for the portal modules that talk to FakePortal (header only, tests only): a
// portal with its OAuth stand-in on, its CA pinned in the shared certificate store, the
// settings pointing at it, SDK logging at 7 into a recording logger, and helpers to store
// tokens and to check that no secret reached a log line.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "logging/KXLogging.h"
#include "logging/LGLog.h"
#include "platform/RunLoop.h"
#include "sdk/Http/KXTrustedCertificateStore.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "testing/FakePortal.h"
#include "testing/logging/RecordingLogger.h"
#include "testing/sdk/LocalAuthentication/PortalTestSupport.h"

namespace kxtest {

class PortalExchangeTest : public PortalStorageTest {
protected:
    static constexpr const char* kClientId = "client-1";
    static constexpr const char* kClientSecret = "secret-1";
    static constexpr const char* kBridgeId = "0A11224FFFE12345";

    void SetUp() override {
        PortalStorageTest::SetUp();
        portal_ = std::make_unique<FakePortal>();
        portal_->enableOAuth(kClientId, kClientSecret);
        KXTrustedCertificateStore::sharedInstance()->addCertificate(
            std::string(FakePortal::kPattern), portal_->ca().derBase64());
        auto config = KXPortalConfig::sharedInstance();
        config->setPortalUrl(portal_->url(""));
        config->setPortalClientId(kClientId);
        config->setPortalClientSecret(kClientSecret);
        logger_ = std::make_shared<RecordingLogger>();
        LGLog::addLogger(logger_);
        KXLogging::setLogLevel(7);
    }
    void TearDown() override {
        KXLogging::setLogLevel(0);
        LGLog::flushLog();
        LGLog::removeLogger(logger_);
        portal_.reset();
        PortalStorageTest::TearDown();
    }

    // Issues a token pair for the bridge and stores it as the SDK's tokens.
    FakePortal::Tokens storeNewTokens(const std::string& bridgeId = kBridgeId) {
        auto tokens = portal_->issueTokens(bridgeId);
        EXPECT_TRUE(KXPortalAuthenticationStorage::encryptAndWriteAccessToken(tokens.accessToken));
        EXPECT_TRUE(
            KXPortalAuthenticationStorage::encryptAndWriteRefreshToken(tokens.refreshToken));
        return tokens;
    }

    static bool pump(const std::function<bool()>& done) {
        return pf::RunLoop::main().runUntil(done, std::chrono::seconds(20));
    }

    // Every log line so far, after checking that none holds any of the secrets.
    std::vector<std::string> expectNoSecretLogged(const std::vector<std::string>& secrets) {
        LGLog::flushLog();
        auto lines = logger_->lines();
        for (const auto& line : lines) {
            for (const auto& secret : secrets) {
                if (secret.empty()) continue;
                EXPECT_EQ(std::string::npos, line.find(secret)) << secret << " in: " << line;
            }
        }
        return lines;
    }

    std::unique_ptr<FakePortal> portal_;
    std::shared_ptr<RecordingLogger> logger_;
};

}  // namespace kxtest
