/*
 * Wraps up to two datagram sockets, one IPv4 and one IPv6, behind one asynchronous UDP endpoint
 * that runs on the run loop current at creation. Callers queue sends and receives, and each queue
 * serves one operation at a time. A posted dequeue call starts that operation, the socket's write
 * or read readiness (from a callback or a poll) carries it out, and a delegate callback, a failure
 * or its own time-out timer ends it. Binding, connecting or joining a multicast group in one
 * family closes the other family's socket. Posted calls carry a generation number so that closing
 * or moving the socket voids those still pending, and state such as bound, connected, closed and
 * readiness lives in one flag word.
 */
#include "sdk/BridgeSearch/AsyncUdpSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/SystemLog.h"

// Empty defaults let a delegate override only the notifications it needs.
void AsyncUdpSocketDelegate::onUdpSocketDidSendDataWithTag(AsyncUdpSocket&, std::int64_t) {}
void AsyncUdpSocketDelegate::onUdpSocketDidNotSendDataWithTagDueToError(AsyncUdpSocket&,
                                                                        std::int64_t,
                                                                        const pf::ErrorPtr&) {}
// Returning true marks the receive as done, so a delegate that does not override this ends each
// receive with the first datagram it is offered.
bool AsyncUdpSocketDelegate::onUdpSocketDidReceiveDataWithTagFromHostPort(
    AsyncUdpSocket&, const pf::Data&, std::int64_t, const std::string&, std::uint16_t) {
    return true;
}
void AsyncUdpSocketDelegate::onUdpSocketDidNotReceiveDataWithTagDueToError(AsyncUdpSocket&,
                                                                           std::int64_t,
                                                                           const pf::ErrorPtr&) {}
void AsyncUdpSocketDelegate::onUdpSocketDidClose(AsyncUdpSocket&) {}

namespace {

// Every error built here carries its text under the localized-description key of its info
// dictionary.
pf::ErrorPtr makeError(std::string_view domain, std::int64_t code, const std::string& text) {
    pf::Dictionary info;
    info.emplace(std::string(pf::kLocalizedDescriptionKey), pf::Value(text));
    return std::make_shared<pf::Error>(std::string(domain), code, std::move(info));
}

// A null out pointer lets callers ignore errors; the error is then simply dropped.
void setError(pf::ErrorPtr* out, pf::ErrorPtr error) {
    if (out) *out = std::move(error);
}

pf::ErrorPtr getErrnoError(int number) {
    return makeError(kPOSIXErrorDomain, number, std::strerror(number));
}
pf::ErrorPtr getSocketError() {
    return makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketCFSocketError,
                     "General CFSocket error");
}
pf::ErrorPtr getIPv4UnavailableError() {
    return makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketIPv4Unavailable,
                     "IPv4 is unavailable due to binding/connecting using IPv6 only");
}
pf::ErrorPtr getIPv6UnavailableError() {
    return makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketIPv6Unavailable,
                     "IPv6 is unavailable due to binding/connecting using IPv4 only or is not "
                     "supported on this platform");
}
pf::ErrorPtr getSendTimeoutError() {
    return makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketSendTimeoutError,
                     "Send operation timed out");
}
pf::ErrorPtr getReceiveTimeoutError() {
    return makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketReceiveTimeoutError,
                     "Receive operation timed out");
}
// With a format, the first "%@" in it is replaced by the resolver's text, so a format must contain
// that marker; for example "Invalid parameter 'group': %@" becomes that prefix followed by
// gai_strerror's message for code.
pf::ErrorPtr getResolverError(int code, const char* format = nullptr) {
    std::string text = gai_strerror(code);
    if (format) {
        std::string filled = format;
        filled.replace(filled.find("%@"), 2, text);
        text = std::move(filled);
    }
    return makeError(kNetDBErrorDomain, code, text);
}

// Copies the raw bytes of a sockaddr structure, so the result's size tells its family:
// sizeof(sockaddr_in) for IPv4 and sizeof(sockaddr_in6) for IPv6, which the rest of this file
// relies on.
template <typename T>
pf::SocketAddress bytesOf(const T& address) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&address);
    return pf::SocketAddress(begin, begin + sizeof address);
}

// Takes the address in host byte order and the port as a plain number; both are converted to
// network order here.
pf::SocketAddress makeAddress4(in_addr_t hostOrder, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(hostOrder);
    return bytesOf(in);
}

pf::SocketAddress makeAddress6(const in6_addr& host, std::uint16_t port) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = host;
    return bytesOf(in6);
}

// Resolves host into at most one IPv4 and one IPv6 address and returns 0 or a getaddrinfo error
// code. An output left empty means that family was not found, and either pointer may be null.
int convertHost(const std::optional<std::string>& host, std::uint16_t port, bool passive,
                pf::SocketAddress* address4, pf::SocketAddress* address6) {
    if (!host || host->empty()) {
        if (!passive) return EAI_NONAME;
        if (address4) *address4 = makeAddress4(INADDR_ANY, port);
        if (address6) *address6 = makeAddress6(in6addr_any, port);
        return 0;
    }
    // These two names are answered without the resolver and always give both loopback addresses.
    if (*host == "localhost" || *host == "loopback") {
        if (address4) *address4 = makeAddress4(INADDR_LOOPBACK, port);
        if (address6) *address6 = makeAddress6(in6addr_loopback, port);
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* results = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(host->c_str(), service.c_str(), &hints, &results);
    if (error != 0) return error;
    bool found4 = false;
    bool found6 = false;
    // Only the first entry of each family is kept, and entries whose length does not match their
    // family's structure are skipped. A result of 0 can therefore still leave both outputs empty
    // when no entry qualifies.
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (!found4 && entry->ai_family == AF_INET && entry->ai_addrlen == sizeof(sockaddr_in)) {
            found4 = true;
            if (address4)
                *address4 = bytesOf(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
        } else if (!found6 && entry->ai_family == AF_INET6 &&
                   entry->ai_addrlen == sizeof(sockaddr_in6)) {
            found6 = true;
            if (address6)
                *address6 = bytesOf(*reinterpret_cast<const sockaddr_in6*>(entry->ai_addr));
        }
    }
    freeaddrinfo(results);
    return 0;
}

}  // namespace

