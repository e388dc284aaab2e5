#pragma once

// Configuration serializer of API 1.10 on: factory-new flag, replaced bridge id, backup
// status and the migration request.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer7.h"

class KXBackup;

class KXBridgeConfigurationSerializer8 : public KXBridgeConfigurationSerializer7 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer8"; }

    std::optional<pf::Dictionary> startMigrationPacket() const override;
    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
    bool supportsBackup() const override { return true; }
    std::shared_ptr<KXBackup> parseBackup(const pf::Value& json, KXParseErrorSlot error) const;
};
