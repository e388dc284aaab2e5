#pragma once

// The SDK's one door to its 27 named notifications: observes and posts them through the
// platform's default notification centre, refusing every other name. A post reaches its
// observers synchronously on the posting thread. One process-wide instance; every member
// may be called from any thread.
//
// Example:
//   KXNotificationManager::defaultManager()->registerObject(
//       heartbeat, &KXHeartbeat::noLocalConnection, NO_LOCAL_CONNECTION_NOTIFICATION);
//   KXNotificationManager::defaultManager()->sendNotification(LOCAL_CONNECTION_NOTIFICATION);

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

// The notification names; each one's text is the name itself.
inline constexpr std::string_view LOCAL_CONNECTION_NOTIFICATION = "LOCAL_CONNECTION_NOTIFICATION";
inline constexpr std::string_view NO_LOCAL_CONNECTION_NOTIFICATION =
    "NO_LOCAL_CONNECTION_NOTIFICATION";
inline constexpr std::string_view NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION =
    "NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION";
inline constexpr std::string_view NO_LOCAL_AUTHENTICATION_NOTIFICATION =
    "NO_LOCAL_AUTHENTICATION_NOTIFICATION";
// User info: the error under the localized-description key.
inline constexpr std::string_view HEARTBEAT_PARSE_ERROR_NOTIFICATION =
    "HEARTBEAT_PARSE_ERROR_NOTIFICATION";
// User info: "type", the heartbeat resource type.
inline constexpr std::string_view HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION =
    "HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION";
inline constexpr std::string_view LIGHTS_CACHE_UPDATED_NOTIFICATION =
    "LIGHTS_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view GROUPS_CACHE_UPDATED_NOTIFICATION =
    "GROUPS_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view SCHEDULES_CACHE_UPDATED_NOTIFICATION =
    "SCHEDULES_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view SCENES_CACHE_UPDATED_NOTIFICATION =
    "SCENES_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view SENSOR_CACHE_UPDATED_NOTIFICATION =
    "SENSOR_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view RULES_CACHE_UPDATED_NOTIFICATION =
    "RULES_CACHE_UPDATED_NOTIFICATION";
inline constexpr std::string_view BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION =
    "BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION";
// User info: "progressPercentage", the share of the push-link time-out spent.
inline constexpr std::string_view PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION =
    "PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION";
inline constexpr std::string_view PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION =
    "PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION";
inline constexpr std::string_view PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION =
    "PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION";
inline constexpr std::string_view PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION =
    "PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION";
inline constexpr std::string_view PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION =
    "PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION";
inline constexpr std::string_view LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION =
    "LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION";
inline constexpr std::string_view PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION =
    "PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION";
inline constexpr std::string_view PORTAL_CONNECTION_NOTIFICATION = "PORTAL_CONNECTION_NOTIFICATION";
inline constexpr std::string_view NO_PORTAL_CONNECTION_NOTIFICATION =
    "NO_PORTAL_CONNECTION_NOTIFICATION";
inline constexpr std::string_view NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION =
    "NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION";
inline constexpr std::string_view NO_PORTAL_TOKEN_KNOWN_NOTIFICATION =
    "NO_PORTAL_TOKEN_KNOWN_NOTIFICATION";
inline constexpr std::string_view PORTAL_AUTHENTICATION_FAILED_NOTIFICATION =
    "PORTAL_AUTHENTICATION_FAILED_NOTIFICATION";
inline constexpr std::string_view PORTAL_TOKEN_ACQUIRED_NOTIFICATION =
    "PORTAL_TOKEN_ACQUIRED_NOTIFICATION";
inline constexpr std::string_view PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION =
    "PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION";

