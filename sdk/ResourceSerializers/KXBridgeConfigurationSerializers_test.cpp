/*
 * Checks the eight bridge configuration serializer versions against one shared reply fixture. Each
 * version parses the same reply, and which optional fields come back depends on the version
 * number. Version 8 is run on broken replies to see whether the configuration survives, which
 * exact error it reports, and that no whitelist user name leaks into that error. Further tests
 * cover single sub-parses, the fixed request bodies and flags of each version, the update bodies
 * and API validation of versions 1 to 5, and how the create-user body trims names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer8.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXParseError.h"

namespace {

// Returned by value, so a test can derive changed replies from it with with and without below.
pf::Value fixture() { return serializerfixtures::model2Fixture("config.json"); }

// Copies the reply's dictionary and adds or replaces one key, leaving the shared reply as it was;
// reply must hold a dictionary, because the pointer from dictionary() is dereferenced without a
// check.
pf::Value with(const pf::Value& reply, const std::string& key, pf::Value value) {
    pf::Dictionary copy = *reply.dictionary();
    copy.insert_or_assign(key, std::move(value));
    return pf::Value(std::move(copy));
}

// Same copy-and-edit as with, but removes the key; the same requirement that reply holds a
// dictionary applies.
pf::Value without(const pf::Value& reply, const std::string& key) {
    pf::Dictionary copy = *reply.dictionary();
    copy.erase(key);
    return pf::Value(std::move(copy));
}

// One serializer of each version in ascending order, so index i holds version i + 1;
// serializers[5] is version 6 and serializers[7] is version 8 in the tests below.
std::vector<std::shared_ptr<KXBridgeConfigurationSerializer>> chain() {
    return {std::make_shared<KXBridgeConfigurationSerializer1>(),
            std::make_shared<KXBridgeConfigurationSerializer2>(),
            std::make_shared<KXBridgeConfigurationSerializer3>(),
            std::make_shared<KXBridgeConfigurationSerializer4>(),
            std::make_shared<KXBridgeConfigurationSerializer5>(),
            std::make_shared<KXBridgeConfigurationSerializer6>(),
            std::make_shared<KXBridgeConfigurationSerializer7>(),
            std::make_shared<KXBridgeConfigurationSerializer8>()};
}

TEST(KXBridgeConfigurationSerializerTest, ParsesTheReplyInEveryVersion) {
    const pf::Value reply = fixture();
    // Starts at zero and is incremented before use, so the first serializer is traced as version 1
    // and each "version >= n" check means the field is read from version n on.
    int version = 0;
    for (const auto& serializer : chain()) {
        ++version;
        SCOPED_TRACE(version);
        std::shared_ptr<KXParseError> error;
        auto config = serializer->parseBridgeConfig(reply, &error);
        ASSERT_TRUE(config);
        EXPECT_FALSE(error);
        EXPECT_EQ("Qora bridge", config->name());
        EXPECT_EQ("01031131", config->swversion());
        EXPECT_EQ("CVQ002", config->modelId());
        EXPECT_FALSE(config->proxyAddress());
        EXPECT_FALSE(config->proxyPort());
        EXPECT_EQ(KXNumber(true), config->dhcp());
        EXPECT_EQ(KXNumber(true), config->portalServices());
        EXPECT_EQ("2016-03-01T10:00:00", config->time());
        EXPECT_FALSE(config->identifier());
        ASSERT_TRUE(config->whitelistEntries());
        ASSERT_EQ(2u, config->whitelistEntries()->size());
        // The fixture's whitelist has two entries, keyed by user name; the second has no app name,
        // so appName() is empty for it.
        auto first = config->whitelistEntryByUsername(std::string("a1b2c3d4e5f6"));
        EXPECT_EQ("qora", first->appName());
        EXPECT_EQ("iPhone", first->deviceName());
        EXPECT_EQ(pf::Date::fromUnixTime(1448956800), first->created());
        auto second = config->whitelistEntryByUsername(std::string("f6e5d4c3b2a1"));
        EXPECT_FALSE(second->appName());
        EXPECT_EQ("my", second->deviceName());

        auto update = config->softwareUpdate();
        ASSERT_TRUE(update);
        EXPECT_EQ(KXSoftwareUpdateState::ReadyToInstall, update->updateState());
        EXPECT_FALSE(update->releaseNotesUrl());  // an empty URL is none
        EXPECT_EQ("Bridge update", update->updateText());
        // Both checkForUpdate and deviceTypes come back only from version 6 on; the earlier
        // versions drop them even though the reply is the same.
        EXPECT_EQ(version >= 6, update->checkForUpdate().has_value());
        EXPECT_EQ(version >= 6, update->deviceTypes() != nullptr);

        // Local time and time zone are read from version 2, portal state and reboot from version
        // 3, channel from version 4, and the factory-new flag and backup only from version 8.
        EXPECT_EQ(version >= 2, config->localTime().has_value());
        EXPECT_EQ(version >= 2, config->timeZone().has_value());
        EXPECT_EQ(version >= 3, config->portalState() != nullptr);
        EXPECT_EQ(version >= 3, config->reboot().has_value());
        EXPECT_EQ(version >= 4, config->channel().has_value());
        EXPECT_EQ(version >= 8, config->factoryNew().has_value());
        EXPECT_EQ(version >= 8, config->backup() != nullptr);
        // Before version 7 the id is derived from the MAC; version 7 reads the same one.
        EXPECT_EQ("0A1122FFFE1A2B3C", config->bridgeId());
    }
}

// Runs version 8 on broken replies; configuration says whether a configuration is still returned.
// A broken top level, required key, whitelist or portal state drops the whole configuration, while
// a broken backup or software update keeps it and only leaves that part out. The error code is 1
// in every case.
TEST(KXBridgeConfigurationSerializerTest, FailuresKeepOrDropTheConfiguration) {
    const pf::Value reply = fixture();
    const KXBridgeConfigurationSerializer8 v8;
    struct Case {
        const char* name;
        pf::Value reply;
        bool configuration;
        const char* message;
    };
    // Removing both swversion and name reports swversion. In the whitelist cases, "secretkey" is
    // the user name key of the bad entry, and the message shows it as id=<masked>.
    const Case cases[] = {
        {"not a dictionary", pf::Value(pf::Array{}), false,
         "Error parsing bridge configuration: JSON cannot be parsed to dictionary"},
        {"no swversion and no name", without(without(reply, "swversion"), "name"), false,
         "Error parsing bridge configuration: JSON is missing key 'swversion'"},
        {"whitelist entry not a dictionary",
         with(reply, "whitelist",
              pf::Value::makeDictionary(
                  {{"good", pf::Value::makeDictionary({{"name", "a#b"}})}, {"secretkey", 5}})),
         false, "Error parsing whitelist entry (id=<masked>): JSON cannot be parsed to dictionary"},
        {"whitelist entry without name",
         with(reply, "whitelist", pf::Value::makeDictionary({{"secretkey", pf::Dictionary{}}})),
         false, "Error parsing whitelist entry (id=<masked>): JSON is missing key 'name'"},
        {"whitelist not a dictionary", with(reply, "whitelist", pf::Value("x")), false,
         "Error parsing whitelist entries: JSON cannot be parsed to dictionary"},
        {"portal state not a dictionary", with(reply, "portalstate", pf::Value(1)), false,
         "Error parsing portal state: JSON cannot be parsed to dictionary"},
        {"backup as text", with(reply, "backup", pf::Value("idle")), true,
         "Error parsing backup: JSON cannot be parsed to dictionary"},
        {"device types as array",
         with(reply, "swupdate",
              pf::Value::makeDictionary({{"updatestate", 1}, {"devicetypes", pf::Array{}}})),
         true,
         "Error parsing software update state for device types: JSON cannot be parsed to "
         "dictionary"},
        {"software update as number", with(reply, "swupdate", pf::Value(3)), true,
         "Error parsing software update status: JSON cannot be parsed to dictionary"},
    };
    // Each case gets a fresh error slot, so a message left over from an earlier case cannot
    // satisfy ASSERT_TRUE(error).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<KXParseError> error;
        auto config = v8.parseBridgeConfig(c.reply, &error);
        EXPECT_EQ(c.configuration, config != nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(1, error->code());
        EXPECT_EQ(c.message, error->localizedDescription());
        // No user name of the whitelist reaches an error's text.
        EXPECT_EQ(std::string::npos, error->description().find("secretkey"));
        EXPECT_EQ(std::string::npos, error->description().find("a1b2c3d4e5f6"));
        EXPECT_EQ(std::string::npos, error->parseValue().value_or("").find("a1b2c3d4e5f6"));
        // c.name is a const char*, so it is wrapped in std::string to compare the text rather than
        // the pointer.
        if (config && std::string(c.name) == "backup as text") {
            EXPECT_FALSE(config->backup());
        }
    }
}

// With updatestate 7 the parse yields NoUpdate. With state 3 it yields Installing and drops the
// given url and text. With state 1 the url is kept. An unknown communication text maps to Unknown.
TEST(KXBridgeConfigurationSerializerTest, SmallParses) {
    const KXBridgeConfigurationSerializer8 v8;
    auto update = v8.parseSoftwareUpdateStatus(
        pf::Value::makeDictionary({{"updatestate", 7}, {"url", "u"}, {"text", "t"}}), nullptr);
    EXPECT_EQ(KXSoftwareUpdateState::NoUpdate, update->updateState());
    update = v8.parseSoftwareUpdateStatus(
        pf::Value::makeDictionary({{"updatestate", 3}, {"url", "u"}, {"text", "t"}}), nullptr);
    EXPECT_EQ(KXSoftwareUpdateState::Installing, update->updateState());
    EXPECT_FALSE(update->releaseNotesUrl());
    EXPECT_FALSE(update->updateText());
    update = v8.parseSoftwareUpdateStatus(
        pf::Value::makeDictionary({{"updatestate", 1}, {"url", "http://notes"}}), nullptr);
    EXPECT_EQ("http://notes", update->releaseNotesUrl());

    auto portal = v8.parsePortalState(
        pf::Value::makeDictionary({{"communication", "somewhere"}, {"signedon", false}}), nullptr);
    EXPECT_EQ(KXPortalCommunication::Unknown, portal->communication());
    EXPECT_EQ(KXNumber(false), portal->signedOn());
    auto backup =
        v8.parseBackup(pf::Value::makeDictionary({{"status", "fileready_disabled"}}), nullptr);
    EXPECT_EQ(KXBackupState::FileReadyDisabled, backup->backupState());

    // A zone name ICU does not know (or a path) is no time zone and no error.
    std::shared_ptr<KXParseError> error;
    // error is declared outside the loop, so the check after the loop covers both parses. Version
    // 2 is used because it is the first version that reads the time zone.
    for (const char* zone : {"Mars/Olympus", "../../etc/passwd"}) {
        auto config = KXBridgeConfigurationSerializer2().parseBridgeConfig(
            with(fixture(), "timezone", pf::Value(zone)), &error);
        ASSERT_TRUE(config);
        EXPECT_FALSE(config->timeZone());
    }
    EXPECT_FALSE(error);
    // Without modelid the configuration falls back to version 1's default model id instead of
    // failing.
    auto noModel = v8.parseBridgeConfig(without(fixture(), "modelid"), nullptr);
    EXPECT_EQ(KXBridgeConfigurationSerializer1::kDefaultBridgeModelId, noModel->modelId());

    // Both version readers take the whole reply, and a reply that is no dictionary gives no API
    // version.
    EXPECT_EQ("01031131", v8.parseBridgeSoftwareVersion(fixture()));
    EXPECT_EQ("1.12.0", v8.parseBridgeAPIVersion(fixture()));
    EXPECT_FALSE(v8.parseBridgeAPIVersion(pf::Value(1)));
}

// Every version builds the same notify-off and start-update bodies. Only versions 6 and later
// build a check-for-updates body, and only version 8 builds a migration body. No version can
// create or delete, and all can read and update.
TEST(KXBridgeConfigurationSerializerTest, FixedBodiesAndFlags) {
    const auto serializers = chain();
    for (std::size_t i = 0; i < serializers.size(); ++i) {
        const int version = static_cast<int>(i) + 1;
        SCOPED_TRACE(version);
        const auto& s = *serializers[i];
        EXPECT_EQ((pf::Dictionary{{"swupdate", pf::Dictionary{{"notify", false}}}}),
                  s.removeSoftwareUpdateNotifyPacket());
        EXPECT_EQ((pf::Dictionary{{"swupdate", pf::Dictionary{{"updatestate", 3}}}}),
                  s.startSoftwareUpdatePacket());
        EXPECT_EQ(version >= 6, s.checkForSoftwareUpdatesPacket().has_value());
        EXPECT_EQ(version >= 8, s.startMigrationPacket().has_value());
        EXPECT_EQ(version >= 6, s.supportsCheckForSoftwareUpdates());
        EXPECT_EQ(version >= 8, s.supportsBackup());
        EXPECT_FALSE(s.canCreate() || s.canDelete());
        EXPECT_TRUE(s.canRead() && s.canUpdate());
    }
    // Indices 5 and 7 are versions 6 and 8, the first versions that build these two bodies.
    EXPECT_EQ((pf::Dictionary{{"swupdate", pf::Dictionary{{"checkforupdate", true}}}}),
              serializers[5]->checkForSoftwareUpdatesPacket());
    EXPECT_EQ((pf::Dictionary{{"backup", pf::Dictionary{{"status", "startmigration"}}}}),
              serializers[7]->startMigrationPacket());
}

// An unset configuration gives an empty body. Once the fields are set, each version's body keys
// are compared with the expected list for versions 1 to 5.
TEST(KXBridgeConfigurationSerializerTest, UpdateBodiesAndApiChecks) {
    KXBridgeConfiguration config;
    EXPECT_EQ(pf::Dictionary{},
              KXBridgeConfigurationSerializer8().updateBridgeConfigPacket(config));
    config.setName("hall");
    // A proxy port of 0 is still set, and it still appears as "proxyport" in every body below.
    config.setProxyPort(KXNumber(0));
    config.setTime("2016-03-01T10:00:00");
    config.setLinkButton(KXNumber(true));
    config.setLocalTime("2016-03-01T11:00:00");
    config.setTimeZone(pf::TimeZone::withName("Europe/Amsterdam"));
    config.setReboot(KXNumber(true));
    config.setChannel(KXNumber(20));

    const auto serializers = chain();
    // Each expected list is in byte order, so the upper-case "UTC" key, written because a time is
    // set, sorts before the lower-case keys; written collects the keys in the dictionary's
    // iteration order, so both must agree. Version 1 writes no localtime, timezone, reboot or
    // channel; only version 5 writes zigbeechannel.
    const std::vector<std::vector<std::string>> keys = {
        {"UTC", "linkbutton", "name", "proxyport"},
        {"UTC", "linkbutton", "localtime", "name", "proxyport", "timezone"},
        {"UTC", "linkbutton", "localtime", "name", "proxyport", "reboot", "timezone"},
        {"UTC", "linkbutton", "localtime", "name", "proxyport", "reboot", "timezone"},
        {"UTC", "linkbutton", "localtime", "name", "proxyport", "reboot", "timezone",
         "zigbeechannel"},
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i + 1);
        auto body = serializers[i]->updateBridgeConfigPacket(config);
        std::vector<std::string> written;
        for (const auto& [key, value] : *body) written.push_back(key);
        EXPECT_EQ(keys[i], written);
        // A version accepts the configuration only when its body carries every field, except
        // version 4, which leaves out the channel it reads.
        EXPECT_EQ(i >= 3, serializers[i]->validateAPIWithBridgeConfiguraton(config));
    }
    // Version 2 writes the time zone as its name string.
    EXPECT_EQ(pf::Value("Europe/Amsterdam"),
              serializers[1]->updateBridgeConfigPacket(config)->at("timezone"));

    // A configuration that sets only reboot is rejected by version 1 and accepted by version 3,
    // the first version that writes reboot.
    KXBridgeConfiguration rebootOnly;
    rebootOnly.setReboot(KXNumber(true));
    EXPECT_FALSE(serializers[0]->validateAPIWithBridgeConfiguraton(rebootOnly));
    EXPECT_TRUE(serializers[2]->validateAPIWithBridgeConfiguraton(rebootOnly));

    // A software update that only asks to check for updates is rejected by version 5 and accepted
    // by version 6.
    KXBridgeConfiguration check;
    auto update = std::make_shared<KXSoftwareUpdateStatus>();
    update->setCheckForUpdate(KXNumber(true));
    check.setSoftwareUpdate(update);
    EXPECT_FALSE(serializers[4]->validateAPIWithBridgeConfiguraton(check));
    EXPECT_TRUE(serializers[5]->validateAPIWithBridgeConfiguraton(check));
}

// The username goes into the body only when it is set, so an empty entry gives an empty body.
TEST(KXBridgeConfigurationSerializerTest, CreateUserBody) {
    const KXBridgeConfigurationSerializer1 v1;
    KXWhitelistEntry entry;
    entry.setUsername("user");
    EXPECT_EQ((pf::Dictionary{{"username", "user"}}), v1.createWhitelistEntryPacket(entry));
    EXPECT_EQ(pf::Dictionary{}, v1.createWhitelistEntryPacket(KXWhitelistEntry()));

    // Worked trim: the body keeps the last 20 characters of the 25-character app name
    // ("fghij...y") and the first 19 of the 31-character device name, joined by '#', giving 40
    // characters.
    KXWhitelistEntry pairing;
    pairing.setAppName("abcdefghijklmnopqrstuvwxy");           // 25 characters
    pairing.setDeviceName("0123456789012345678901234567890");  // 31 characters
    EXPECT_EQ((pf::Dictionary{{"devicetype", "fghijklmnopqrstuvwxy#0123456789012345678"}}),
              v1.createWhitelistEntryPacket(pairing));
    // A character that would cross either limit is left out whole.
    pairing.setAppName(
        "\xC3\xA9"
        "abcdefghijklmnopqrs");                               // e-acute + 19: 21 bytes
    pairing.setDeviceName("abcdefghijklmnopqr\xE2\x82\xAC");  // 18 + euro: 21 bytes
    EXPECT_EQ((pf::Dictionary{{"devicetype", "abcdefghijklmnopqrs#abcdefghijklmnopqr"}}),
              v1.createWhitelistEntryPacket(pairing));
}

}  // namespace
