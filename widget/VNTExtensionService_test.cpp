/*
 * Tests the shared-settings service against a temporary container and the default group's suite.
 * Stored forms are checked directly through suite_ as well as through the service. SetUp resets
 * the user-defaults and device state before opening suite_, and TearDown resets them again after
 * dropping it, so no test sees another test's values. One test reruns a child test in a second
 * process to show that its writes are read at the next use. Another uses a read-write service as
 * the companion to show that the read-only widget sees newly saved scenes.
 */
#include "widget/VNTExtensionService.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "testing/RerunTest.h"
#include "testing/TemporaryContainer.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

class VNTExtensionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Created first, so the suite and the store opened afterwards live inside this container.
        ASSERT_TRUE(container_.create("kx-extension", "container"));
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
        suite_ = pf::UserDefaults::suite(VNTExtensionService::kDefaultAppGroupIdentifier);
        ASSERT_TRUE(suite_);
    }
    void TearDown() override {
        // Released before resetForTesting, so the fixture holds no suite across the reset.
        suite_.reset();
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
        container_.remove();
    }

    kxtest::TemporaryContainer container_;
    std::shared_ptr<pf::UserDefaults> suite_;
};

TEST_F(VNTExtensionServiceTest, LegacyMacBecomesBridgeIdOnlyWhileNoneIsSet) {
    struct Case {
        const char* name;
        std::optional<std::string> mac;
        std::optional<std::string> bridgeId;  // before
        std::optional<std::string> expected;  // after
    };
    // In "longer", only the first twelve characters after colon removal are used: "0a112212345678"
    // gives "0a1122" and "123456". An empty BridgeId is replaced like an absent one, while a
    // non-empty one is kept.
    const Case cases[] = {
        {"colons", "0a:1b:2c:3d:4e:5f", std::nullopt, "0a1b2cfffe3d4e5f"},
        {"no colons, case kept", "0A1B2C3D4E5F", std::nullopt, "0A1B2Cfffe3D4E5F"},
        {"longer: twelve used", "0a:11:22:12:34:56:78", std::nullopt, "0a1122fffe123456"},
        {"too short", "0a:1b:2c:3d:4e", std::nullopt, std::nullopt},
        {"empty bridge id", "0a:1b:2c:3d:4e:5f", "", "0a1b2cfffe3d4e5f"},
        {"bridge id set", "0a:1b:2c:3d:4e:5f", "0a1122fffe654321", "0a1122fffe654321"},
        {"no mac", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are cleared first, so each case starts from only what it sets.
        suite_->removeObjectForKey("BridgeId");
        suite_->removeObjectForKey("BridgeMac");
        if (c.mac) suite_->setObject(*c.mac, "BridgeMac");
        if (c.bridgeId) suite_->setObject(*c.bridgeId, "BridgeId");
        // A fresh service is made for each case because the migration runs only in the
        // constructor.
        VNTExtensionService service;
        EXPECT_EQ(service.bridgeId(), c.expected);
        EXPECT_EQ(suite_->stringForKey("BridgeMac"), c.mac);  // never removed
    }
}

TEST_F(VNTExtensionServiceTest, TokensAreStoredEncryptedAndReadBackDecrypted) {
    VNTExtensionService service;
    EXPECT_EQ(service.portalToken(), std::nullopt);
    service.setPortalToken("access-1234567890");
    service.setPortalRefreshToken("refresh-abc");
    auto stored = suite_->objectForKey("PortalToken");
    ASSERT_TRUE(stored && stored->isData());
    EXPECT_EQ(stored->data()->size(), 32u);
    EXPECT_EQ(service.portalToken(), "access-1234567890");
    EXPECT_EQ(service.portalRefreshToken(), "refresh-abc");

    // The companion may have stored a plain string: it is the token as it is.
    suite_->setObject("plain-token", "PortalToken");
    EXPECT_EQ(service.portalToken(), "plain-token");
    // Data that does not decrypt, or another kind, reads as none.
    suite_->setObject(pf::Data{1, 2, 3}, "PortalToken");
    EXPECT_EQ(service.portalToken(), std::nullopt);
    suite_->setObject(42, "PortalRefreshToken");
    EXPECT_EQ(service.portalRefreshToken(), std::nullopt);

    // Clearing the token removes the key rather than storing empty data.
    service.setPortalToken(std::nullopt);
    EXPECT_FALSE(suite_->objectForKey("PortalToken"));
}

TEST_F(VNTExtensionServiceTest, SettingsAreStoredUnderTheirKeys) {
    VNTExtensionService service;
    service.setBridgeIpAddress("192.168.1.20");
    service.setBridgeId("0a1122fffe123456");
    service.setBridgeUsername("user-1");
    service.setBridgeApiVersion("1.16.0");
    service.setPortalAddress("https://portal.example");
    // Read before any write, so the absent key gives 0.
    EXPECT_EQ(service.portalEnvironment(), 0);
    service.setPortalEnvironment(2);
    EXPECT_EQ(suite_->stringForKey("BridgeIp"), "192.168.1.20");
    EXPECT_EQ(suite_->stringForKey("BridgeId"), "0a1122fffe123456");
    EXPECT_EQ(suite_->stringForKey("BridgeUsername"), "user-1");
    EXPECT_EQ(suite_->stringForKey("BridgeApiVersion"), "1.16.0");
    EXPECT_EQ(suite_->integerForKey("PortalEnvironment"), 2);
    EXPECT_EQ(service.portalAddress(), "https://portal.example");
    service.setPortalAddress(std::nullopt);
    EXPECT_FALSE(suite_->objectForKey("PortalAddress"));
    EXPECT_EQ(service.portalAddress(), std::nullopt);
}

// The second process of SettingWrittenByAnotherProcessIsReadAtTheNextUse.
TEST(VNTExtensionServiceChild, WritesTheBridgeAddress) {
    // Set only by the parent test's rerun. Without it the test skips, so an ordinary run passes
    // over it.
    const char* container = std::getenv("VNT_CHILD_CONTAINER");
    if (!container) GTEST_SKIP() << "runs only as the child of another test";
    // Points the platform at the parent's container, so this process opens the same suite and
    // store as the parent.
    pf::FileManager::setContainerDirectory(container);
    VNTExtensionService companion;
    companion.setBridgeIpAddress("10.0.0.7");
    companion.setPortalToken("child-token");
}

TEST_F(VNTExtensionServiceTest, SettingWrittenByAnotherProcessIsReadAtTheNextUse) {
    VNTExtensionService widget;
    widget.setBridgeIpAddress("10.0.0.1");
    // Waits for the child process; a status of 0 means the child test passed.
    ASSERT_EQ(kxtest::rerunTest("VNTExtensionServiceChild.WritesTheBridgeAddress",
                                {"VNT_CHILD_CONTAINER=" + pf::FileManager::containerDirectory()}),
              0);
    EXPECT_EQ(widget.bridgeIpAddress(), "10.0.0.7");
    EXPECT_FALSE(widget.hasBridgeIpAddressAndUsername());  // no user name yet
    // An empty user name still fails the check, which needs both values non-empty.
    widget.setBridgeUsername("");
    EXPECT_FALSE(widget.hasBridgeIpAddressAndUsername());
    widget.setBridgeUsername("user");
    EXPECT_TRUE(widget.hasBridgeIpAddressAndUsername());
    // Same container, so the same vendor identifier and key.
    EXPECT_EQ(widget.portalToken(), "child-token");
}

TEST_F(VNTExtensionServiceTest, ScenesAreFetchedAnewAtEachCall) {
    VNTExtensionService widget;
    // The widget opens the store read-only and the companion has not written it yet, so the fetch
    // gives none.
    EXPECT_EQ(widget.scenes(), std::nullopt);  // no store yet

    VNTExtensionService companion(VNTCoreDataManager::StoreAccess::ReadWrite);
    auto scene = companion.coreDataManager()->newEntityOfType<WidgetScene>();
    scene->setIdentifier("s1");
    ASSERT_EQ(companion.coreDataManager()->save(), nullptr);

    // Needed once because the widget's manager was opened when no store existed. The later save of
    // "s2" is then seen without another reload.
    widget.coreDataManager()->reloadCoreData();  // the store exists now
    ASSERT_TRUE(widget.scenes());
    EXPECT_EQ(widget.scenes()->size(), 1u);
    auto second = companion.coreDataManager()->newEntityOfType<WidgetScene>();
    second->setIdentifier("s2");
    ASSERT_EQ(companion.coreDataManager()->save(), nullptr);
    ASSERT_EQ(widget.scenes()->size(), 2u);
    EXPECT_EQ((*widget.scenes())[1]->identifier(), "s2");
    // The app group's folder sits inside the test container, named after the default identifier.
    EXPECT_EQ(VNTExtensionService::sharedSpaceDirectory(),
              pf::FileManager::containerDirectory() + "/Shared/AppGroup/group.com.corvane.qora");
}

}  // namespace
