/*
 * Implements the manager as a thin layer over the platform's default notification centre. Every
 * name is checked against the fixed 27-entry list before anything reaches the centre. Each
 * accepted registration's centre token is stored with the object's address, a weak owner and the
 * name. Registration and deregistration move entries into or out of observations_ under mutex_,
 * but the centre calls and the destruction of tokens happen with that lock released. Entries whose
 * owner has died are swept out on every add and every take.
 */
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"

#include <algorithm>
#include <iterator>
#include <utility>

std::shared_ptr<KXNotificationManager> KXNotificationManager::defaultManager() {
    // A function-local static is initialised once, thread-safely, on the first call, and every
    // later call returns the same pointer.
    static const auto manager = std::make_shared<KXNotificationManager>();
    return manager;
}

KXNotificationManager::~KXNotificationManager() {
    std::vector<Observation> ended;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list under the lock, while the tokens themselves are destroyed with
        // `ended`, after the lock_guard's block has closed.
        ended.swap(observations_);
    }
}

bool KXNotificationManager::isValidNotification(std::string_view notificationName) const {
    // A linear, exact, case-sensitive search over the 27 entries, so a prefix or a trailing space
    // fails.
    return std::find(kNotificationNames.begin(), kNotificationNames.end(), notificationName) !=
           kNotificationNames.end();
}

bool KXNotificationManager::addObservation(std::shared_ptr<const void> object,
                                           std::string_view notificationName,
                                           pf::NotificationCenter::Block block) {
    if (!isValidNotification(notificationName)) return false;
    // A nullptr sender observes posts from any sender. The centre is called before mutex_ is
    // taken, so the centre is never entered while this manager's lock is held.
    auto token = pf::NotificationCenter::defaultCenter().addObserver(std::string(notificationName),
                                                                     nullptr, std::move(block));
    std::vector<Observation> expired;
    {
        std::lock_guard lock(mutex_);
        // Observations of destroyed objects are dropped here, so they do not pile up.
        auto dead = std::stable_partition(observations_.begin(), observations_.end(),
                                          [](const Observation& o) { return !o.owner.expired(); });
        // Dead entries go into the local `expired` vector, whose tokens are destroyed when the
        // function returns, after the lock is released.
        std::move(dead, observations_.end(), std::back_inserter(expired));
        observations_.erase(dead, observations_.end());
        observations_.push_back(
            Observation{object.get(), object, std::string(notificationName), std::move(token)});
    }
    return true;
}

std::vector<KXNotificationManager::Observation> KXNotificationManager::takeObservations(
    const void* object, std::optional<std::string_view> notificationName) {
    std::vector<Observation> taken;
    std::lock_guard lock(mutex_);
    // The predicate is true for entries to keep, and expired entries are always removed. With
    // entries (A,LOCAL), (A,NO_LOCAL) and (B,LOCAL), taking (A, LOCAL) removes only the first,
    // while taking (A, nullopt) removes the first two.
    auto kept = std::stable_partition(
        observations_.begin(), observations_.end(), [&](const Observation& o) {
            if (o.owner.expired()) return false;
            return o.object != object || (notificationName && o.name != *notificationName);
        });
    std::move(kept, observations_.end(), std::back_inserter(taken));
    observations_.erase(kept, observations_.end());
    return taken;
}

bool KXNotificationManager::deregisterObject(const void* object,
                                             std::string_view notificationName) {
    if (!isValidNotification(notificationName)) return false;
    // The tokens end here, outside the lock.
    takeObservations(object, notificationName);
    return true;
}

void KXNotificationManager::deregisterObjectForAllNotifications(const void* object) {
    takeObservations(object, std::nullopt);
}

bool KXNotificationManager::sendNotification(std::string_view notificationName) {
    // Each overload forwards to the next: no user info becomes nullopt, and no sender becomes
    // nullptr.
    return sendNotification(notificationName, std::nullopt);
}

bool KXNotificationManager::sendNotification(std::string_view notificationName,
                                             std::optional<pf::Dictionary> userInfo) {
    return sendNotification(notificationName, nullptr, std::move(userInfo));
}

bool KXNotificationManager::sendNotification(std::string_view notificationName, const void* sender,
                                             std::optional<pf::Dictionary> userInfo) {
    if (!isValidNotification(notificationName)) return false;
    pf::NotificationCenter::defaultCenter().post(std::string(notificationName), sender,
                                                 std::move(userInfo));
    return true;
}
