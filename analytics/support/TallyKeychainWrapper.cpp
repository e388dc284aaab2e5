/*
 * Maps each wrapper's get, set and remove calls onto generic-password items of the default
 * keychain, with the wrapper's service string as service and the caller's key as account. Strings
 * are stored as their raw bytes and values as keyed archives, both through setData, which adds an
 * item and falls back to updating it when one already exists.
 */
#include "analytics/support/TallyKeychainWrapper.h"

#include "platform/Bundle.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace {

// Only while the device is unlocked, as the platform's class of that name.
constexpr const char* kAccessibleWhenUnlocked = "WhenUnlocked";

pf::Data bytesOf(std::string_view text) { return pf::Data(text.begin(), text.end()); }

}  // namespace

std::shared_ptr<TallyKeychainWrapper> TallyKeychainWrapper::keychainWrapperWithIdentifier(
    std::string_view identifier) {
    // An empty identifier yields null rather than a wrapper whose service is only the bundle
    // identifier.
    if (identifier.empty()) return nullptr;
    // Without a bundle identifier the service is just the identifier; with bundle identifier B and
    // identifier X it is "BX", with no separator.
    std::string service = pf::Bundle::mainBundle()->bundleIdentifier().value_or("");
    service += identifier;
    return std::make_shared<TallyKeychainWrapper>(Passkey{}, std::move(service));
}

TallyKeychainWrapper::TallyKeychainWrapper(Passkey, std::string identifier)
    : identifier_(std::move(identifier)) {}

std::optional<pf::Data> TallyKeychainWrapper::dataForKey(std::string_view key) const {
    if (key.empty()) return std::nullopt;
    return pf::Keychain::defaultKeychain()->password(identifier_, key);
}

std::optional<std::string> TallyKeychainWrapper::stringForKey(std::string_view key) const {
    auto data = dataForKey(key);
    if (!data) return std::nullopt;
    // The bytes are copied into the string as they are, with no encoding check.
    return std::string(data->begin(), data->end());
}

bool TallyKeychainWrapper::setData(const std::optional<pf::Data>& data, std::string_view key) {
    if (!data || key.empty()) return false;
    pf::Keychain::Item item;
    item.service = identifier_;
    item.account = std::string(key);
    // The generic attribute carries the key's bytes as well as the account.
    item.generic = bytesOf(key);
    item.data = *data;
    item.accessibility = kAccessibleWhenUnlocked;
    const auto status = pf::Keychain::defaultKeychain()->addItem(item);
    // An item for this service and account already exists, so only its data is replaced through
    // updateItem.
    if (status == pf::Keychain::kDuplicateItem) return updateValueData(*data, key);
    return status == pf::Keychain::kSuccess;
}

bool TallyKeychainWrapper::updateValueData(const pf::Data& data, std::string_view key) {
    return pf::Keychain::defaultKeychain()->updateItem(identifier_, key, data) ==
           pf::Keychain::kSuccess;
}

bool TallyKeychainWrapper::setString(const std::optional<std::string>& string,
                                     std::string_view key) {
    if (!string) return false;
    // The empty-key check happens in setData.
    return setData(bytesOf(*string), key);
}

bool TallyKeychainWrapper::setObject(const std::optional<pf::Value>& object, std::string_view key) {
    if (!object || key.empty()) return false;
    auto archive = pf::KeyedArchiver::archivedDataWithRootValue(*object);
    // A value the archiver cannot encode gives false without touching the keychain.
    return archive && setData(*archive, key);
}

std::optional<pf::Value> TallyKeychainWrapper::objectForKey(std::string_view key) const {
    auto data = dataForKey(key);
    if (!data) return std::nullopt;
    return pf::KeyedUnarchiver::unarchivedValue(*data);
}

bool TallyKeychainWrapper::removeObjectForKey(std::string_view key) {
    if (key.empty()) return false;
    return pf::Keychain::defaultKeychain()->deleteItem(identifier_, key) == pf::Keychain::kSuccess;
}
