/*
 * Declares the version 2 serializer, which overrides only the update body, the reply parser and
 * validation; everything else comes from version 1.
 */
#pragma once

// Configuration serializer of API 1.2.1 on: local time and time zone.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer1.h"

class KXBridgeConfigurationSerializer2 : public KXBridgeConfigurationSerializer1 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer2"; }

    std::optional<pf::Dictionary> updateBridgeConfigPacket(
        const KXBridgeConfiguration& configuration) const override;
    // Reads local time and time zone through parseBridgeConfigFields.
    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
};
