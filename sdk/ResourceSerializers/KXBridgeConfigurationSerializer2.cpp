/*
 * Extends version 1 with local time and time zone, both in the update body and in the parsed
 * reply, and lets validation accept them.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer2.h"

#include "sdk/model/KXBridgeConfiguration.h"

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer2::updateBridgeConfigPacket(
    const KXBridgeConfiguration& c) const {
    auto body = KXBridgeConfigurationSerializer1::updateBridgeConfigPacket(c);
    // Passes a base result of nothing through unchanged.
    if (!body) return body;
    if (c.localTime()) body->insert_or_assign("localtime", *c.localTime());
    if (c.timeZone()) body->insert_or_assign("timezone", c.timeZone()->name());
    return body;
}

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer2::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    return parseBridgeConfigFields(json, error, true);
}

bool KXBridgeConfigurationSerializer2::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration& c) const {
    // Local time and time zone now pass; portal state joins channel, reboot and check-for-update
    // among the refused properties.
    return !c.channel() && !c.portalState() && !c.reboot() && !checkForUpdateSet(c);
}
