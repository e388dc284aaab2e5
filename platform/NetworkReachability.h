#pragma once

// Network reachability as the platform's monitor reports it, on Linux: a target (a host name
// or an IPv4 address) is reachable while the system has a default route, never over a cellular
// link. A monitor scheduled on a run loop watches a netlink route socket there and calls its
// callback on that loop whenever the flags change. Tests replace the flags of every monitor
// with setFlagsForTesting. Create, schedule and unschedule on the loop's thread.
//
// Example:
//   auto monitor = pf::NetworkReachability::createWithName("collect.example.com");
//   monitor->setCallback([](std::uint32_t flags) { react(flags); });
//   monitor->scheduleWithRunLoop(pf::RunLoop::main());

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/RunLoop.h"
#include "platform/ScopedFd.h"

namespace pf {

// The platform's reachability flags.
inline constexpr std::uint32_t kReachabilityTransientConnection = 0x1;
inline constexpr std::uint32_t kReachabilityReachable = 0x2;
inline constexpr std::uint32_t kReachabilityConnectionRequired = 0x4;
inline constexpr std::uint32_t kReachabilityConnectionOnTraffic = 0x8;
inline constexpr std::uint32_t kReachabilityInterventionRequired = 0x10;
inline constexpr std::uint32_t kReachabilityConnectionOnDemand = 0x20;
inline constexpr std::uint32_t kReachabilityIsLocalAddress = 0x10000;
inline constexpr std::uint32_t kReachabilityIsDirect = 0x20000;
inline constexpr std::uint32_t kReachabilityIsWWAN = 0x40000;

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
    struct Passkey {};

public:
    using Callback = std::function<void(std::uint32_t flags)>;

    // A monitor for a host name (never resolved: a name is reachable when the network is).
    static std::shared_ptr<NetworkReachability> createWithName(std::string hostName);
    // A monitor for an IPv4 address in network byte order. 0.0.0.0 stands for the internet;
    // a link-local address (169.254/16) adds "direct"; a loopback one is always reachable.
    static std::shared_ptr<NetworkReachability> createWithAddress(std::uint32_t address);

    NetworkReachability(Passkey, std::optional<std::uint32_t> address);
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;
    ~NetworkReachability();

    // The current flags; nothing when the routing table cannot be read.
    std::optional<std::uint32_t> getFlags() const;
    // Replaces the change callback (null removes it). Always succeeds.
    bool setCallback(Callback callback);
    // Starts watching on the loop (one loop at a time); false when the route socket cannot be
    // opened.
    bool scheduleWithRunLoop(RunLoop& loop);
    // Stops watching; false when it was not scheduled on that loop.
    bool unscheduleFromRunLoop(RunLoop& loop);

    // Tests: every monitor answers these flags (nothing puts the system's back) and each
    // scheduled one is told on its loop.
    static void setFlagsForTesting(std::optional<std::uint32_t> flags);
    // Whether the routing table (/proc/net/route, /proc/net/ipv6_route) has a default route.
    static bool hasDefaultRoute();

private:
    void routesChanged();
    void deliver(std::uint32_t flags);
    std::uint32_t flagsForRoute(bool hasRoute) const;

    const std::optional<std::uint32_t> address_;  // network byte order; none for a name
    mutable std::mutex mutex_;
    Callback callback_;                          // guarded by mutex_
    std::optional<std::uint32_t> lastFlags_;     // guarded by mutex_
    RunLoop::Handle loop_;                       // guarded by mutex_
    ScopedFd socket_;                            // scheduled loop's thread only
    std::unique_ptr<RunLoop::FdSource> source_;  // scheduled loop's thread only
};

}  // namespace pf
