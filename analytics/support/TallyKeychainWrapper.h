#pragma once

// A generic-password store of the analytics SDK on pf::Keychain: one service
// (the bundle identifier followed by the wrapper's identifier), items keyed by
// account. Shared; any thread (the keychain locks its store).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Keychain.h"
#include "platform/Value.h"

class TallyKeychainWrapper {
    struct Passkey {};

public:
    // A wrapper for the identifier; null for an empty identifier.
    static std::shared_ptr<TallyKeychainWrapper> keychainWrapperWithIdentifier(
        std::string_view identifier);
    TallyKeychainWrapper(Passkey, std::string identifier);
    TallyKeychainWrapper(const TallyKeychainWrapper&) = delete;
    TallyKeychainWrapper& operator=(const TallyKeychainWrapper&) = delete;

    // The keychain service: the main bundle's identifier, then the given identifier.
    const std::string& identifier() const { return identifier_; }

    std::optional<pf::Data> dataForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Stores the data, replacing an existing item's; false for an empty key or on failure.
    bool setData(const std::optional<pf::Data>& data, std::string_view key);
    bool updateValueData(const pf::Data& data, std::string_view key);
    bool setString(const std::optional<std::string>& string, std::string_view key);
    // Stores the value as a keyed archive.
    bool setObject(const std::optional<pf::Value>& object, std::string_view key);
    std::optional<pf::Value> objectForKey(std::string_view key) const;
    bool removeObjectForKey(std::string_view key);

private:
    std::string identifier_;
};
