#pragma once

// Test support for the portal modules (header only, tests only): a fresh container per test
// with the defaults, keychain, device id and portal settings reset around it, and a fixed
// device id so that stored tokens are reproducible.

#include <gtest/gtest.h>

#include <string>

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "testing/TemporaryContainer.h"

namespace kxtest {

class PortalStorageTest : public ::testing::Test {
protected:
    static constexpr const char* kDeviceId = "Dev1234567abcdef";
    static constexpr const char* kTokenKey = "0123456789abcdef";

    void SetUp() override {
        ASSERT_TRUE(container_.create("kx-portal", "container"));
        resetSingletons();
        pf::UserDefaults::standard()->setObject(pf::Value(kDeviceId),
                                                KXDevice::kDeviceIdentifierKey);
        KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey(kTokenKey);
    }
    void TearDown() override {
        resetSingletons();
        container_.remove();
    }
    static void resetSingletons() {
        pf::UserDefaults::resetForTesting();
        pf::Keychain::resetForTesting();
        KXDevice::resetForTesting();
        KXPortalConfig::sharedInstance()->resetForTesting();
    }

    TemporaryContainer container_;
};

}  // namespace kxtest
