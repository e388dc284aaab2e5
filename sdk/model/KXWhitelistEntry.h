#pragma once

// One entry of the bridge's whitelist: a user name with the application and device that
// created it. Built by the configuration serializers and by push-link pairing. Held by
// shared_ptr; changed on one thread at a time.

#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "sdk/model/KXBridgeResource.h"

class KXWhitelistEntry : public KXBridgeResource {
public:
    KXWhitelistEntry() = default;
    // Decodes "username", "appName", "deviceName", "lastUsed" and "created".
    explicit KXWhitelistEntry(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXWhitelistEntry"; }

    // The whitelist key (the user name). A secret: never logged.
    const std::optional<std::string>& username() const { return username_; }
    void setUsername(std::optional<std::string> username) { username_ = std::move(username); }
    const std::optional<std::string>& appName() const { return appName_; }
    void setAppName(std::optional<std::string> appName) { appName_ = std::move(appName); }
    const std::optional<std::string>& deviceName() const { return deviceName_; }
    void setDeviceName(std::optional<std::string> deviceName) {
        deviceName_ = std::move(deviceName);
    }
    const std::optional<pf::Date>& lastUsed() const { return lastUsed_; }
    void setLastUsed(std::optional<pf::Date> lastUsed) { lastUsed_ = lastUsed; }
    const std::optional<pf::Date>& created() const { return created_; }
    void setCreated(std::optional<pf::Date> created) { created_ = created; }

    // Class, then user name, application and device name; the dates take no part.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    static void registerClass();

private:
    std::optional<std::string> username_;
    std::optional<std::string> appName_;
    std::optional<std::string> deviceName_;
    std::optional<pf::Date> lastUsed_;
    std::optional<pf::Date> created_;
};
