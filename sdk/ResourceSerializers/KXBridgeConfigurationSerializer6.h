/*
 * Declares the version 6 serializer, the first in this chain to report check-for-updates support,
 * matching its non-empty checkForSoftwareUpdatesPacket.
 */
#pragma once

// Configuration serializer with the check-for-update request and the device types of the
// software-update status.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer5.h"

class KXBridgeConfigurationSerializer6 : public KXBridgeConfigurationSerializer5 {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer6"; }

    std::optional<pf::Dictionary> checkForSoftwareUpdatesPacket() const override;
    std::shared_ptr<KXSoftwareUpdateStatus> parseSoftwareUpdateStatus(
        const pf::Value& json, KXParseErrorSlot error) const override;
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
    // Version 7 inherits this.
    bool supportsCheckForSoftwareUpdates() const override { return true; }
};
