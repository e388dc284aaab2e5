// What real bridges send and take, as request bodies and reply fixtures (fixtures/realbridge,
// a bridge's own replies): the link button is pressed with the bridge's lower-case key, the
// portal state's incoming flag is read from "incoming", version 4 sends a configuration it
// read without its channel, and a light whose name is not text is kept without one.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer8.h"
#include "sdk/ResourceSerializers/KXLightSerializer1.h"
#include "sdk/ResourceSerializers/SerializerFixtures.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXPortalState.h"
#include "sdk/model/StringJSON.h"

namespace {

// Loads a recorded bridge reply from realbridge/. A parse failure is a non-fatal test failure, and
// an empty value is returned.
pf::Value realReply(const std::string& name) {
    auto reply = objectFromJSONString(serializerfixtures::fixtureText("realbridge/" + name));
    EXPECT_TRUE(reply) << name;
    return reply.value_or(pf::Value());
}

// Version 4 must read the recorded configuration without error. The result is both a test case and
// the subject of the channel check below.
std::shared_ptr<KXBridgeConfiguration> readByVersion4() {
    std::shared_ptr<KXParseError> error;
    auto configuration =
        KXBridgeConfigurationSerializer4().parseBridgeConfig(realReply("config.json"), &error);
    EXPECT_FALSE(error);
    return configuration;
}

// Each case checks whether the version accepts the configuration and what update body it builds.
// No body may contain the camel-case "linkButton" key.
TEST(KXRealBridgeTest, RequestBodiesAreWhatTheBridgeTakes) {
    struct Case {
        const char* what;
        std::shared_ptr<KXBridgeConfigurationSerializer> serializer;
        std::function<std::shared_ptr<KXBridgeConfiguration>()> configuration;
        std::string body;  // empty: not checked
        bool accepted;
    };
    auto pressLinkButton = [] {
        auto c = std::make_shared<KXBridgeConfiguration>();
        c->setLinkButton(KXNumber(true));
        return c;
    };
    auto renamedWithChannel = [] {
        auto c = std::make_shared<KXBridgeConfiguration>();
        c->setName("Hall");
        c->setChannel(KXNumber(25));
        return c;
    };
    auto reboot = [] {
        auto c = std::make_shared<KXBridgeConfiguration>();
        c->setReboot(KXNumber(true));
        return c;
    };
    // The table shows: version 3 leaves the channel out and rejects the configuration, version 4
    // leaves it out but accepts it, and version 5 writes it as "zigbeechannel". A reboot is
    // rejected by version 1 and written by version 3.
    const Case cases[] = {
        {"link button, version 1", std::make_shared<KXBridgeConfigurationSerializer1>(),
         pressLinkButton, R"({"linkbutton":true})", true},
        {"link button, version 8", std::make_shared<KXBridgeConfigurationSerializer8>(),
         pressLinkButton, R"({"linkbutton":true})", true},
        {"channel, version 3", std::make_shared<KXBridgeConfigurationSerializer3>(),
         renamedWithChannel, R"({"name":"Hall"})", false},
        {"channel, version 4", std::make_shared<KXBridgeConfigurationSerializer4>(),
         renamedWithChannel, R"({"name":"Hall"})", true},
        {"channel, version 5", std::make_shared<KXBridgeConfigurationSerializer5>(),
         renamedWithChannel, R"({"name":"Hall","zigbeechannel":25})", true},
        {"configuration read by version 4", std::make_shared<KXBridgeConfigurationSerializer4>(),
         readByVersion4, "", true},
        {"reboot, version 1", std::make_shared<KXBridgeConfigurationSerializer1>(), reboot, "",
         false},
        {"reboot, version 3", std::make_shared<KXBridgeConfigurationSerializer3>(), reboot,
         R"({"reboot":true})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = c.configuration();
        ASSERT_TRUE(configuration);
        EXPECT_EQ(c.accepted, c.serializer->validateAPIWithBridgeConfiguraton(*configuration));
        auto body = c.serializer->updateBridgeConfigPacket(*configuration);
        ASSERT_TRUE(body);
        if (!c.body.empty()) {
            // Both sides are parsed JSON, so spacing and key order in the expected text do not
            // matter.
            EXPECT_EQ(objectFromJSONString(c.body), pf::Value(*body));
        }
        EXPECT_FALSE(body->count("linkButton"));
    }
    // What version 4 read it sends back, less the channel.
    auto read = readByVersion4();
    ASSERT_TRUE(read->channel());
    auto body = KXBridgeConfigurationSerializer4().updateBridgeConfigPacket(*read);
    EXPECT_FALSE(body->count("zigbeechannel"));
    EXPECT_EQ(pf::Value("Qora bridge"), body->at("name"));
}

TEST(KXRealBridgeTest, RepliesAreReadAsTheBridgeSpellsThem) {
    const pf::Value config = realReply("config.json");
    // Copies the recorded configuration, replaces only "portalstate", parses it with version 3 and
    // returns the incoming flag. It returns nullopt when parsing or the portal state fails, and
    // that case is also flagged by the check above it.
    auto portalState = [&](pf::Dictionary state) {
        pf::Dictionary reply = *config.dictionary();
        reply.insert_or_assign("portalstate", pf::Value(std::move(state)));
        std::shared_ptr<KXParseError> error;
        auto parsed =
            KXBridgeConfigurationSerializer3().parseBridgeConfig(pf::Value(reply), &error);
        EXPECT_TRUE(parsed && parsed->portalState());
        return parsed && parsed->portalState() ? parsed->portalState()->incomming() : std::nullopt;
    };
    struct Case {
        const char* what;
        pf::Dictionary state;
        std::optional<KXNumber> incoming;
    };
    // The "incomming" accessor is fed by either spelling. When both are present, the value under
    // "incoming" is the one kept.
    const Case cases[] = {
        {"\"incoming\"", {{"incoming", true}}, KXNumber(true)},
        {"the old spelling alone", {{"incomming", true}}, KXNumber(true)},
        {"both: the bridge's spelling wins",
         {{"incoming", false}, {"incomming", true}},
         KXNumber(false)},
        {"neither", {{"outgoing", true}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.incoming, portalState(c.state));
    }
    std::shared_ptr<KXParseError> error;
    // The unmodified recorded reply is read with version 8, and its incoming flag comes out true.
    auto parsed = KXBridgeConfigurationSerializer8().parseBridgeConfig(config, &error);
    ASSERT_TRUE(parsed && parsed->portalState());
    EXPECT_EQ(KXNumber(true), parsed->portalState()->incomming());

    // Lights: a name that is not text is left out; a missing one still fails the light.
    error.reset();
    // In the recorded lights, "1" has a text name, "2" and "3" have names that are not text and
    // are kept without one, and only "4" fails.
    auto lights = KXLightSerializer1().parseLightList(realReply("lights.json"), &error);
    ASSERT_TRUE(lights);
    std::map<std::string, std::shared_ptr<KXLight>> byId;
    // The lights are indexed by id so the checks do not depend on list order.
    for (const auto& light : *lights) byId[*light->identifier()] = light;
    ASSERT_EQ(3u, byId.size());
    EXPECT_EQ("Hallway", byId.at("1")->name());
    for (const char* id : {"2", "3"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(byId.at(id)->name());
        EXPECT_EQ("CVW010", byId.at(id)->modelNumber());
        ASSERT_TRUE(byId.at(id)->lightState());
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(std::vector<std::string>{"4"}, error->getResourceIDsOfSubErrors());
}

}  // namespace