// --- creation ---

AsyncUdpSocket::AsyncUdpSocket(Passkey, std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                               std::int64_t userData)
    : delegate_(std::move(delegate)), userData_(userData) {}

std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(
    std::weak_ptr<AsyncUdpSocketDelegate> delegate, std::int64_t userData, bool enableIPv4,
    bool enableIPv6) {
    // Made through make_shared so that weak_from_this and shared_from_this work; the socket
    // callbacks, timers and posted calls all capture the object that way.
    auto socket = std::make_shared<AsyncUdpSocket>(Passkey{}, std::move(delegate), userData);
    // The run loop current at creation is where sockets, timers and posted calls run until
    // moveToRunLoop changes it.
    socket->runLoop_ = &pf::RunLoop::current();
    socket->loopHandle_ = socket->runLoop_->handle();
    if (enableIPv4) socket->createSocket(kV4);
    if (enableIPv6) socket->createSocket(kV6);
    return socket;
}

// Convenience forms: both families, no delegate unless one is given, and user data 0.
std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create() { return create({}, 0, true, true); }
std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(
    std::weak_ptr<AsyncUdpSocketDelegate> delegate) {
    return create(std::move(delegate), 0, true, true);
}
std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(
    std::weak_ptr<AsyncUdpSocketDelegate> delegate, std::int64_t userData) {
    return create(std::move(delegate), userData, true, true);
}
std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::createIPv4() { return create({}, 0, true, false); }
std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::createIPv6() { return create({}, 0, false, true); }

// The event callback holds the object weakly, so a socket that is still open when this object is
// destroyed calls into nothing.
void AsyncUdpSocket::createSocket(Family family) {
    auto socket = pf::DatagramSocket::create(
        family == kV4 ? AF_INET : AF_INET6,
        [weak = weak_from_this(), family](pf::DatagramSocket&, pf::DatagramSocket::Event event) {
            if (auto self = weak.lock()) self->doSocketCallback(family, event);
        });
    if (!socket) return;  // a family that cannot be made is simply absent
    if (family == kV6) {
        // Both families may then share one port number.
        (void)socket->setOption(IPPROTO_IPV6, IPV6_V6ONLY, 1);
    }
    // Scheduling on the run loop is what makes read and write events arrive through
    // doSocketCallback.
    socket->schedule(*runLoop_);
    sockets_[family] = std::move(socket);
}

AsyncUdpSocket::~AsyncUdpSocket() {
    // The close notification it schedules finds no socket and is dropped.
    close();
}

// Records the readiness the event reports before acting, so doSend or doReceive can skip the poll;
// the flag is cleared again after each send or read. Any event other than write is taken as
// readable.
void AsyncUdpSocket::doSocketCallback(Family family, pf::DatagramSocket::Event event) {
    if (event == pf::DatagramSocket::kWriteEvent) {
        flags_ |= family == kV4 ? kSock4CanAcceptBytes : kSock6CanAcceptBytes;
        doSend(family);
    } else {
        flags_ |= family == kV4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable;
        doReceive(family);
    }
}

// --- misuse, bind, connect, options ---

bool AsyncUdpSocket::refuseWhenMisused(pf::ErrorPtr* error,
                                       std::initializer_list<std::pair<bool, const char*>> tests) {
    // Tests are checked in order and only the first failing one is reported, so the closed-socket
    // test takes precedence over the others.
    for (const auto& [failed, reason] : tests) {
        if (failed) {
            setError(error, makeError(kAsyncUdpSocketExceptionDomain, 0, reason));
            return true;
        }
    }
    return false;
}

bool AsyncUdpSocket::bindToPort(std::uint16_t port, pf::ErrorPtr* error) {
    return bindToAddress(std::nullopt, port, error);
}

bool AsyncUdpSocket::bindToAddress(const std::optional<std::string>& host, std::uint16_t port,
                                   pf::ErrorPtr* error) {
    if (refuseWhenMisused(
            error, {{isClosed(), "The socket is closed."},
                    {(flags_ & kDidBind) != 0, "Cannot bind a socket more than once."},
                    {(flags_ & kDidConnect) != 0,
                     "Cannot bind after connecting. If needed, bind first, then connect."}})) {
        return false;
    }
    // An empty address means the host did not resolve in that family. Binding with no host fills
    // both, so both sockets are bound to the same port, which the IPv6-only option set at creation
    // permits.
    pf::SocketAddress address4, address6;
    if (int code = convertForBindHost(host, port, &address4, &address6); code != 0) {
        setError(error, getResolverError(code));
        return false;
    }
    const bool have4 = !address4.empty();
    const bool have6 = !address6.empty();
    // Address reuse is set on every open socket before binding, and its result is ignored.
    for (auto& socket : sockets_)
        if (socket) (void)socket->setOption(SOL_SOCKET, SO_REUSEADDR, 1);

    // IPv4 is bound first, and bind reports failure with a true result. When an address exists in
    // only one family, the other family's socket is closed; for example, an IPv4 literal leaves
    // only the IPv4 socket. A missing socket is an error only when the host gave no address in the
    // other family.
    if (have4) {
        if (auto* socket = socketFor(kV4)) {
            if (socket->bind(address4)) {
                setError(error, getSocketError());
                return false;
            }
            if (!have6) closeSocket(kV6);
        } else if (!have6) {
            setError(error, getIPv4UnavailableError());
            return false;
        }
    }
    if (have6) {
        if (auto* socket = socketFor(kV6)) {
            if (socket->bind(address6)) {
                setError(error, getSocketError());
                return false;
            }
            if (!have4) closeSocket(kV4);
        } else if (!have4) {
            setError(error, getIPv6UnavailableError());
            return false;
        }
    }
    // kDidBind forbids a second bind and is required by joinMulticastGroup.
    flags_ |= kDidBind;
    return true;
}

