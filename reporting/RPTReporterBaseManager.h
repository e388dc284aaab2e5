#pragma once

// Base of the reporting SDK's modules: the app identifier, the App Store flag, the service's
// base URL, the look of the screens, keychain values of the SDK's service and the service's
// date parser. Modules are created by the entry object and used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/DateFormatter.h"
#include "platform/Error.h"

class RPTReporterBaseManager {
public:
    RPTReporterBaseManager();
    RPTReporterBaseManager(std::string appIdentifier, bool isAppStoreEnvironment);
    RPTReporterBaseManager(const RPTReporterBaseManager&) = delete;
    RPTReporterBaseManager& operator=(const RPTReporterBaseManager&) = delete;
    virtual ~RPTReporterBaseManager() = default;

    // Each module starts its own work; the base does nothing.
    virtual void startManager() {}

    const std::string& appIdentifier() const { return appIdentifier_; }
    void setAppIdentifier(std::string appIdentifier) { appIdentifier_ = std::move(appIdentifier); }
    bool isAppStoreEnvironment() const { return isAppStoreEnvironment_; }
    const std::string& serverURL() const { return serverURL_; }
    virtual void setServerURL(std::string serverURL) { serverURL_ = std::move(serverURL); }
    std::int64_t barStyle() const { return barStyle_; }
    void setBarStyle(std::int64_t style) { barStyle_ = style; }
    std::int64_t modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(std::int64_t style) { modalPresentationStyle_ = style; }

    // Debug line "ERROR: " with the error's description.
    void reportError(const pf::ErrorPtr& error) const;
    std::string encodedAppIdentifier() const;
    bool isPreiOS7Environment() const;
    // The phone's model identifier (hw.machine); "" when it cannot be read.
    std::string getDevicePlatform() const;
    // The main executable's UUID (its GNU build-id's first 16 bytes) as 32 lower-case
    // hexadecimal digits; "" without one.
    static std::string executableUUID();

    // Keychain values of the SDK's service, the key being the item's account.
    bool addStringValueToKeychain(const std::optional<std::string>& value,
                                  const std::optional<std::string>& key) const;
    bool addStringValueToKeychainForThisDeviceOnly(const std::optional<std::string>& value,
                                                   const std::optional<std::string>& key) const;
    std::optional<std::string> stringValueFromKeychainForKey(
        const std::optional<std::string>& key) const;
    bool removeKeyFromKeychain(const std::optional<std::string>& key) const;

    // A date of the service ("yyyy-MM-dd'T'HH:mm:ss'Z'" in GMT), or nothing (debug line).
    std::optional<pf::Date> parseRFC3339Date(std::string_view text) const;

private:
    std::unique_ptr<pf::DateFormatter> rfc3339Formatter_;
    bool isAppStoreEnvironment_ = false;
    std::string serverURL_;
    std::int64_t barStyle_ = 0;
    std::int64_t modalPresentationStyle_ = 2;  // form sheet
    std::string appIdentifier_;
};
