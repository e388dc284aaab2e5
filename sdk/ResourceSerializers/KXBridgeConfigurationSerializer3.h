/*
 * Declares the version 3 serializer over version 2, together with its portal-state parser, which
 * is public and non-virtual, unlike the overrides.
 */
#pragma once

// Configuration serializer with the portal state and the reboot flag.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer2.h"

class KXPortalState;

class KXBridgeConfigurationSerializer3 : public KXBridgeConfigurationSerializer2 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer3"; }

    std::optional<pf::Dictionary> updateBridgeConfigPacket(
        const KXBridgeConfiguration& configuration) const override;
    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
    // Returns null and stores an error when the value is not a dictionary; other keys are ignored.
    std::shared_ptr<KXPortalState> parsePortalState(const pf::Value& json,
                                                    KXParseErrorSlot error) const;
};