// Resolves with the send rules, so an empty host fails with EAI_NONAME. IPv4 is preferred: when
// the host has an IPv4 address and the IPv4 socket exists, only that connect is tried, and the
// IPv6 socket is closed on success.
bool AsyncUdpSocket::connectToHost(const std::optional<std::string>& host, std::uint16_t port,
                                   pf::ErrorPtr* error) {
    if (refuseWhenMisused(
            error, {{isClosed(), "The socket is closed."},
                    {(flags_ & kDidConnect) != 0, "Cannot connect a socket more than once."}})) {
        return false;
    }
    pf::SocketAddress address4, address6;
    if (int code = convertForSendHost(host, port, &address4, &address6); code != 0) {
        setError(error, getResolverError(code));
        return false;
    }
    if (!address4.empty()) {
        if (auto* socket = socketFor(kV4)) {
            if (socket->connect(address4)) {
                setError(error, getSocketError());
                return false;
            }
            flags_ |= kDidConnect;
            closeSocket(kV6);
            return true;
        }
        if (address6.empty()) {
            setError(error, getIPv4UnavailableError());
            return false;
        }
    }
    if (!address6.empty()) {
        auto* socket = socketFor(kV6);
        if (!socket) {
            setError(error, getIPv6UnavailableError());
            return false;
        }
        if (socket->connect(address6)) {
            setError(error, getSocketError());
            return false;
        }
        flags_ |= kDidConnect;
        closeSocket(kV4);
        return true;
    }
    // Reached only when the host resolved to no usable address; false is returned without setting
    // error.
    return false;
}

bool AsyncUdpSocket::connectToAddress(const pf::SocketAddress& remoteAddr, pf::ErrorPtr* error) {
    if (refuseWhenMisused(
            error, {{isClosed(), "The socket is closed."},
                    {(flags_ & kDidConnect) != 0, "Cannot connect a socket more than once."}})) {
        return false;
    }
    // The family is read from the byte count alone: sizeof(sockaddr_in) for IPv4 and
    // sizeof(sockaddr_in6) for IPv6. Any other size is refused.
    Family family;
    if (remoteAddr.size() == sizeof(sockaddr_in)) {
        family = kV4;
    } else if (remoteAddr.size() == sizeof(sockaddr_in6)) {
        family = kV6;
    } else {
        setError(error, makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketBadParameter,
                                  "remoteAddr parameter is not a valid address"));
        return false;
    }
    auto* socket = socketFor(family);
    if (!socket) {
        setError(error, family == kV4 ? getIPv4UnavailableError() : getIPv6UnavailableError());
        return false;
    }
    if (socket->connect(remoteAddr)) {
        setError(error, getSocketError());
        return false;
    }
    flags_ |= kDidConnect;
    // A connected socket keeps only the family it connected with, and familyForPacket then always
    // picks that family.
    closeSocket(family == kV4 ? kV6 : kV4);
    return true;
}

bool AsyncUdpSocket::joinMulticastGroup(const std::string& group, pf::ErrorPtr* error) {
    return joinMulticastGroup(group, std::nullopt, error);
}

