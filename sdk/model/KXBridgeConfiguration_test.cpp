/*
 * Tests the bridge configuration model: bridge id derivation, the proxy rule, equality and copy,
 * whitelist lookup and clock parsing, masking in the log description, and a keyed archive round
 * trip. makeConfiguration builds a fully populated configuration that most tests start from.
 * registerClasses must run before archiving so that every nested class is registered with the
 * class registry.
 */
#include "sdk/model/KXBridgeConfiguration.h"

#include <gtest/gtest.h>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

// Builds a whitelist entry with a fixed app name. Only the user name and the device vary, which
// lets the lookup test tell apart entries that share a user name.
std::shared_ptr<KXWhitelistEntry> entry(const char* username, const char* device) {
    auto e = std::make_shared<KXWhitelistEntry>();
    e->setUsername(username);
    e->setAppName("qora");
    e->setDeviceName(device);
    return e;
}

std::shared_ptr<KXBridgeConfiguration> makeConfiguration() {
    auto config = std::make_shared<KXBridgeConfiguration>();
    config->setIdentifier("config");
    config->setName("Qora bridge");
    config->setMac("0a:11:22:1a:2b:3c");
    config->setIpaddress("192.168.1.2");
    config->setUsername("secretuser1234");
    config->setWhitelistEntries(KXBridgeConfiguration::WhitelistEntries{
        entry("secretuser1234", "iPhone"), entry("b", "x")});
    config->setApiversion("1.10.0");
    config->setSwversion("01029624");
    config->setProxyAddress("proxy.local");
    config->setProxyPort(KXNumber(8080));
    auto update = std::make_shared<KXSoftwareUpdateStatus>();
    update->setUpdateState(KXSoftwareUpdateState::ReadyToInstall);
    update->setNotify(KXNumber(true));
    auto types = std::make_shared<KXSoftwareUpdateStatusDeviceTypes>();
    types->setLights(pf::Array{"1", "2"});
    update->setDeviceTypes(types);
    config->setSoftwareUpdate(update);
    config->setDhcp(KXNumber(true));
    config->setTime("2014-09-20T19:35:26");
    config->setLocalTime("2014-09-20T21:35:26");
    config->setTimeZone(pf::TimeZone::withName("Europe/Amsterdam"));
    config->setChannel(KXNumber(15));
    auto portal = std::make_shared<KXPortalState>();
    portal->setSignedOn(KXNumber(true));
    portal->setCommunication(KXPortalCommunication::Connected);
    config->setPortalState(portal);
    auto backup = std::make_shared<KXBackup>();
    backup->setBackupState(KXBackupState::PrepareRestore);
    backup->setErrorCode(KXNumber(0));
    config->setBackup(backup);
    config->setFactoryNew(KXNumber(false));
    return config;
}

// Registers every class that appears in the archive, the nested ones included; the round-trip test
// calls it first.
void registerClasses() {
    KXBridgeResource::registerClass();
    KXWhitelistEntry::registerClass();
    KXSoftwareUpdateStatus::registerClass();
    KXSoftwareUpdateStatusDeviceTypes::registerClass();
    KXPortalState::registerClass();
    KXBackup::registerClass();
    KXBridgeConfiguration::registerClass();
}

// Steps: with nothing set there is no id; a full MAC derives one; a three-byte MAC gives none; and
// a stored lower-case id overrides the MAC and reads back upper-cased.
TEST(KXBridgeConfigurationTest, BridgeIdFromMacOrStored) {
    KXBridgeConfiguration config;
    EXPECT_FALSE(config.bridgeId());
    config.setMac("aa:bb:cc:dd:ee:ff");
    EXPECT_EQ("AABBCCFFFEDDEEFF", config.bridgeId());
    config.setMac("aa:bb:cc");  // too short to derive from
    EXPECT_FALSE(config.bridgeId());
    config.setBridgeId("aabbccfffeddeeff");
    EXPECT_EQ("AABBCCFFFEDDEEFF", config.bridgeId());
}

TEST(KXBridgeConfigurationTest, Proxy) {
    struct Case {
        std::optional<std::string> address;
        std::optional<KXNumber> port;
        bool proxy;
    };
    // Each case breaks one condition of proxy() on its own, and the last case is the only one that
    // passes.
    const Case cases[] = {
        {"none", KXNumber(80), false},       {"", KXNumber(80), false},  {"p", KXNumber(0), false},
        {std::nullopt, KXNumber(80), false}, {"p", std::nullopt, false}, {"p", KXNumber(80), true},
    };
    for (const Case& c : cases) {
        KXBridgeConfiguration config;
        config.setProxyAddress(c.address);
        config.setProxyPort(c.port);
        EXPECT_EQ(c.proxy, config.proxy()) << c.address.value_or("(absent)");
    }
}

