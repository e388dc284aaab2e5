/*
 * Declares the per-version contract that turns bridge configuration changes into request bodies
 * and parses configuration replies into model objects. Packet methods return a dictionary body, or
 * nothing when the version has no such request. Parse methods return null or nothing on failure
 * and leave the reason in the error slot. The validate and can/supports queries report what the
 * chosen version can write or do.
 */
#pragma once

// The protocol of the bridge configuration serializers
// (KXBridgeConfigurationSerializer1 to 8).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXBridgeConfiguration;
class KXWhitelistEntry;
class KXSoftwareUpdateStatus;

class KXBridgeConfigurationSerializer {
public:
    virtual ~KXBridgeConfigurationSerializer() = default;
    // Nothing (nullopt) means the version has no body for this request, as version 1 shows for the
    // check and migration packets.
    virtual std::optional<pf::Dictionary> checkForSoftwareUpdatesPacket() const = 0;
    virtual std::optional<pf::Dictionary> removeSoftwareUpdateNotifyPacket() const = 0;
    virtual std::optional<pf::Dictionary> startSoftwareUpdatePacket() const = 0;
    virtual std::optional<pf::Dictionary> startMigrationPacket() const = 0;
    virtual std::optional<pf::Dictionary> updateBridgeConfigPacket(
        const KXBridgeConfiguration& configuration) const = 0;
    virtual std::optional<pf::Dictionary> createWhitelistEntryPacket(
        const KXWhitelistEntry& entry) const = 0;
    virtual std::shared_ptr<KXSoftwareUpdateStatus> parseSoftwareUpdateStatus(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXWhitelistEntry>>> parseWhiteListEntryList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXWhitelistEntry> parseWhiteListEntry(const pf::Value& json,
                                                                  const std::string& username,
                                                                  KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::optional<std::string> parseBridgeSoftwareVersion(const pf::Value& json) const = 0;
    virtual std::optional<std::string> parseBridgeAPIVersion(const pf::Value& json) const = 0;
    // Checks the configuration against what this version's update body can carry; version 1's
    // update body simply leaves such properties out, so false is the only sign they would be lost.
    virtual bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
    virtual bool supportsCheckForSoftwareUpdates() const = 0;
    virtual bool supportsBackup() const = 0;
};
