#pragma once

// Short strings as generic-password items of the keychain (service, account = user name,
// label = service, data = UTF-8 bytes). Class operations only; any thread. Each operation that
// reaches the keychain first clears the caller's error slot; failures come back as errors in
// "RPTKeychainUtilsErrorDomain" (-2000 missing argument, -1999 unreadable data, else the
// keychain's status).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

inline constexpr std::string_view kRPTKeychainUtilsErrorDomain = "RPTKeychainUtilsErrorDomain";
inline constexpr std::int64_t kRPTKeychainErrorBadArguments = -2000;
inline constexpr std::int64_t kRPTKeychainErrorNoPassword = -1999;

// The platform's accessibility classes, as the keychain keeps them.
inline constexpr std::string_view kRPTAccessibleWhenUnlocked = "WhenUnlocked";
inline constexpr std::string_view kRPTAccessibleWhenUnlockedThisDeviceOnly =
    "WhenUnlockedThisDeviceOnly";
inline constexpr std::string_view kRPTAccessibleAfterFirstUnlockThisDeviceOnly =
    "AfterFirstUnlockThisDeviceOnly";

class RPTKeychainUtils {
public:
    RPTKeychainUtils() = delete;

    // The stored string, or nothing (no item is no error).
    static std::optional<std::string> getPasswordForUsername(
        const std::optional<std::string>& username, const std::optional<std::string>& serviceName,
        pf::ErrorPtr* error);
    // Stores the password; an existing equal value, or any value without updateExisting, is
    // left in place (true). An item whose data cannot be read is replaced.
    static bool storeUsername(const std::optional<std::string>& username,
                              const std::optional<std::string>& password,
                              const std::optional<std::string>& serviceName, bool updateExisting,
                              pf::ErrorPtr* error);
    static bool storeUsername(const std::optional<std::string>& username,
                              const std::optional<std::string>& password,
                              const std::optional<std::string>& serviceName, bool updateExisting,
                              std::string_view accessibility, pf::ErrorPtr* error);
    static bool deleteItemForUsername(const std::optional<std::string>& username,
                                      const std::optional<std::string>& serviceName,
                                      pf::ErrorPtr* error);
    // Deletes every item of the service.
    static bool purgeItemsForServiceName(const std::optional<std::string>& serviceName,
                                         pf::ErrorPtr* error);
};
