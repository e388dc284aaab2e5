#pragma once

// The model of one bridge's own settings and status: identity and versions, network and
// proxy, clock, whitelist, software update, portal link and backup, and the whitelist user
// name with which the SDK talks to the bridge. Held by shared_ptr (the resource cache keeps
// one); changed in place by its holder on one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Date.h"
#include "platform/TimeZone.h"
#include "sdk/model/KXBackup.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXPortalState.h"
#include "sdk/model/KXSoftwareUpdateStatus.h"
#include "sdk/model/KXWhitelistEntry.h"

class KXBridgeConfiguration : public KXBridgeResource {
public:
    using WhitelistEntries = std::vector<std::shared_ptr<const KXWhitelistEntry>>;

    KXBridgeConfiguration() = default;
    // Decodes the configuration's keys (not the base's: the identifier stays absent).
    explicit KXBridgeConfiguration(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXBridgeConfiguration"; }

    // Returns the stored id, or one derived from the MAC address (its first three bytes,
    // "FFFE", its last three, upper-cased); nothing without either or with a MAC shorter
    // than six bytes.
    std::optional<std::string> bridgeId() const;
    // Stores the id upper-cased.
    void setBridgeId(std::optional<std::string> bridgeId);

    const std::optional<std::string>& ipaddress() const { return ipaddress_; }
    void setIpaddress(std::optional<std::string> v) { ipaddress_ = std::move(v); }
    const std::optional<std::string>& mac() const { return mac_; }
    void setMac(std::optional<std::string> v) { mac_ = std::move(v); }
    const std::optional<std::string>& modelId() const { return modelId_; }
    void setModelId(std::optional<std::string> v) { modelId_ = std::move(v); }
    // The whitelist user name the SDK talks with. A secret: never logged.
    const std::optional<std::string>& username() const { return username_; }
    void setUsername(std::optional<std::string> v) { username_ = std::move(v); }
    const std::optional<WhitelistEntries>& whitelistEntries() const { return whitelistEntries_; }
    void setWhitelistEntries(std::optional<WhitelistEntries> v) {
        whitelistEntries_ = std::move(v);
    }
    const std::optional<std::string>& applicationName() const { return applicationName_; }
    void setApplicationName(std::optional<std::string> v) { applicationName_ = std::move(v); }
    const std::optional<std::string>& apiversion() const { return apiversion_; }
    void setApiversion(std::optional<std::string> v) { apiversion_ = std::move(v); }
    const std::optional<std::string>& swversion() const { return swversion_; }
    void setSwversion(std::optional<std::string> v) { swversion_ = std::move(v); }
    const std::optional<std::string>& proxyAddress() const { return proxyAddress_; }
    void setProxyAddress(std::optional<std::string> v) { proxyAddress_ = std::move(v); }
    const std::optional<KXNumber>& proxyPort() const { return proxyPort_; }
    void setProxyPort(std::optional<KXNumber> v) { proxyPort_ = v; }
    const std::shared_ptr<const KXSoftwareUpdateStatus>& softwareUpdate() const {
        return softwareUpdate_;
    }
    void setSoftwareUpdate(std::shared_ptr<const KXSoftwareUpdateStatus> v) {
        softwareUpdate_ = std::move(v);
    }
    const std::optional<std::string>& netmask() const { return netmask_; }
    void setNetmask(std::optional<std::string> v) { netmask_ = std::move(v); }
    const std::optional<std::string>& gateway() const { return gateway_; }
    void setGateway(std::optional<std::string> v) { gateway_ = std::move(v); }
    const std::optional<KXNumber>& dhcp() const { return dhcp_; }
    void setDhcp(std::optional<KXNumber> v) { dhcp_ = v; }
    const std::optional<KXNumber>& portalServices() const { return portalServices_; }
    void setPortalServices(std::optional<KXNumber> v) { portalServices_ = v; }
    // The bridge's UTC and local clocks as the bridge writes them.
    const std::optional<std::string>& time() const { return time_; }
    void setTime(std::optional<std::string> v) { time_ = std::move(v); }
    const std::optional<std::string>& localTime() const { return localTime_; }
    void setLocalTime(std::optional<std::string> v) { localTime_ = std::move(v); }
    const std::optional<pf::TimeZone>& timeZone() const { return timeZone_; }
    void setTimeZone(std::optional<pf::TimeZone> v) { timeZone_ = std::move(v); }
    const std::optional<KXNumber>& channel() const { return channel_; }
    void setChannel(std::optional<KXNumber> v) { channel_ = v; }
    const std::shared_ptr<const KXPortalState>& portalState() const { return portalState_; }
    void setPortalState(std::shared_ptr<const KXPortalState> v) { portalState_ = std::move(v); }
    const std::optional<KXNumber>& reboot() const { return reboot_; }
    void setReboot(std::optional<KXNumber> v) { reboot_ = v; }
    const std::optional<KXNumber>& factoryNew() const { return factoryNew_; }
    void setFactoryNew(std::optional<KXNumber> v) { factoryNew_ = v; }
    const std::optional<std::string>& replacesBridgeId() const { return replacesBridgeId_; }
    void setReplacesBridgeId(std::optional<std::string> v) { replacesBridgeId_ = std::move(v); }
    const std::shared_ptr<const KXBackup>& backup() const { return backup_; }
    void setBackup(std::shared_ptr<const KXBackup> v) { backup_ = std::move(v); }
    const std::optional<KXNumber>& linkButton() const { return linkButton_; }
    void setLinkButton(std::optional<KXNumber> v) { linkButton_ = v; }

    // True when a proxy address other than "none" or "" and a port other than 0 are set.
    bool proxy() const;
    // The date of the bridge's UTC (local) clock text; nothing when absent or unreadable.
    std::optional<pf::Date> getBridgeTimeAsNSDate() const;
    std::optional<pf::Date> getBridgeLocalTimeAsNSDate() const;
    // Returns the first whitelist entry with that user name.
    std::shared_ptr<const KXWhitelistEntry> whitelistEntryByUsername(
        const std::optional<std::string>& username) const;

    // Class test, then the fields in order; identifier and linkButton take no part.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // Returns a shallow copy; identifier, applicationName and linkButton are not copied.
    std::shared_ptr<KXBridgeConfiguration> copy() const;
    // Text of the fields for logs; the user name is masked and the whitelist left out.
    std::string description() const;

    static void registerClass();

private:
    std::optional<std::string> bridgeId_;
    std::optional<std::string> ipaddress_;
    std::optional<std::string> mac_;
    std::optional<std::string> modelId_;
    std::optional<std::string> username_;
    std::optional<WhitelistEntries> whitelistEntries_;
    std::optional<std::string> applicationName_;
    std::optional<std::string> apiversion_;
    std::optional<std::string> swversion_;
    std::optional<std::string> proxyAddress_;
    std::optional<KXNumber> proxyPort_;
    std::shared_ptr<const KXSoftwareUpdateStatus> softwareUpdate_;
    std::optional<std::string> netmask_;
    std::optional<std::string> gateway_;
    std::optional<KXNumber> dhcp_;
    std::optional<KXNumber> portalServices_;
    std::optional<std::string> time_;
    std::optional<std::string> localTime_;
    std::optional<pf::TimeZone> timeZone_;
    std::optional<KXNumber> channel_;
    std::shared_ptr<const KXPortalState> portalState_;
    std::optional<KXNumber> reboot_;
    std::optional<KXNumber> factoryNew_;
    std::optional<std::string> replacesBridgeId_;
    std::shared_ptr<const KXBackup> backup_;
    std::optional<KXNumber> linkButton_;
};
