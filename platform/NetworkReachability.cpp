/*
 * Answers reachability flags from the Linux routing tables and, once scheduled, re-reads them
 * whenever a netlink route socket reports a change. getFlags prefers flags injected by
 * setFlagsForTesting, which are kept in a process-wide registry, over the parsed /proc route
 * files. flagsForRoute then turns "a default route exists" into flags according to the target
 * address. scheduleWithRunLoop opens the socket, seeds lastFlags_ and registers the monitor in the
 * registry. Route events and test injections both end in deliver, which calls the callback only
 * when the flags differ from the last ones.
 */
#include "platform/NetworkReachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace pf {

namespace {

struct Registry {
    std::mutex mutex;
    // Set by setFlagsForTesting; while it holds a value, getFlags returns it instead of reading
    // the route files, and nullopt brings the file reading back.
    std::optional<std::uint32_t> testFlags;                     // guarded by mutex
    // Weak, so the registry never keeps a monitor alive; expired entries are pruned on each
    // schedule and unschedule.
    std::vector<std::weak_ptr<NetworkReachability>> scheduled;  // guarded by mutex
};

Registry& registry() {
    static Registry* shared = new Registry;  // outlives every monitor, also at exit
    return *shared;
}

std::optional<std::uint32_t> testFlags() {
    std::lock_guard lock(registry().mutex);
    return registry().testFlags;
}

// A line of /proc/net/route whose destination and mask are 0 and whose route is up.
bool ipv4DefaultRoute() {
    // If the file cannot be opened, every read fails at once and the result is false, the same as
    // having no default route.
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        // A line with fewer than eight fields is skipped rather than ending the scan.
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) {
            continue;
        }
        // Columns are hexadecimal; for example, flags 0003 pass the up test and 0002 do not.
        const unsigned long routeFlags = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (routeFlags & 0x1) != 0) {
            return true;
        }
    }
    return false;
}

// A line of /proc/net/ipv6_route with destination ::/0 on an interface other than lo.
bool ipv6DefaultRoute() {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    // Unlike /proc/net/route, this file has no header line, so every line is parsed.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags,
            name;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
              refs >> use >> flags >> name)) {
            continue;
        }
        // Destination and next hop are 32 hex digits, and prefix "00" is length 0; besides
        // skipping lo, a default route whose next hop is all zeros is not counted.
        if (destination == std::string(32, '0') && prefix == "00" && name != "lo" &&
            nextHop != std::string(32, '0')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(std::string) {
    // The host name is dropped; without an address, flagsForRoute looks only at whether a default
    // route exists.
    return std::make_shared<NetworkReachability>(Passkey{}, std::nullopt);
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(std::uint32_t address) {
    return std::make_shared<NetworkReachability>(Passkey{}, address);
}

NetworkReachability::NetworkReachability(Passkey, std::optional<std::uint32_t> address)
    : address_(address) {}

NetworkReachability::~NetworkReachability() = default;

bool NetworkReachability::hasDefaultRoute() { return ipv4DefaultRoute() || ipv6DefaultRoute(); }

std::uint32_t NetworkReachability::flagsForRoute(bool hasRoute) const {
    if (address_) {
        const std::uint32_t host = ntohl(*address_);
        if ((host >> 24) == 127) return kReachabilityReachable | kReachabilityIsLocalAddress;
        if ((host >> 16) == 0xA9FE) {
            return hasRoute ? (kReachabilityReachable | kReachabilityIsDirect) : 0;
        }
    }
    return hasRoute ? kReachabilityReachable : 0;
}

std::optional<std::uint32_t> NetworkReachability::getFlags() const {
    // Injected flags win even for a loopback target.
    if (auto injected = testFlags()) return injected;
    return flagsForRoute(hasDefaultRoute());
}

bool NetworkReachability::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

bool NetworkReachability::scheduleWithRunLoop(RunLoop& loop) {
    // Drops an earlier scheduling on this same loop, so scheduling twice does not leave two
    // sources; for a different loop the call returns false and changes nothing.
    unscheduleFromRunLoop(loop);
    // Nonblocking, so routesChanged can drain until the socket is empty without stalling the loop.
    ScopedFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!socket) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Any route or link change on either address family wakes the monitor.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        loop_ = loop.handle();
        // Seeded with the current flags so that the callback fires only for a change after
        // scheduling; getFlags takes the registry mutex here while mutex_ is held.
        lastFlags_ = getFlags();
    }
    socket_ = std::move(socket);
    source_ = std::make_unique<RunLoop::FdSource>(
        loop, socket_.get(), RunLoop::FdSource::Event::Readable, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->routesChanged();
        });
    std::lock_guard lock(registry().mutex);
    auto& scheduled = registry().scheduled;
    std::erase_if(scheduled, [](const auto& entry) { return entry.expired(); });
    scheduled.push_back(weak_from_this());
    return true;
}

bool NetworkReachability::unscheduleFromRunLoop(RunLoop& loop) {
    {
        std::lock_guard lock(mutex_);
        // Only the loop the monitor was scheduled on can unschedule it; clearing loop_ also stops
        // setFlagsForTesting from posting to that loop.
        if (!loop_ || !(loop_ == loop.handle())) return false;
        loop_ = RunLoop::Handle();
    }
    source_.reset();
    socket_.reset();
    std::lock_guard lock(registry().mutex);
    // Removes this monitor and any expired entries in one pass.
    std::erase_if(registry().scheduled, [this](const auto& entry) {
        auto other = entry.lock();
        return !other || other.get() == this;
    });
    return true;
}

void NetworkReachability::routesChanged() {
    // Drain the socket: the messages only say that something changed.
    char buffer[8192];
    // The loop ends when recv reports no more data on the nonblocking socket; the message contents
    // are discarded.
    while (::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    // Nothing is delivered when getFlags gives no value.
    if (auto flags = getFlags()) deliver(*flags);
}

void NetworkReachability::deliver(std::uint32_t flags) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        // Equal flags are dropped, so repeated events or repeated injections of the same value
        // call nothing; the callback is copied and run outside mutex_, so it may call setCallback
        // without deadlocking on the non-recursive mutex.
        if (lastFlags_ == flags) return;
        lastFlags_ = flags;
        callback = callback_;
    }
    if (callback) callback(flags);
}

void NetworkReachability::setFlagsForTesting(std::optional<std::uint32_t> flags) {
    // Strong references are gathered under the registry mutex and used after it is released, so no
    // monitor mutex is taken while the registry is locked, and no monitor is destroyed partway
    // through the loop.
    std::vector<std::shared_ptr<NetworkReachability>> monitors;
    {
        std::lock_guard lock(registry().mutex);
        registry().testFlags = flags;
        for (auto& entry : registry().scheduled) {
            if (auto monitor = entry.lock()) monitors.push_back(std::move(monitor));
        }
    }
    for (auto& monitor : monitors) {
        RunLoop::Handle loop;
        {
            std::lock_guard lock(monitor->mutex_);
            loop = monitor->loop_;
        }
        // A monitor that is not scheduled sees the new flags only on its next getFlags call.
        if (!loop) continue;
        // Delivery happens on each monitor's own loop thread, like route events, and a monitor
        // destroyed before the task runs is skipped; the flags are re-read then, so a later
        // injection overrides this one.
        loop.post([weak = std::weak_ptr<NetworkReachability>(monitor)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto current = self->getFlags()) self->deliver(*current);
        });
    }
}

}  // namespace pf
