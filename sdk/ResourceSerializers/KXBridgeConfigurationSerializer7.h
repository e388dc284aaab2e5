/*
 * Declares the version 7 serializer, which overrides only the reply parser to add the bridge id.
 */
#pragma once

// Configuration serializer that reads the bridge id.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer6.h"

class KXBridgeConfigurationSerializer7 : public KXBridgeConfigurationSerializer6 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer7"; }

    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
};
