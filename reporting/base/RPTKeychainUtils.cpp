/*
 * Builds and runs HTTP requests for paths below a base URL, and stores short strings as keychain
 * items keyed by service and account through the platform's default keychain. Each keychain
 * operation checks its optional arguments first and reports a missing one as
 * kRPTKeychainErrorBadArguments without reaching the keychain. Otherwise it resets the caller's
 * error slot before the keychain call, so a stale error never survives a success. storeUsername
 * reads through getPasswordForUsername first, deletes an item whose data cannot be read, and then
 * adds a new item or updates the old one. Keychain status codes are passed on as error codes in
 * the utilities' domain.
 */
#include "reporting/base/RPTKeychainUtils.h"

#include "platform/Keychain.h"

namespace {

// A null slot is accepted: callers may pass nullptr, and the return value alone then signals
// failure.
void setError(pf::ErrorPtr* slot, std::int64_t code) {
    if (slot) *slot = std::make_shared<pf::Error>(std::string(kRPTKeychainUtilsErrorDomain), code);
}

void clear(pf::ErrorPtr* slot) {
    if (slot) slot->reset();
}

}  // namespace

std::optional<std::string> RPTKeychainUtils::getPasswordForUsername(
    const std::optional<std::string>& username, const std::optional<std::string>& serviceName,
    pf::ErrorPtr* error) {
    if (!username || !serviceName) {
        setError(error, kRPTKeychainErrorBadArguments);
        return std::nullopt;
    }
    // Cleared before the lookup, so a missing item ends with no value and a null slot rather than
    // an error.
    clear(error);
    auto keychain = pf::Keychain::defaultKeychain();
    pf::Keychain::Status status = pf::Keychain::kSuccess;
    // The first query only checks that the item exists; kItemNotFound here is not an error.
    auto item = keychain->findItem(*serviceName, *username, &status);
    if (!item) {
        if (status != pf::Keychain::kItemNotFound) setError(error, status);
        return std::nullopt;
    }
    // The second query asks for the data.
    auto data = keychain->password(*serviceName, *username, &status);
    if (data) return std::string(data->begin(), data->end());
    // The item exists but its data could not be read. A success or not-found status on this second
    // query both become kRPTKeychainErrorNoPassword, the code storeUsername treats as replaceable.
    if (status == pf::Keychain::kSuccess || status == pf::Keychain::kItemNotFound) {
        setError(error, kRPTKeychainErrorNoPassword);
    } else {
        setError(error, status);
    }
    return std::nullopt;
}

bool RPTKeychainUtils::storeUsername(const std::optional<std::string>& username,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& serviceName,
                                     bool updateExisting, pf::ErrorPtr* error) {
    // Uses kRPTAccessibleWhenUnlocked as the default class, which the tests read back from a
    // stored item.
    return storeUsername(username, password, serviceName, updateExisting,
                         kRPTAccessibleWhenUnlocked, error);
}

bool RPTKeychainUtils::storeUsername(const std::optional<std::string>& username,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& serviceName,
                                     bool updateExisting, std::string_view accessibility,
                                     pf::ErrorPtr* error) {
    if (!username || !password || !serviceName) {
        setError(error, kRPTKeychainErrorBadArguments);
        return false;
    }
    pf::ErrorPtr readError;
    // Reads into a local slot so the caller's slot is set only when the store itself fails.
    auto existing = getPasswordForUsername(username, serviceName, &readError);
    if (readError) {
        // Any read failure other than unreadable data aborts the store and is handed to the caller
        // as it is.
        if (readError->code() != kRPTKeychainErrorNoPassword) {
            if (error) *error = readError;
            return false;
        }
        pf::ErrorPtr deleteError;
        // Either a false result or a set error counts as a failed delete; the caller then gets
        // deleteError, which may be null.
        if (!deleteItemForUsername(username, serviceName, &deleteError) || deleteError) {
            if (error) *error = deleteError;
            return false;
        }
        // After the unreadable item is deleted, the add branch below writes a fresh one even when
        // updateExisting is false.
        existing.reset();
    }
    clear(error);
    auto keychain = pf::Keychain::defaultKeychain();
    const pf::Data bytes(password->begin(), password->end());
    pf::Keychain::Status status = pf::Keychain::kSuccess;
    if (existing) {
        // Nothing is written for an equal value or when updating is off, so the accessibility is
        // not changed either. Example: with "one" stored, storing "two" without updateExisting
        // returns true and "one" stays.
        if (*existing == *password || !updateExisting) return true;
        // The service is passed again as the label, matching what addItem stores for a new item.
        status = keychain->updateItem(*serviceName, *username, bytes, *serviceName,
                                      std::string(accessibility));
    } else {
        pf::Keychain::Item item;
        item.service = *serviceName;
        item.account = *username;
        item.label = *serviceName;
        item.accessibility = std::string(accessibility);
        item.data = bytes;
        status = keychain->addItem(item);
    }
    // A failed write is a failure also without an error slot: callers would otherwise take a
    // value that is not stored for one that is.
    if (status != pf::Keychain::kSuccess) {
        setError(error, status);
        return false;
    }
    return true;
}

bool RPTKeychainUtils::deleteItemForUsername(const std::optional<std::string>& username,
                                             const std::optional<std::string>& serviceName,
                                             pf::ErrorPtr* error) {
    if (!username || !serviceName) {
        setError(error, kRPTKeychainErrorBadArguments);
        return false;
    }
    clear(error);
    // Deleting an absent item is reported with the keychain's status (kItemNotFound in the tests).
    const auto status = pf::Keychain::defaultKeychain()->deleteItem(*serviceName, *username);
    if (status != pf::Keychain::kSuccess) {
        setError(error, status);
        return false;
    }
    return true;
}

bool RPTKeychainUtils::purgeItemsForServiceName(const std::optional<std::string>& serviceName,
                                                pf::ErrorPtr* error) {
    if (!serviceName) {
        setError(error, kRPTKeychainErrorBadArguments);
        return false;
    }
    clear(error);
    // Per the tests, a service with no items yields kItemNotFound and therefore false.
    const auto status = pf::Keychain::defaultKeychain()->deleteItems(*serviceName);
    if (status != pf::Keychain::kSuccess) {
        setError(error, status);
        return false;
    }
    return true;
}
