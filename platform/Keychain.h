#pragma once

// Generic-password items (service, account -> secret bytes) in place of the
// platform's keychain, kept in one encrypted file store in the container.
// Every call reads the store afresh under a lock file, so other processes'
// changes are seen at once. Shared; every member may be called from any thread.
// Results are the platform's keychain status codes (0 = success).
//
// Example:
//   auto keychain = pf::Keychain::defaultKeychain();
//   keychain->setPassword("com.example.ReporterSDK", "appAnonID", bytes);
//   auto secret = keychain->password("com.example.ReporterSDK", "appAnonID");

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Date.h"
#include "platform/Value.h"

namespace pf {

class Keychain {
    struct Passkey {};

public:
    using Status = std::int32_t;
    static constexpr Status kSuccess = 0;
    static constexpr Status kIO = -36;
    static constexpr Status kParam = -50;
    static constexpr Status kDuplicateItem = -25299;
    static constexpr Status kItemNotFound = -25300;

    struct Item {
        std::string service;
        std::string account;
        std::string label;
        std::string accessibility;  // the platform's accessibility class, kept as given
        std::optional<Data> generic;
        std::optional<Data> data;  // the secret; an item may have none
        Date creationDate;
        Date modificationDate;
    };

    // The keychain of the container ("Library/Keychains"); the same instance until
    // resetForTesting.
    static std::shared_ptr<Keychain> defaultKeychain();
    static void resetForTesting();
    // A keychain kept in directory (created 0700 when missing).
    static std::shared_ptr<Keychain> create(std::string directory);

    Keychain(Passkey, std::string directory);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // Adds an item; kDuplicateItem when the service already has the account, kParam when
    // service or account is empty. The dates are set here.
    Status addItem(const Item& item);
    // Replaces the data (and label and accessibility, when given) of an existing item.
    Status updateItem(std::string_view service, std::string_view account, std::optional<Data> data,
                      std::optional<std::string> label = std::nullopt,
                      std::optional<std::string> accessibility = std::nullopt);
    // The item, or nothing with kItemNotFound (or kIO) in status.
    std::optional<Item> findItem(std::string_view service, std::string_view account,
                                 Status* status = nullptr) const;
    Status deleteItem(std::string_view service, std::string_view account);
    // Deletes every item of the service; kItemNotFound when it had none.
    Status deleteItems(std::string_view service);
    // Accounts of the service's items, sorted.
    std::vector<std::string> accounts(std::string_view service, Status* status = nullptr) const;

    // Adds the item or replaces its data.
    Status setPassword(std::string_view service, std::string_view account, const Data& data,
                       std::string_view accessibility = "WhenUnlocked");
    // The item's data; nothing when there is no item or it has no data.
    std::optional<Data> password(std::string_view service, std::string_view account,
                                 Status* status = nullptr) const;

    const std::string& directory() const { return directory_; }

private:
    std::vector<Item> readLocked(Status* status) const;
    Status writeLocked(const std::vector<Item>& items);

    const std::string directory_;
    mutable std::mutex mutex_;               // one store operation at a time in this process
    mutable bool sweptTemporaries_ = false;  // guarded by mutex_
};

}  // namespace pf
