/*
 * Declares the version 5 serializer; it changes only the update body and validation, so parsing is
 * version 4's.
 */
#pragma once

// Configuration serializer that writes the ZigBee channel.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer4.h"

class KXBridgeConfigurationSerializer5 : public KXBridgeConfigurationSerializer4 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer5"; }

    std::optional<pf::Dictionary> updateBridgeConfigPacket(
        const KXBridgeConfiguration& configuration) const override;
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
};