// Both arguments are resolved with the bind rules, so no address means the wildcard interface.
// IPv4 is tried first and needs an IPv4 interface, an IPv4 group and an IPv4 socket. On success
// the other family's socket is closed, so later joins can use only that family.
bool AsyncUdpSocket::joinMulticastGroup(const std::string& group,
                                        const std::optional<std::string>& address,
                                        pf::ErrorPtr* error) {
    if (refuseWhenMisused(
            error,
            {{isClosed(), "The socket is closed."},
             {(flags_ & kDidBind) == 0, "Must bind a socket before joining a multicast group."},
             {(flags_ & kDidConnect) != 0, "Cannot join a multicast group if connected."}})) {
        return false;
    }
    pf::SocketAddress interface4, interface6, group4, group6;
    if (int code = convertForBindHost(address, 0, &interface4, &interface6); code != 0) {
        setError(error, getResolverError(code, "Invalid parameter 'address': %@"));
        return false;
    }
    if (int code = convertForBindHost(group, 0, &group4, &group6); code != 0) {
        setError(error, getResolverError(code, "Invalid parameter 'group': %@"));
        return false;
    }
    if (!interface4.empty() && !group4.empty() && socketFor(kV4)) {
        sockaddr_in groupAddress{}, interfaceAddress{};
        std::memcpy(&groupAddress, group4.data(), sizeof groupAddress);
        std::memcpy(&interfaceAddress, interface4.data(), sizeof interfaceAddress);
        ip_mreq request{};
        request.imr_multiaddr = groupAddress.sin_addr;
        // The interface is named by its IPv4 address; the wildcard from an absent address lets the
        // system choose.
        request.imr_interface = interfaceAddress.sin_addr;
        if (socketFor(kV4)->setOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, request)) {
            setError(error,
                     makeError(kStreamPOSIXErrorDomain, -1, "Unable to join IPv4 multicast group"));
            return false;
        }
        closeSocket(kV6);
        return true;
    }
    if (!interface6.empty() && !group6.empty() && socketFor(kV6)) {
        sockaddr_in6 groupAddress{};
        std::memcpy(&groupAddress, group6.data(), sizeof groupAddress);
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = groupAddress.sin6_addr;
        request.ipv6mr_interface = 0;  // the default interface
        if (socketFor(kV6)->setOption(IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, request)) {
            setError(error,
                     makeError(kStreamPOSIXErrorDomain, -1, "Unable to join IPv6 multicast group"));
            return false;
        }
        closeSocket(kV4);
        return true;
    }
    // Reached when no family has an interface, a group and a socket together, such as an IPv6
    // group after the IPv6 socket was closed.
    setError(error, makeError(kAsyncUdpSocketErrorDomain, AsyncUdpSocketBadParameter,
                              "Invalid group and/or address, not matching existing socket(s)"));
    return false;
}

// Broadcast applies only to IPv4, so a socket with no IPv4 socket reports success without doing
// anything.
bool AsyncUdpSocket::enableBroadcast(bool flag, pf::ErrorPtr* error) {
    auto* socket = socketFor(kV4);
    if (!socket) return true;
    if (socket->setOption(SOL_SOCKET, SO_BROADCAST, flag ? 1 : 0)) {
        setError(error, makeError(kStreamPOSIXErrorDomain, -1,
                                  "Unable to enable broadcast message sending"));
        return false;
    }
    return true;
}

// --- address conversion ---

int AsyncUdpSocket::convertForBindHost(const std::optional<std::string>& host, std::uint16_t port,
                                       pf::SocketAddress* address4, pf::SocketAddress* address6) {
    // Bind form: an empty host means the wildcard address.
    return convertHost(host, port, true, address4, address6);
}

int AsyncUdpSocket::convertForSendHost(const std::optional<std::string>& host, std::uint16_t port,
                                       pf::SocketAddress* address4, pf::SocketAddress* address6) {
    // Send form: an empty host is an error.
    return convertHost(host, port, false, address4, address6);
}

std::optional<std::string> AsyncUdpSocket::addressHost(const pf::SocketAddress& address) {
    return pf::DatagramSocket::hostOf(address);
}

// --- scheduled calls and timers ---

void AsyncUdpSocket::schedule(void (AsyncUdpSocket::*step)()) {
    // After close the handle is empty, so nothing more is posted.
    if (!loopHandle_) return;
    // The generation is captured now. cancelScheduledCalls bumps it, so a call posted before a
    // cancel finds a different number and does nothing, and a call for a destroyed object finds no
    // object.
    loopHandle_.post([weak = weak_from_this(), generation = callGeneration_, step] {
        auto self = weak.lock();
        if (!self || generation != self->callGeneration_) return;
        ((*self).*step)();
    });
}

// Nothing is removed from the loop; pending calls merely become no-ops.
void AsyncUdpSocket::cancelScheduledCalls() { ++callGeneration_; }

// Timers also hold the object weakly, and the handlers check that the firing timer is still the
// current one.
pf::Timer::Block AsyncUdpSocket::timeoutBlock(bool forSend) {
    return [weak = weak_from_this(), forSend](pf::Timer& timer) {
        auto self = weak.lock();
        if (!self) return;
        if (forSend) {
            self->doSendTimeout(timer);
        } else {
            self->doReceiveTimeout(timer);
        }
    };
}

std::shared_ptr<pf::Timer> AsyncUdpSocket::startTimer(Timeout timeout, bool forSend) {
    // A negative time-out means wait forever and gets no timer, and after close there is no loop
    // to run one on. Timers fire once.
    if (timeout.count() < 0 || !runLoop_) return nullptr;
    return pf::Timer::scheduledTimer(*runLoop_,
                                     std::chrono::duration_cast<pf::Timer::Duration>(timeout),
                                     false, timeoutBlock(forSend));
}

// --- sending ---

bool AsyncUdpSocket::sendData(const pf::Data& data, Timeout timeout, std::int64_t tag) {
    // The address-less form needs a connected socket. Empty data, a pending close-after or a
    // closed socket are refused with false and no delegate call.
    if (data.empty() || (flags_ & (kForbidSendReceive | kDidClose)) || !isConnected()) return false;
    sendQueue_.push_back(std::make_shared<AsyncSendPacket>(data, std::nullopt, timeout, tag));
    scheduleDequeueSend();
    return true;
}

bool AsyncUdpSocket::sendData(const pf::Data& data, const std::string& host, std::uint16_t port,
                              Timeout timeout, std::int64_t tag) {
    // The addressed forms refuse a connected socket, whose peer is fixed.
    if (data.empty() || (flags_ & (kForbidSendReceive | kDidClose)) || (flags_ & kDidConnect))
        return false;
    pf::SocketAddress address4, address6;
    (void)convertForSendHost(host, port, &address4, &address6);  // a failure leaves no address
    // IPv4 is chosen when the host has an IPv4 address and the IPv4 socket exists, otherwise IPv6
    // under the same test. For example, a name resolving to both families on an IPv6-only socket
    // gets the IPv6 address.
    std::optional<pf::SocketAddress> address;
    if (!address4.empty() && socketFor(kV4)) {
        address = std::move(address4);
    } else if (!address6.empty() && socketFor(kV6)) {
        address = std::move(address6);
    } else {
        return false;
    }
    sendQueue_.push_back(std::make_shared<AsyncSendPacket>(data, std::move(address), timeout, tag));
    scheduleDequeueSend();
    return true;
}

