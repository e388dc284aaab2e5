/*
 * Wraps a pf::NetworkReachability monitor together with a key that names its target, built by the
 * static factories through Passkey. tallyStartNotifier installs a callback holding a weak
 * reference and schedules the monitor on the current run loop. It remembers that loop so the
 * destructor can unschedule it, and tallyStopNotifier undoes the scheduling. Status queries read
 * fresh flags on each call and map them to 0, 1 or 2 in tallyNetworkStatusForFlags, whose answer
 * depends on the key. The key sits behind a mutex because factories rename it and equality
 * compares it.
 */
#include "analytics/support/TallyReachability.h"

#include <arpa/inet.h>

#include "platform/Format.h"
#include "platform/NotificationCenter.h"

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityWithHostName(
    const std::string& hostName) {
    auto monitor = pf::NetworkReachability::createWithName(hostName);
    if (!monitor) return nullptr;
    // Factories return null when the platform monitor cannot be created, so callers must check the
    // result.
    return std::make_shared<TallyReachability>(Passkey{}, std::move(monitor), hostName);
}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityWithAddress(
    std::uint32_t address) {
    auto monitor = pf::NetworkReachability::createWithAddress(address);
    if (!monitor) return nullptr;
    return std::make_shared<TallyReachability>(Passkey{}, std::move(monitor),
                                               tallyMakeAddressKey(address));
}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityForInternetConnection() {
    auto monitor = tallyReachabilityWithAddress(0);
    if (monitor) monitor->setKey(kInternetConnectionKey);
    return monitor;
}

std::shared_ptr<TallyReachability> TallyReachability::tallyReachabilityForLocalWiFi() {
    // htonl gives the network byte order the factory expects. The resulting key,
    // kLocalWiFiConnectionKey, gets special handling in tallyNetworkStatusForFlags.
    auto monitor = tallyReachabilityWithAddress(htonl(0xA9FE0000u));  // 169.254.0.0
    if (monitor) monitor->setKey(kLocalWiFiConnectionKey);
    return monitor;
}

std::string TallyReachability::tallyMakeAddressKey(std::uint32_t address) {
    // Reads the bytes in memory order, which for a network-order address is the dotted order, for
    // example 169.254.0.0.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return pf::format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

TallyReachability::TallyReachability(Passkey, std::shared_ptr<pf::NetworkReachability> reachability,
                                     std::string key)
    : reachability_(std::move(reachability)), key_(std::move(key)) {}

TallyReachability::~TallyReachability() {
    // Clearing the callback first stops any further posts before the monitor leaves the loop it
    // was scheduled on.
    reachability_->setCallback(nullptr);
    if (scheduledLoop_) reachability_->unscheduleFromRunLoop(*scheduledLoop_);
}

std::string TallyReachability::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

void TallyReachability::setKey(std::string key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
}

bool TallyReachability::tallyStartNotifier() {
    // The callback holds only a weak reference, so it never keeps the monitor alive and posts
    // nothing once the monitor is gone.
    reachability_->setCallback([weak = weak_from_this()](std::uint32_t) {
        // Posted on the loop's thread while the monitor is alive (observers read it).
        if (auto self = weak.lock()) {
            pf::NotificationCenter::defaultCenter().post(kTallyReachabilityChangedNotification,
                                                         self.get());
        }
    });
    pf::RunLoop& loop = pf::RunLoop::current();
    // On failure no loop is recorded, so neither stop nor the destructor will unschedule.
    if (!reachability_->scheduleWithRunLoop(loop)) return false;
    scheduledLoop_ = &loop;
    return true;
}

void TallyReachability::tallyStopNotifier() {
    if (!scheduledLoop_) return;
    // Unschedules from the current loop, so this must run on the thread that started the notifier.
    reachability_->unscheduleFromRunLoop(pf::RunLoop::current());
    scheduledLoop_ = nullptr;
}

bool TallyReachability::isTallyReachabilityEqual(const TallyReachability& other) const {
    return key() == other.key();
}

// Unreachable gives 0 at once. With the local Wi-Fi key, only a direct route counts, giving 1.
// Otherwise cellular gives 2. Next, with Reachable, IsLocalAddress and IsDirect masked out:
// transient plus connection-required alone gives 0, any other transient gives 1, an empty
// remainder gives 1, and anything else gives 1 only when a connection is required. For example,
// Reachable|InterventionRequired gives 0.
std::int32_t TallyReachability::tallyNetworkStatusForFlags(std::uint32_t flags) const {
    if ((flags & pf::kReachabilityReachable) == 0) return 0;
    if (key() == kLocalWiFiConnectionKey) return (flags & pf::kReachabilityIsDirect) ? 1 : 0;
    if (flags & pf::kReachabilityIsWWAN) return 2;
    const std::uint32_t rest =
        flags &
        ~(pf::kReachabilityReachable | pf::kReachabilityIsLocalAddress | pf::kReachabilityIsDirect);
    if (rest == (pf::kReachabilityTransientConnection | pf::kReachabilityConnectionRequired)) {
        return 0;
    }
    if (flags & pf::kReachabilityTransientConnection) return 1;
    if (rest == 0) return 1;
    return (flags & pf::kReachabilityConnectionRequired) ? 1 : 0;
}

std::int32_t TallyReachability::tallyCurrentReachabilityStatus() const {
    auto flags = reachability_->getFlags();
    return flags ? tallyNetworkStatusForFlags(*flags) : 0;
}

std::uint32_t TallyReachability::tallyReachabilityFlags() const {
    // Unreadable flags read as 0, so the three checks below then return false.
    return reachability_->getFlags().value_or(0);
}

bool TallyReachability::isTallyConnectionRequired() const {
    return (tallyReachabilityFlags() & pf::kReachabilityConnectionRequired) != 0;
}

bool TallyReachability::isTallyConnectionOnDemand() const {
    const std::uint32_t flags = tallyReachabilityFlags();
    // On demand requires connection-required together with either on-traffic or on-demand.
    return (flags & pf::kReachabilityConnectionRequired) &&
           (flags & (pf::kReachabilityConnectionOnTraffic | pf::kReachabilityConnectionOnDemand));
}

bool TallyReachability::isTallyUserInterventionRequired() const {
    const std::uint32_t flags = tallyReachabilityFlags();
    return (flags & pf::kReachabilityConnectionRequired) &&
           (flags & pf::kReachabilityInterventionRequired);
}
