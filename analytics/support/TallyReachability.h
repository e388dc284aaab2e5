#pragma once

// A network-reachability monitor of the analytics SDK over pf::NetworkReachability: its flags
// as a status (0 not reachable, 1 Wi-Fi, 2 cellular), and a notifier that posts
// "TallyReachabilityChangedNotification" (this monitor as object) on every change, on the run
// loop that started it. Shared; start and stop on that loop's thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/NetworkReachability.h"

inline constexpr const char* kTallyReachabilityChangedNotification =
    "TallyReachabilityChangedNotification";

class TallyReachability : public std::enable_shared_from_this<TallyReachability> {
    struct Passkey {};

public:
    static constexpr const char* kInternetConnectionKey = "InternetConnection";
    static constexpr const char* kLocalWiFiConnectionKey = "LocalWiFiConnection";

    static std::shared_ptr<TallyReachability> tallyReachabilityWithHostName(
        const std::string& hostName);
    // address: IPv4 in network byte order.
    static std::shared_ptr<TallyReachability> tallyReachabilityWithAddress(std::uint32_t address);
    static std::shared_ptr<TallyReachability> tallyReachabilityForInternetConnection();
    static std::shared_ptr<TallyReachability> tallyReachabilityForLocalWiFi();
    // "%d.%d.%d.%d" of an address in network byte order.
    static std::string tallyMakeAddressKey(std::uint32_t address);

    TallyReachability(Passkey, std::shared_ptr<pf::NetworkReachability> reachability,
                      std::string key);
    TallyReachability(const TallyReachability&) = delete;
    TallyReachability& operator=(const TallyReachability&) = delete;
    ~TallyReachability();

    std::string key() const;
    void setKey(std::string key);

    // Registers the change callback and schedules on the current run loop.
    bool tallyStartNotifier();
    void tallyStopNotifier();
    bool isTallyReachabilityEqual(const TallyReachability& other) const;

    std::int32_t tallyNetworkStatusForFlags(std::uint32_t flags) const;
    // 0 when the flags cannot be read.
    std::int32_t tallyCurrentReachabilityStatus() const;
    bool isTallyReachable() const { return tallyCurrentReachabilityStatus() != 0; }
    bool isTallyReachableViaWWAN() const { return tallyCurrentReachabilityStatus() == 2; }
    bool isTallyReachableViaWiFi() const { return tallyCurrentReachabilityStatus() == 1; }
    bool isTallyConnectionRequired() const;
    bool isTallyConnectionOnDemand() const;
    bool isTallyUserInterventionRequired() const;
    std::uint32_t tallyReachabilityFlags() const;

private:
    const std::shared_ptr<pf::NetworkReachability> reachability_;
    mutable std::mutex mutex_;
    std::string key_;                       // guarded by mutex_
    pf::RunLoop* scheduledLoop_ = nullptr;  // the starting loop's thread only
};