bool AsyncUdpSocket::sendData(const pf::Data& data, const pf::SocketAddress& remoteAddr,
                              Timeout timeout, std::int64_t tag) {
    if (data.empty() || (flags_ & (kForbidSendReceive | kDidClose)) || (flags_ & kDidConnect))
        return false;
    // Only the two known sizes are checked against open sockets; familyForPacket later picks the
    // family from the same size.
    if (remoteAddr.size() == sizeof(sockaddr_in) && !socketFor(kV4)) return false;
    if (remoteAddr.size() == sizeof(sockaddr_in6) && !socketFor(kV6)) return false;
    sendQueue_.push_back(std::make_shared<AsyncSendPacket>(data, remoteAddr, timeout, tag));
    scheduleDequeueSend();
    return true;
}

// kDequeueSendScheduled coalesces requests, so at most one dequeue call is pending at a time.
void AsyncUdpSocket::scheduleDequeueSend() {
    if (flags_ & kDequeueSendScheduled) return;
    flags_ |= kDequeueSendScheduled;
    schedule(&AsyncUdpSocket::maybeDequeueSend);
}

// Clears the flag first so that calls made from here may schedule again. A new packet is taken
// only when currentSend_ is empty, and its timer starts when it is dequeued, not when it was
// queued.
void AsyncUdpSocket::maybeDequeueSend() {
    flags_ &= ~kDequeueSendScheduled;
    if (currentSend_) return;
    if (!sendQueue_.empty()) {
        currentSend_ = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        sendTimer_ = startTimer(currentSend_->timeout, true);
        doSend(familyForPacket(*currentSend_));
    } else if (flags_ & kCloseAfterSends) {
        if ((flags_ & kCloseAfterReceives) && (!receiveQueue_.empty() || currentReceive_)) return;
        close();
    }
}

// With one socket open, every packet goes through it. With both open, an IPv4-sized address picks
// IPv4 and anything else, including no address, picks IPv6.
AsyncUdpSocket::Family AsyncUdpSocket::familyForPacket(const AsyncSendPacket& packet) const {
    if (sockets_[kV4] && !sockets_[kV6]) return kV4;
    if (sockets_[kV6] && !sockets_[kV4]) return kV6;
    return packet.address && packet.address->size() == sizeof(sockaddr_in) ? kV4 : kV6;
}

void AsyncUdpSocket::doSend(Family family) {
    // Write events from either socket land here, so the call is ignored unless it is for the
    // family the current packet needs.
    if (!currentSend_ || familyForPacket(*currentSend_) != family) return;
    auto* socket = socketFor(family);
    if (!socket) return;
    auto self = shared_from_this();  // the delegate may let go of the socket
    // When the socket is not writable, callbacks are re-enabled and the send resumes from
    // doSocketCallback on the next write event.
    if (!canAcceptBytes(family)) {
        socket->enableCallbacks(pf::DatagramSocket::kReadEvent | pf::DatagramSocket::kWriteEvent);
        return;
    }
    // A connected socket sends to its peer, so no destination is passed.
    const pf::SocketAddress* to =
        (flags_ & kDidConnect) || !currentSend_->address ? nullptr : &*currentSend_->address;
    const std::error_code result = socket->sendTo(currentSend_->buffer, to);
    // The readiness flag is used up by one send; the next send polls or waits again.
    flags_ &= ~(family == kV4 ? kSock4CanAcceptBytes : kSock6CanAcceptBytes);
    if (result) {
        failCurrentSend(getErrnoError(result.value()));
    } else {
        flags_ |= kDidBind;  // the system has bound the socket implicitly
        completeCurrentSend();
    }
    // Runs after success and after failure alike, so queued packets keep moving.
    scheduleDequeueSend();
}

// The delegate may queue, close or end operations from inside its callback, so the packet is ended
// only if it is still the current one.
void AsyncUdpSocket::completeCurrentSend() {
    auto packet = currentSend_;
    if (auto delegate = delegate_.lock())
        delegate->onUdpSocketDidSendDataWithTag(*this, packet->tag);
    if (currentSend_ == packet) endCurrentSend();
}

// Same pattern as completeCurrentSend, with the error passed to the delegate.
void AsyncUdpSocket::failCurrentSend(const pf::ErrorPtr& error) {
    auto packet = currentSend_;
    if (auto delegate = delegate_.lock())
        delegate->onUdpSocketDidNotSendDataWithTagDueToError(*this, packet->tag, error);
    if (currentSend_ == packet) endCurrentSend();
}

// Invalidates the time-out first, so no timer can fire for a packet that has ended.
void AsyncUdpSocket::endCurrentSend() {
    if (auto timer = std::exchange(sendTimer_, nullptr)) timer->invalidate();
    currentSend_.reset();
}

// A timer that is no longer sendTimer_ belongs to an ended or moved send and is ignored. Holding
// self keeps the object alive if the delegate lets go of it.
void AsyncUdpSocket::doSendTimeout(pf::Timer& timer) {
    if (&timer != sendTimer_.get() || !currentSend_) return;
    auto self = shared_from_this();
    failCurrentSend(getSendTimeoutError());
    scheduleDequeueSend();
}