// The copy compares equal even though its identifier is cleared and its linkButton differs,
// because isEqual ignores both. applicationName is compared, so setting it only on the copy breaks
// equality.
TEST(KXBridgeConfigurationTest, EqualityAndCopy) {
    auto config = makeConfiguration();
    auto copy = config->copy();
    EXPECT_TRUE(config->isEqual(*copy));
    EXPECT_FALSE(copy->identifier());

    copy->setLinkButton(KXNumber(true));
    copy->setIdentifier("other");
    EXPECT_TRUE(config->isEqual(*copy));
    copy->setApplicationName("app");
    EXPECT_FALSE(config->isEqual(*copy));

    copy = config->copy();
    // Compares pointers: copy() is shallow, so both configurations share one portal state object.
    EXPECT_EQ(config->portalState(), copy->portalState());
    copy->setTimeZone(pf::TimeZone::withName("UTC"));
    EXPECT_FALSE(config->isEqual(*copy));

    // Entries that differ only in their dates are equal.
    auto a = entry("u", "d");
    auto b = entry("u", "d");
    b->setLastUsed(pf::Date::fromUnixTime(1));
    EXPECT_TRUE(a->isEqual(*b));
    // A default KXPortalState equals itself and another default instance; this is the comparison
    // sameObject delegates to.
    KXPortalState fresh;
    EXPECT_TRUE(fresh.isEqual(fresh));
    EXPECT_TRUE(fresh.isEqual(KXPortalState()));
}

TEST(KXBridgeConfigurationTest, WhitelistLookupAndClock) {
    auto config = makeConfiguration();
    config->setWhitelistEntries(
        KXBridgeConfiguration::WhitelistEntries{entry("u", "first"), entry("u", "second")});
    // Two entries share the user name "u", so the lookup returns the first one in list order.
    EXPECT_EQ("first", config->whitelistEntryByUsername(std::string("u"))->deviceName());
    EXPECT_FALSE(config->whitelistEntryByUsername(std::string("v")));
    EXPECT_FALSE(KXBridgeConfiguration().whitelistEntryByUsername(std::string("u")));
    // 1411241726 is makeConfiguration's UTC text 2014-09-20T19:35:26: 16333 days times 86400, plus
    // 19*3600 + 35*60 + 26.
    EXPECT_EQ(pf::Date::fromUnixTime(1411241726), config->getBridgeTimeAsNSDate());
    config->setLocalTime("not a time");
    // Unreadable clock text gives no date at all, not a zero date.
    EXPECT_FALSE(config->getBridgeLocalTimeAsNSDate());
}

TEST(KXBridgeConfigurationTest, DescriptionMasksTheUserName) {
    const std::string text = makeConfiguration()->description();
    EXPECT_EQ(std::string::npos, text.find("secretuser1234"));
    EXPECT_NE(std::string::npos, text.find("username"));
    // The MAC "0a:11:22:1a:2b:3c" derives 0A1122 + FFFE + 1A2B3C, and the description shows that
    // derived id.
    EXPECT_NE(std::string::npos, text.find("0A1122FFFE1A2B3C"));
}

TEST(KXBridgeConfigurationTest, ArchiveRoundTrip) {
    registerClasses();
    auto config = makeConfiguration();
    // Set before archiving so the round trip can show that linkButton is not archived.
    config->setLinkButton(KXNumber(true));
    auto data = pf::KeyedArchiver::archivedDataWithRootObject(config);
    ASSERT_TRUE(data);
    auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeConfiguration>(
        "KXBridgeConfiguration", *data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*config));
    EXPECT_FALSE(decoded->identifier());
    EXPECT_FALSE(decoded->linkButton());
    EXPECT_EQ("0A1122FFFE1A2B3C", decoded->bridgeId());
    decoded->setMac(std::nullopt);  // the derived id was stored
    EXPECT_EQ("0A1122FFFE1A2B3C", decoded->bridgeId());
    // The time zone comes back by looking its name up again.
    EXPECT_EQ("Europe/Amsterdam", decoded->timeZone()->name());
    EXPECT_EQ(KXSoftwareUpdateState::ReadyToInstall, decoded->softwareUpdate()->updateState());
    EXPECT_EQ(KXBackupState::PrepareRestore, decoded->backup()->backupState());
    EXPECT_EQ(2u, decoded->whitelistEntries()->size());
}

}  // namespace
