/*
 * Adds the reboot flag to the update body, and the portal state and reboot flag to the parsed
 * reply, on top of version 2. parsePortalState turns the portalstate object into a KXPortalState.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer3.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXBridgeConfiguration.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer3::updateBridgeConfigPacket(
    const KXBridgeConfiguration& c) const {
    auto body = KXBridgeConfigurationSerializer2::updateBridgeConfigPacket(c);
    if (body && c.reboot()) body->insert_or_assign("reboot", c.reboot()->value());
    return body;
}

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer3::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXBridgeConfigurationSerializer2::parseBridgeConfig(json, error);
    if (!config) return nullptr;
    // The dictionary is present here: the version 2 parse returns a configuration only when the
    // reply is a dictionary.
    const pf::Dictionary& fields = *json.dictionary();
    if (const pf::Value* portal = member(fields, "portalstate")) {
        auto state = parsePortalState(*portal, error);
        // A bad portal state fails the whole configuration, whereas a bad software-update status
        // only leaves that property out.
        if (!state) return nullptr;
        config->setPortalState(std::move(state));
    }
    config->setReboot(numberMember(fields, "reboot"));
    return config;
}

bool KXBridgeConfigurationSerializer3::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration& c) const {
    // Reboot and portal state are no longer refused; channel and check-for-update still are.
    return !c.channel() && !checkForUpdateSet(c);
}

std::shared_ptr<KXPortalState> KXBridgeConfigurationSerializer3::parsePortalState(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error, parseError("Error parsing portal state: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto state = std::make_shared<KXPortalState>();
    // Any other communication text, or none, leaves the communication as the new state has it.
    if (auto communication = stringMember(*fields, "communication")) {
        if (*communication == "connected") {
            state->setCommunication(KXPortalCommunication::Connected);
        } else if (*communication == "disconnected") {
            state->setCommunication(KXPortalCommunication::Disconnected);
        } else if (*communication == "connecting") {
            state->setCommunication(KXPortalCommunication::Connecting);
        }
    }
    // Bridges send "incoming"; the misspelt key is read when it is all there is.
    auto incoming = numberMember(*fields, "incoming");
    state->setIncomming(incoming ? incoming : numberMember(*fields, "incomming"));
    state->setOutgoing(numberMember(*fields, "outgoing"));
    state->setSignedOn(numberMember(*fields, "signedon"));
    return state;
}