// --- receiving ---

void AsyncUdpSocket::receiveWithTimeout(Timeout timeout, std::int64_t tag) {
    // Refused silently: there is no return value and no delegate call.
    if (flags_ & (kForbidSendReceive | kDidClose)) return;
    receiveQueue_.push_back(std::make_shared<AsyncReceivePacket>(timeout, tag));
    scheduleDequeueReceive();
}

void AsyncUdpSocket::scheduleDequeueReceive() {
    if (flags_ & kDequeueReceiveScheduled) return;
    flags_ |= kDequeueReceiveScheduled;
    schedule(&AsyncUdpSocket::maybeDequeueReceive);
}

// One receive runs at a time, as with sends.
void AsyncUdpSocket::maybeDequeueReceive() {
    flags_ &= ~kDequeueReceiveScheduled;
    if (currentReceive_) return;
    if (!receiveQueue_.empty()) {
        currentReceive_ = std::move(receiveQueue_.front());
        receiveQueue_.pop_front();
        receiveTimer_ = startTimer(currentReceive_->timeout, false);
        // kFlipFlop alternates which family is read first for each new receive, so one busy family
        // cannot keep starving the other. Once the first read completes the receive, the second
        // call finds no current receive and does nothing.
        const bool fourFirst = (flags_ & kFlipFlop) != 0;
        flags_ ^= kFlipFlop;
        doReceive(fourFirst ? kV4 : kV6);
        doReceive(fourFirst ? kV6 : kV4);
    } else if (flags_ & kCloseAfterReceives) {
        if ((flags_ & kCloseAfterSends) && (!sendQueue_.empty() || currentSend_)) return;
        close();
    }
}

// Reads datagrams until the current receive is done or the socket has nothing ready; read
// callbacks are then re-enabled and doSocketCallback resumes the receive.
void AsyncUdpSocket::doReceive(Family family) {
    auto self = shared_from_this();  // the delegate may let go of the socket
    while (currentReceive_) {
        auto* socket = socketFor(family);
        if (!socket) return;
        if (!hasBytesAvailable(family)) {
            socket->enableCallbacks(pf::DatagramSocket::kReadEvent |
                                    pf::DatagramSocket::kWriteEvent);
            return;
        }
        pf::DatagramSocket::Datagram datagram;
        const std::error_code result = socket->receiveFrom(maxReceiveBufferSize_, datagram);
        // Each read uses up the readiness flag, so the next pass of the loop polls the socket.
        flags_ &= ~(family == kV4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable);
        if (result) {
            // A read error ends the current receive instead of retrying.
            failCurrentReceive(getErrnoError(result.value()));
            scheduleDequeueReceive();
            return;
        }
        const auto host = addressHost(datagram.sender);
        const std::uint16_t port = pf::DatagramSocket::portOf(datagram.sender).value_or(0);
        if (isConnected() && !isConnectedToHost(host.value_or(""), port)) continue;  // dropped
        currentReceive_->buffer = std::move(datagram.bytes);
        currentReceive_->host = host;
        currentReceive_->port = port;
        if (maybeCompleteCurrentReceive()) {
            scheduleDequeueReceive();
            return;
        }
    }
}

// Returns true when the receive is over, and no delegate counts as acceptance. A false from the
// delegate keeps the same packet current with its timer still running, so the next datagram is
// offered under the same tag. The stored datagram and host are cleared, and the port keeps its
// value until the next datagram overwrites it.
bool AsyncUdpSocket::maybeCompleteCurrentReceive() {
    auto packet = currentReceive_;
    bool done = true;
    if (auto delegate = delegate_.lock()) {
        done = delegate->onUdpSocketDidReceiveDataWithTagFromHostPort(
            *this, *packet->buffer, packet->tag, packet->host.value_or(""), packet->port);
    }
    if (done) {
        if (currentReceive_ == packet) endCurrentReceive();
        return true;
    }
    packet->buffer.reset();
    packet->host.reset();
    return false;
}

// Ends the receive only if the delegate did not already replace or end it.
void AsyncUdpSocket::failCurrentReceive(const pf::ErrorPtr& error) {
    auto packet = currentReceive_;
    if (auto delegate = delegate_.lock())
        delegate->onUdpSocketDidNotReceiveDataWithTagDueToError(*this, packet->tag, error);
    if (currentReceive_ == packet) endCurrentReceive();
}

void AsyncUdpSocket::endCurrentReceive() {
    if (auto timer = std::exchange(receiveTimer_, nullptr)) timer->invalidate();
    currentReceive_.reset();
}

// Stale timers from ended or moved receives are ignored.
void AsyncUdpSocket::doReceiveTimeout(pf::Timer& timer) {
    if (&timer != receiveTimer_.get() || !currentReceive_) return;
    auto self = shared_from_this();
    failCurrentReceive(getReceiveTimeoutError());
    scheduleDequeueReceive();
}

// A flag set by a write event answers at once; otherwise the descriptor is polled.
bool AsyncUdpSocket::canAcceptBytes(Family family) const {
    if (flags_ & (family == kV4 ? kSock4CanAcceptBytes : kSock6CanAcceptBytes)) return true;
    const auto* socket = socketFor(family);
    if (!socket || !socket->isValid()) {
        pf::SystemLog::log("Error - Could not get CFSocketNativeHandle from CFSocketRef");
        return false;
    }
    return socket->isWritable();
}

