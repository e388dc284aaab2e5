/*
 * Checks the per-bridge user names of KXLocalAuthenticationStorage and its fallback order. It
 * reads the standard defaults directly to see which keys the class writes and removes.
 */
#include "sdk/LocalAuthentication/KXLocalAuthenticationStorage.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "testing/sdk/LocalAuthentication/PortalTestSupport.h"

namespace {

using Storage = KXLocalAuthenticationStorage;

class KXLocalAuthenticationStorageTest : public kxtest::PortalStorageTest {
protected:
    std::shared_ptr<pf::UserDefaults> defaults_ = nullptr;
    void SetUp() override {
        PortalStorageTest::SetUp();
        // This is the same standard defaults the class uses, so the test can inspect raw entries
        // and plant them.
        defaults_ = pf::UserDefaults::standard();
    }
};

TEST_F(KXLocalAuthenticationStorageTest, PerBridgeNamesAndRemoval) {
    Storage::writeUsername("user-a", "bridgeA");
    Storage::writeUsername("user-b", "bridgeB");
    EXPECT_EQ("user-a", Storage::readUsernameForBridgeId("bridgeA"));
    EXPECT_EQ("user-b", defaults_->stringForKey("bridgeB_authUsername"));

    Storage::writeUsername(std::nullopt, "bridgeA");
    EXPECT_FALSE(defaults_->objectForKey("bridgeA_authUsername"));
    Storage::writeUsername("x", std::nullopt);  // no bridge: nothing stored
    // Checks that the missing bridge id produced no entry under a "(null)" prefix.
    EXPECT_EQ(defaults_->dictionaryRepresentation().count("(null)_authUsername"), 0u);
}

TEST_F(KXLocalAuthenticationStorageTest, FallbackChain) {
    // The shared legacy name moves to the first bridge that asks.
    defaults_->setObject(pf::Value(std::string("legacy-user")), "authUsername");
    EXPECT_EQ("legacy-user", Storage::readUsernameForBridgeId("bridgeA"));
    EXPECT_FALSE(defaults_->objectForKey("authUsername"));
    EXPECT_EQ("legacy-user", defaults_->stringForKey("bridgeA_authUsername"));
    // The second read finds the per-bridge entry written by the first, and the shared name is
    // already gone.
    EXPECT_EQ("legacy-user", Storage::readUsernameForBridgeId("bridgeA"));

    // Another bridge then falls back to the device id, which becomes its name.
    EXPECT_EQ(kDeviceId, Storage::readUsernameForBridgeId("bridgeB"));
    EXPECT_EQ(kDeviceId, defaults_->stringForKey("bridgeB_authUsername"));

    // Nothing at all: none.
    defaults_->removeObjectForKey("uniqueGlobalDeviceIdentifier");
    // With every source empty the read returns none and writes nothing for the bridge.
    EXPECT_FALSE(Storage::readUsernameForBridgeId("bridgeC"));
    EXPECT_FALSE(defaults_->objectForKey("bridgeC_authUsername"));
}

TEST_F(KXLocalAuthenticationStorageTest, NoBridgeIdLeavesTheLegacyNameAlone) {
    defaults_->setObject(pf::Value(std::string("legacy-user")), "authUsername");
    EXPECT_FALSE(Storage::readUsernameForBridgeId(std::nullopt));
    EXPECT_EQ("legacy-user", defaults_->stringForKey("authUsername"));
}

}  // namespace
