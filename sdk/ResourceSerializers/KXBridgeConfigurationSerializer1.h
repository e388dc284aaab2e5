#pragma once

// Bridge configuration bodies and parsing for the first bridge versions: settings update,
// create-user, software update, whitelist and configuration reply. Stateless; created by
// the version manager, usable from any thread.

#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXBridgeConfigurationSerializer1 : public KXSerializer,
                                         public KXBridgeConfigurationSerializer {
public:
    std::string className() const override { return "KXBridgeConfigurationSerializer1"; }

    std::optional<pf::Dictionary> checkForSoftwareUpdatesPacket() const override;
    std::optional<pf::Dictionary> removeSoftwareUpdateNotifyPacket() const override;
    std::optional<pf::Dictionary> startSoftwareUpdatePacket() const override;
    std::optional<pf::Dictionary> startMigrationPacket() const override;
    std::optional<pf::Dictionary> updateBridgeConfigPacket(
        const KXBridgeConfiguration& configuration) const override;
    // {"username", "devicetype": app (last 20 bytes) "#" device (first 19 bytes)}.
    std::optional<pf::Dictionary> createWhitelistEntryPacket(
        const KXWhitelistEntry& entry) const override;
    std::shared_ptr<KXSoftwareUpdateStatus> parseSoftwareUpdateStatus(
        const pf::Value& json, KXParseErrorSlot error) const override;
    // The whole whitelist or nothing: the first entry that fails fails the list.
    std::optional<std::vector<std::shared_ptr<KXWhitelistEntry>>> parseWhiteListEntryList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    std::shared_ptr<KXWhitelistEntry> parseWhiteListEntry(const pf::Value& json,
                                                          const std::string& username,
                                                          KXParseErrorSlot error) const override;
    // May return a configuration and write the slot (a failed software-update status or
    // backup leaves that one property absent).
    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfig(const pf::Value& json,
                                                             KXParseErrorSlot error) const override;
    std::optional<std::string> parseBridgeSoftwareVersion(const pf::Value& json) const override;
    std::optional<std::string> parseBridgeAPIVersion(const pf::Value& json) const override;
    // False when the configuration holds a property this version cannot send.
    bool validateAPIWithBridgeConfiguraton(
        const KXBridgeConfiguration& configuration) const override;
    bool canCreate() const override { return false; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return true; }
    bool canDelete() const override { return false; }
    bool supportsCheckForSoftwareUpdates() const override { return false; }
    bool supportsBackup() const override { return false; }

    // The model identifier of a reply without "modelid".
    static constexpr const char* kDefaultBridgeModelId = "CVQ001";

protected:
    std::shared_ptr<KXBridgeConfiguration> parseBridgeConfigFields(const pf::Value& json,
                                                                   KXParseErrorSlot error,
                                                                   bool withLocalTime) const;
    // True when the software-update status asks for a check (no version before 6 sends it).
    static bool checkForUpdateSet(const KXBridgeConfiguration& configuration);
};
