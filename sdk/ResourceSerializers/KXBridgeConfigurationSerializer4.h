#pragma once

// Configuration serializer that reads the ZigBee channel; its update body leaves the channel out.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer3.h"

class KXBridgeConfigurationSerializer4 : public KXBridgeConfigurationSerializer3 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer4"; }

    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
};