class KXNotificationManager {
public:
    // The 27 names, in their fixed order.
    static constexpr std::array<std::string_view, 27> kNotificationNames = {
        LOCAL_CONNECTION_NOTIFICATION,
        NO_LOCAL_CONNECTION_NOTIFICATION,
        NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION,
        NO_LOCAL_AUTHENTICATION_NOTIFICATION,
        HEARTBEAT_PARSE_ERROR_NOTIFICATION,
        HEARTBEAT_MULTI_RESOURCE_NOT_SUPPORTED_NOTIFICATION,
        LIGHTS_CACHE_UPDATED_NOTIFICATION,
        GROUPS_CACHE_UPDATED_NOTIFICATION,
        SCHEDULES_CACHE_UPDATED_NOTIFICATION,
        SCENES_CACHE_UPDATED_NOTIFICATION,
        SENSOR_CACHE_UPDATED_NOTIFICATION,
        RULES_CACHE_UPDATED_NOTIFICATION,
        BRIDGE_CONFIGURATION_CACHE_UPDATED_NOTIFICATION,
        PUSHLINK_BUTTON_NOT_PRESSED_NOTIFICATION,
        PUSHLINK_LOCAL_AUTHENTICATION_FAILED_NOTIFICATION,
        PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_NOTIFICATION,
        PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION,
        PUSHLINK_NO_LOCAL_CONNECTION_NOTIFICATION,
        LOCAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION,
        PORTAL_HEARTBEAT_PROCESSING_SUCCESSFUL_NOTIFICATION,
        PORTAL_CONNECTION_NOTIFICATION,
        NO_PORTAL_CONNECTION_NOTIFICATION,
        NO_PORTAL_BRIDGE_KNOWN_NOTIFICATION,
        NO_PORTAL_TOKEN_KNOWN_NOTIFICATION,
        PORTAL_AUTHENTICATION_FAILED_NOTIFICATION,
        PORTAL_TOKEN_ACQUIRED_NOTIFICATION,
        PORTAL_TOKEN_BRIDGE_MISMATCH_NOTIFICATION,
    };

    // Returns the process-wide manager, created on first use.
    static std::shared_ptr<KXNotificationManager> defaultManager();

    KXNotificationManager() = default;
    KXNotificationManager(const KXNotificationManager&) = delete;
    KXNotificationManager& operator=(const KXNotificationManager&) = delete;
    // Ends every observation made through this manager.
    ~KXNotificationManager();

    // For a listed name, makes `selector` run as selector(*object, notification) for every
    // post of that name from any sender, and returns true; for any other name (or a null
    // object) registers nothing and returns false. The manager holds the object weakly: once
    // it is destroyed it is never called again. `selector` is a member function pointer or a
    // callable; it must not own the object. The object's address (object.get()) is its
    // identity for deregistration.
    template <typename T, typename Selector>
    bool registerObject(const std::shared_ptr<T>& object, Selector selector,
                        std::string_view notificationName) {
        static_assert(std::is_invocable_v<Selector&, T&, const pf::Notification&>,
                      "selector must take (T&, const pf::Notification&)");
        if (!object) return false;
        std::weak_ptr<T> weak = object;
        return addObservation(std::shared_ptr<const void>(object), notificationName,
                              [weak = std::move(weak), selector = std::move(selector)](
                                  const pf::Notification& notification) mutable {
                                  // Held for the call, so the object outlives its own delivery.
                                  if (auto strong = weak.lock())
                                      std::invoke(selector, *strong, notification);
                              });
    }

    // For a listed name, ends the object's observations of that name made through this
    // manager and returns true; otherwise changes nothing and returns false. Once it
    // returns, no such observation runs on another thread or is called again; one running
    // on this thread (a delivery that deregisters) finishes, and later observers of the
    // same post that are ended are not called.
    bool deregisterObject(const void* object, std::string_view notificationName);

    // Ends every observation the object made through this manager, as deregisterObject
    // does. Callable from the object's destructor (pass `this`, as registered).
    void deregisterObjectForAllNotifications(const void* object);

    // Posts the name with no sender and no user info; false for a name outside the list.
    bool sendNotification(std::string_view notificationName);
    // Posts the name with no sender and the user info when present (an empty dictionary is
    // still attached, absent stays absent); returns true after every observer ran, false
    // (posting nothing) for a name outside the list.
    bool sendNotification(std::string_view notificationName,
                          std::optional<pf::Dictionary> userInfo);
    // The same with a sender (compared by address), so an observer can tell whose post it is.
    bool sendNotification(std::string_view notificationName, const void* sender,
                          std::optional<pf::Dictionary> userInfo);

    // True exactly when the name equals one of the 27 (case-sensitive, whole string).
    bool isValidNotification(std::string_view notificationName) const;

private:
    struct Observation {
        const void* object;               // identity for deregistration
        std::weak_ptr<const void> owner;  // expired once the object is destroyed
        std::string name;
        pf::NotificationCenter::ObserverToken token;
    };

    bool addObservation(std::shared_ptr<const void> object, std::string_view notificationName,
                        pf::NotificationCenter::Block block);
    // Takes out the observations that match (and those of destroyed objects); the caller
    // ends them after unlocking, as ending one may wait for its delivery on another thread.
    std::vector<Observation> takeObservations(const void* object,
                                              std::optional<std::string_view> notificationName);

    std::mutex mutex_;
    std::vector<Observation> observations_;  // guarded by mutex_
};
