/*
 * Version 5 writes the ZigBee channel that version 4 only reads, and keeps version 4's validation.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer5.h"

#include "sdk/model/KXBridgeConfiguration.h"

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer5::updateBridgeConfigPacket(
    const KXBridgeConfiguration& c) const {
    auto body = KXBridgeConfigurationSerializer4::updateBridgeConfigPacket(c);
    // zigbeechannel is added after all keys of versions 1 to 3.
    if (body && c.channel()) body->insert_or_assign("zigbeechannel", c.channel()->value());
    return body;
}

bool KXBridgeConfigurationSerializer5::validateAPIWithBridgeConfiguraton(
    const KXBridgeConfiguration& c) const {
    return !checkForUpdateSet(c);
}