// Read-side counterpart of canAcceptBytes, answered from the flag a read event set or by polling.
bool AsyncUdpSocket::hasBytesAvailable(Family family) const {
    if (flags_ & (family == kV4 ? kSock4HasBytesAvailable : kSock6HasBytesAvailable)) return true;
    const auto* socket = socketFor(family);
    if (!socket || !socket->isValid()) {
        pf::SystemLog::log("Error - Could not get CFSocketNativeHandle from CFSocketRef");
        return false;
    }
    return socket->isReadable();
}

// --- closing ---

void AsyncUdpSocket::emptyQueues() {
    // Current operations end without any delegate callback, so their tags and those still queued
    // go unreported.
    if (currentSend_) endCurrentSend();
    if (currentReceive_) endCurrentReceive();
    sendQueue_.clear();
    receiveQueue_.clear();
    // Pending posted calls are voided and the coalescing flags cleared, so later requests are not
    // blocked by calls that will never run.
    cancelScheduledCalls();
    flags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
}

void AsyncUdpSocket::closeSocket(Family family) {
    // The slot is emptied before the socket is invalidated, which stops its callbacks.
    if (auto socket = std::exchange(sockets_[family], nullptr)) socket->invalidate();
}

// Can run more than once: each call empties the queues, closes both sockets again and posts
// another close notification while the object and the delegate are both alive.
void AsyncUdpSocket::close() {
    emptyQueues();
    closeSocket(kV4);
    closeSocket(kV6);
    // Clearing the handle and the loop makes schedule and startTimer do nothing afterwards.
    const pf::RunLoop::Handle loop = std::exchange(loopHandle_, {});
    runLoop_ = nullptr;
    // Both held weakly: a socket destroyed before the call runs reports nothing, and one
    // being destroyed now schedules nothing. The notification goes to the socket's thread;
    // after a first close, that is the caller's.
    if (auto weak = weak_from_this(); !weak.expired() && !delegate_.expired()) {
        (loop ? loop : pf::RunLoop::current().handle()).post([weak, delegate = delegate_] {
            auto self = weak.lock();
            auto target = delegate.lock();
            if (self && target) target->onUdpSocketDidClose(*self);
        });
    }
    // Set last, after the notification is posted; kDidClose then refuses sends, receives, binds
    // and connects.
    flags_ |= kDidClose;
}

// Forbids new operations at once, while the close itself waits until the queues drain.
void AsyncUdpSocket::closeAfterSending() {
    if (isClosed()) return;
    flags_ |= kForbidSendReceive | kCloseAfterSends;
    maybeScheduleClose();
}

void AsyncUdpSocket::closeAfterReceiving() {
    if (isClosed()) return;
    flags_ |= kForbidSendReceive | kCloseAfterReceives;
    maybeScheduleClose();
}

void AsyncUdpSocket::closeAfterSendingAndReceiving() {
    if (isClosed()) return;
    flags_ |= kForbidSendReceive | kCloseAfterSends | kCloseAfterReceives;
    maybeScheduleClose();
}

// When sends are awaited, receives are awaited too only if their flag is also set; for example,
// closeAfterSending with no sends pending closes even though receives remain. The close is posted,
// not run now.
void AsyncUdpSocket::maybeScheduleClose() {
    const bool sendsDone = sendQueue_.empty() && !currentSend_;
    const bool receivesDone = receiveQueue_.empty() && !currentReceive_;
    bool shouldClose = false;
    if (flags_ & kCloseAfterSends) {
        shouldClose = sendsDone && (!(flags_ & kCloseAfterReceives) || receivesDone);
    } else if (flags_ & kCloseAfterReceives) {
        shouldClose = receivesDone;
    }
    if (shouldClose) schedule(&AsyncUdpSocket::close);
}

// --- addresses and state ---

std::optional<std::string> AsyncUdpSocket::localHost() {
    // The result is cached only once the socket is bound, since the address can still change
    // before that; the IPv4 socket is asked first.
    if (cachedLocalHost_) return cachedLocalHost_;
    auto* socket = socketFor(kV4) ? socketFor(kV4) : socketFor(kV6);
    if (!socket) return std::nullopt;
    auto address = socket->localAddress();
    if (!address) return std::nullopt;
    auto host = addressHost(*address);
    if (flags_ & kDidBind) cachedLocalHost_ = host;
    return host;
}

std::uint16_t AsyncUdpSocket::localPort() {
    // A port of 0 counts as uncached, so an unbound socket is asked every time.
    if (cachedLocalPort_ != 0) return cachedLocalPort_;
    auto* socket = socketFor(kV4) ? socketFor(kV4) : socketFor(kV6);
    if (!socket) return 0;
    auto address = socket->localAddress();
    const std::uint16_t port = address ? pf::DatagramSocket::portOf(*address).value_or(0) : 0;
    if (flags_ & kDidBind) cachedLocalPort_ = port;
    return port;
}

// Same pattern for the peer, cached only once connected.
std::optional<std::string> AsyncUdpSocket::connectedHost() {
    if (cachedConnectedHost_) return cachedConnectedHost_;
    auto* socket = socketFor(kV4) ? socketFor(kV4) : socketFor(kV6);
    if (!socket) return std::nullopt;
    auto address = socket->peerAddress();
    if (!address) return std::nullopt;
    auto host = addressHost(*address);
    if (flags_ & kDidConnect) cachedConnectedHost_ = host;
    return host;
}

std::uint16_t AsyncUdpSocket::connectedPort() {
    if (cachedConnectedPort_ != 0) return cachedConnectedPort_;
    auto* socket = socketFor(kV4) ? socketFor(kV4) : socketFor(kV6);
    if (!socket) return 0;
    auto address = socket->peerAddress();
    const std::uint16_t port = address ? pf::DatagramSocket::portOf(*address).value_or(0) : 0;
    if (flags_ & kDidConnect) cachedConnectedPort_ = port;
    return port;
}

bool AsyncUdpSocket::isConnected() const { return (flags_ & kDidConnect) && !isClosed(); }

// Compares the peer's text form and its port, so host must be written in the same form addressHost
// produces.
bool AsyncUdpSocket::isConnectedToHost(const std::string& host, std::uint16_t port) {
    return connectedHost() == host && connectedPort() == port;
}

bool AsyncUdpSocket::isClosed() const { return (flags_ & kDidClose) != 0; }
bool AsyncUdpSocket::isIPv4() const { return sockets_[kV4] != nullptr; }
bool AsyncUdpSocket::isIPv6() const { return sockets_[kV6] != nullptr; }

namespace {

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Compares only the address part, ignoring ports, and only when both sides are of the same family.
bool sameHost(const sockaddr* interfaceAddress, const pf::SocketAddress& local) {
    if (!interfaceAddress) return false;
    if (interfaceAddress->sa_family == AF_INET && local.size() == sizeof(sockaddr_in)) {
        sockaddr_in a{}, b{};
        std::memcpy(&a, interfaceAddress, sizeof a);
        std::memcpy(&b, local.data(), sizeof b);
        return a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (interfaceAddress->sa_family == AF_INET6 && local.size() == sizeof(sockaddr_in6)) {
        sockaddr_in6 a{}, b{};
        std::memcpy(&a, interfaceAddress, sizeof a);
        std::memcpy(&b, local.data(), sizeof b);
        return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

std::uint32_t AsyncUdpSocket::maximumTransmissionUnit() const {
    // The interface is found by the socket's own address: the descriptor is no interface index.
    const auto* socket = sockets_[kV4] ? sockets_[kV4].get() : sockets_[kV6].get();
    // Returns 0 whenever the socket, its address, the interface or its MTU cannot be found.
    if (!socket || socket->nativeHandle() <= 0) return 0;
    const auto local = socket->localAddress();
    if (!local) return 0;
    ifaddrs* raw = nullptr;
    // The unique_ptr frees the interface list on every return path.
    if (getifaddrs(&raw) != 0) return 0;
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    // The first interface whose address equals the socket's local address is the one whose MTU is
    // reported.
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !sameHost(entry->ifa_addr, *local)) continue;
        ifreq request{};
        // The name is copied with room left for the terminator, which value-initialising request
        // has already zeroed.
        std::strncpy(request.ifr_name, entry->ifa_name, IFNAMSIZ - 1);
        if (ioctl(socket->nativeHandle(), SIOCGIFMTU, &request) != 0) return 0;
        return request.ifr_mtu > 0 ? static_cast<std::uint32_t>(request.ifr_mtu) : 0;
    }
    return 0;
}

// --- run-loop placement ---

bool AsyncUdpSocket::moveToRunLoop(pf::RunLoop* runLoop) {
    // Cancels pending calls, unschedules the sockets, switches loops, recreates the timers and
    // reschedules the sockets. It then posts the dequeue and close checks on the new loop to
    // replace the calls that were cancelled.
    if (!runLoop) return false;
    if (runLoop == runLoop_) return true;
    cancelScheduledCalls();
    // Cleared so the reposted dequeue calls, and later requests, can be scheduled.
    flags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
    for (auto& socket : sockets_)
        if (socket) socket->unschedule();
    runLoop_ = runLoop;
    loopHandle_ = runLoop->handle();
    // Timers cannot change loops: each is replaced by one with the same fire date.
    auto moveTimer = [&](std::shared_ptr<pf::Timer>& timer, bool forSend) {
        if (!timer) return;
        const auto fireDate = timer->fireDate();
        timer->invalidate();
        // A zero interval with no repeat makes the replacement a one-shot timer at the old fire
        // date. It must go into the stored pointer, since the time-out handlers ignore any other
        // timer.
        timer = pf::Timer::create(fireDate, pf::Timer::Duration(0), false, timeoutBlock(forSend));
        timer->schedule(*runLoop_);
    };
    moveTimer(sendTimer_, true);
    moveTimer(receiveTimer_, false);
    for (auto& socket : sockets_)
        if (socket) socket->schedule(*runLoop_);
    // maybeScheduleClose is posted too, so a pending close-after still happens.
    schedule(&AsyncUdpSocket::maybeDequeueSend);
    schedule(&AsyncUdpSocket::maybeDequeueReceive);
    schedule(&AsyncUdpSocket::maybeScheduleClose);
    return true;
}

// An empty list is refused and an unchanged one is accepted as it is. Otherwise pending calls are
// voided and reposted, as in moveToRunLoop.
bool AsyncUdpSocket::setRunLoopModes(const std::vector<std::string>& modes) {
    if (modes.empty()) return false;
    if (modes == runLoopModes_) return true;
    cancelScheduledCalls();
    flags_ &= ~(kDequeueSendScheduled | kDequeueReceiveScheduled);
    runLoopModes_ = modes;
    schedule(&AsyncUdpSocket::maybeDequeueSend);
    schedule(&AsyncUdpSocket::maybeDequeueReceive);
    schedule(&AsyncUdpSocket::maybeScheduleClose);
    return true;
}
