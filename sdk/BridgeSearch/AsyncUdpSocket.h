#pragma once

// An asynchronous UDP socket that lives on one run loop: up to two datagram sockets (IPv4 and
// IPv6) with binding, connecting, multicast membership, broadcast, and FIFO queues of sends
// and receives, each with a time-out and a caller's tag. Nothing blocks: readiness arrives as
// a run-loop event, every queue step is a zero-delay call on the loop, and results arrive as
// calls on the delegate (held weakly). Not thread-safe: use it on the thread whose run loop it
// lives on. Misuse (a second bind, a join before bind, ...) answers false with an error of
// domain "AsyncUdpSocketException" and leaves the state as it was.
//
// Example:
//   auto socket = AsyncUdpSocket::create(delegate);
//   socket->bindToPort(0, nullptr);
//   socket->sendData(bytes, "239.255.255.250", 1900, 5s, 1);
//   socket->receiveWithTimeout(5s, 1);

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DatagramSocket.h"
#include "platform/Error.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/Value.h"
#include "sdk/BridgeSearch/AsyncReceivePacket.h"
#include "sdk/BridgeSearch/AsyncSendPacket.h"

inline constexpr std::string_view kAsyncUdpSocketErrorDomain = "AsyncUdpSocketErrorDomain";
inline constexpr std::string_view kAsyncUdpSocketExceptionDomain = "AsyncUdpSocketException";
inline constexpr std::string_view kNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
inline constexpr std::string_view kStreamPOSIXErrorDomain = "kCFStreamErrorDomainPOSIX";
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// The one run-loop mode there is.
inline constexpr std::string_view kDefaultRunLoopMode = "kCFRunLoopDefaultMode";

enum AsyncUdpSocketError : std::int64_t {
    AsyncUdpSocketCFSocketError = -1,
    AsyncUdpSocketNoError = 0,
    AsyncUdpSocketBadParameter = 1,
    AsyncUdpSocketIPv4Unavailable = 2,
    AsyncUdpSocketIPv6Unavailable = 3,
    AsyncUdpSocketSendTimeoutError = 4,
    AsyncUdpSocketReceiveTimeoutError = 5,
};

class AsyncUdpSocket;

// Receives the socket's results on the socket's thread. Every operation is optional.
class AsyncUdpSocketDelegate {
public:
    virtual ~AsyncUdpSocketDelegate() = default;
    virtual void onUdpSocketDidSendDataWithTag(AsyncUdpSocket& sock, std::int64_t tag);
    virtual void onUdpSocketDidNotSendDataWithTagDueToError(AsyncUdpSocket& sock, std::int64_t tag,
                                                            const pf::ErrorPtr& error);
    // True ends the receive operation; false drops the datagram and keeps it listening.
    // The default answers true.
    virtual bool onUdpSocketDidReceiveDataWithTagFromHostPort(AsyncUdpSocket& sock,
                                                              const pf::Data& data,
                                                              std::int64_t tag,
                                                              const std::string& host,
                                                              std::uint16_t port);
    virtual void onUdpSocketDidNotReceiveDataWithTagDueToError(AsyncUdpSocket& sock,
                                                               std::int64_t tag,
                                                               const pf::ErrorPtr& error);
    // After close, as a zero-delay call on the socket's thread; never from inside close.
    virtual void onUdpSocketDidClose(AsyncUdpSocket& sock);
};

class AsyncUdpSocket : public std::enable_shared_from_this<AsyncUdpSocket> {
    struct Passkey {};

public:
    using Timeout = AsyncUdpTimeout;

    // State bits of flags().
    static constexpr std::uint16_t kDidBind = 0x0001;
    static constexpr std::uint16_t kDidConnect = 0x0002;
    static constexpr std::uint16_t kSock4CanAcceptBytes = 0x0004;
    static constexpr std::uint16_t kSock6CanAcceptBytes = 0x0008;
    static constexpr std::uint16_t kSock4HasBytesAvailable = 0x0010;
    static constexpr std::uint16_t kSock6HasBytesAvailable = 0x0020;
    static constexpr std::uint16_t kForbidSendReceive = 0x0040;
    static constexpr std::uint16_t kCloseAfterSends = 0x0080;
    static constexpr std::uint16_t kCloseAfterReceives = 0x0100;
    static constexpr std::uint16_t kDidClose = 0x0200;
    static constexpr std::uint16_t kDequeueSendScheduled = 0x0400;
    static constexpr std::uint16_t kDequeueReceiveScheduled = 0x0800;
    static constexpr std::uint16_t kFlipFlop = 0x1000;

    static constexpr std::uint32_t kDefaultMaxReceiveBufferSize = 9216;

    // initWithDelegate:userData:enableIPv4:enableIPv6: and the forms that forward to it. The
    // socket lives on the calling thread's run loop.
    static std::shared_ptr<AsyncUdpSocket> create(std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                                                  std::int64_t userData, bool enableIPv4,
                                                  bool enableIPv6);
    static std::shared_ptr<AsyncUdpSocket> create();
    static std::shared_ptr<AsyncUdpSocket> create(std::weak_ptr<AsyncUdpSocketDelegate> delegate);
    static std::shared_ptr<AsyncUdpSocket> create(std::weak_ptr<AsyncUdpSocketDelegate> delegate,
                                                  std::int64_t userData);
    static std::shared_ptr<AsyncUdpSocket> createIPv4();
    static std::shared_ptr<AsyncUdpSocket> createIPv6();

    AsyncUdpSocket(Passkey, std::weak_ptr<AsyncUdpSocketDelegate> delegate, std::int64_t userData);
    AsyncUdpSocket(const AsyncUdpSocket&) = delete;
    AsyncUdpSocket& operator=(const AsyncUdpSocket&) = delete;
    // Closes; a destroyed socket does not report its close.
    ~AsyncUdpSocket();

    std::weak_ptr<AsyncUdpSocketDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<AsyncUdpSocketDelegate> delegate) { delegate_ = delegate; }
    std::int64_t userData() const { return userData_; }
    void setUserData(std::int64_t userData) { userData_ = userData; }
    std::uint32_t maxReceiveBufferSize() const { return maxReceiveBufferSize_; }
    void setMaxReceiveBufferSize(std::uint32_t size) { maxReceiveBufferSize_ = size; }
    std::uint16_t flags() const { return flags_; }

    // Binding, connecting and options. Each answers false and, when `error` is given, sets it.
    [[nodiscard]] bool bindToPort(std::uint16_t port, pf::ErrorPtr* error);
    [[nodiscard]] bool bindToAddress(const std::optional<std::string>& host, std::uint16_t port,
                                     pf::ErrorPtr* error);
    [[nodiscard]] bool connectToHost(const std::optional<std::string>& host, std::uint16_t port,
                                     pf::ErrorPtr* error);
    [[nodiscard]] bool connectToAddress(const pf::SocketAddress& remoteAddr, pf::ErrorPtr* error);
    [[nodiscard]] bool joinMulticastGroup(const std::string& group, pf::ErrorPtr* error);
    [[nodiscard]] bool joinMulticastGroup(const std::string& group,
                                          const std::optional<std::string>& address,
                                          pf::ErrorPtr* error);
    [[nodiscard]] bool enableBroadcast(bool flag, pf::ErrorPtr* error);

    // Queue a send; false (and nothing queued, no delegate call) when refused.
    bool sendData(const pf::Data& data, Timeout timeout, std::int64_t tag);
    bool sendData(const pf::Data& data, const std::string& host, std::uint16_t port,
                  Timeout timeout, std::int64_t tag);
    bool sendData(const pf::Data& data, const pf::SocketAddress& remoteAddr, Timeout timeout,
                  std::int64_t tag);
    // Queue a receive; ignored on a closed or closing socket.
    void receiveWithTimeout(Timeout timeout, std::int64_t tag);

    void close();
    void closeAfterSending();
    void closeAfterReceiving();
    void closeAfterSendingAndReceiving();

    std::optional<std::string> localHost();
    std::uint16_t localPort();
    std::optional<std::string> connectedHost();
    std::uint16_t connectedPort();
    bool isConnected() const;
    bool isConnectedToHost(const std::string& host, std::uint16_t port);
    bool isClosed() const;
    bool isIPv4() const;
    bool isIPv6() const;
    // The MTU of the interface holding the socket's local address; 0 when none does.
    std::uint32_t maximumTransmissionUnit() const;

    // Moves the sources, timers and pending queue steps to another run loop; false for none.
    bool moveToRunLoop(pf::RunLoop* runLoop);
    // False for an empty list. There is one mode; the list is kept as given.
    bool setRunLoopModes(const std::vector<std::string>& modes);
    std::vector<std::string> runLoopModes() const { return runLoopModes_; }

    // Address conversions (0 or the resolver's error code); each output only when asked for.
    static int convertForBindHost(const std::optional<std::string>& host, std::uint16_t port,
                                  pf::SocketAddress* address4, pf::SocketAddress* address6);
    static int convertForSendHost(const std::optional<std::string>& host, std::uint16_t port,
                                  pf::SocketAddress* address4, pf::SocketAddress* address6);
    // The numeric text of an address; nothing when the bytes are not an address.
    static std::optional<std::string> addressHost(const pf::SocketAddress& address);

private:
    enum Family { kV4 = 0, kV6 = 1 };

    void createSocket(Family family);
    void doSocketCallback(Family family, pf::DatagramSocket::Event event);
    pf::DatagramSocket* socketFor(Family family) const { return sockets_[family].get(); }
    bool refuseWhenMisused(pf::ErrorPtr* error,
                           std::initializer_list<std::pair<bool, const char*>> tests);

    // Zero-delay calls on the loop; dropped when cancelScheduledCalls() runs first.
    void schedule(void (AsyncUdpSocket::*step)());
    void cancelScheduledCalls();
    pf::Timer::Block timeoutBlock(bool forSend);
    std::shared_ptr<pf::Timer> startTimer(Timeout timeout, bool forSend);

    void scheduleDequeueSend();
    void maybeDequeueSend();
    void doSend(Family family);
    void completeCurrentSend();
    void failCurrentSend(const pf::ErrorPtr& error);
    void endCurrentSend();
    void doSendTimeout(pf::Timer& timer);

    void scheduleDequeueReceive();
    void maybeDequeueReceive();
    void doReceive(Family family);
    bool maybeCompleteCurrentReceive();
    void failCurrentReceive(const pf::ErrorPtr& error);
    void endCurrentReceive();
    void doReceiveTimeout(pf::Timer& timer);

    bool canAcceptBytes(Family family) const;
    bool hasBytesAvailable(Family family) const;
    Family familyForPacket(const AsyncSendPacket& packet) const;
    void emptyQueues();
    void closeSocket(Family family);
    void maybeScheduleClose();

    std::shared_ptr<pf::DatagramSocket> sockets_[2];  // theSocket4, theSocket6
    pf::RunLoop* runLoop_ = nullptr;                  // none after close
    pf::RunLoop::Handle loopHandle_;                  // of runLoop_; posts stay safe after it
    std::vector<std::string> runLoopModes_{std::string(kDefaultRunLoopMode)};
    std::deque<std::shared_ptr<AsyncSendPacket>> sendQueue_;
    std::shared_ptr<AsyncSendPacket> currentSend_;
    std::shared_ptr<pf::Timer> sendTimer_;
    std::deque<std::shared_ptr<AsyncReceivePacket>> receiveQueue_;
    std::shared_ptr<AsyncReceivePacket> currentReceive_;
    std::shared_ptr<pf::Timer> receiveTimer_;
    std::weak_ptr<AsyncUdpSocketDelegate> delegate_;
    std::uint16_t flags_ = 0;
    std::int64_t userData_;
    std::optional<std::string> cachedLocalHost_;
    std::uint16_t cachedLocalPort_ = 0;
    std::optional<std::string> cachedConnectedHost_;
    std::uint16_t cachedConnectedPort_ = 0;
    std::uint32_t maxReceiveBufferSize_ = kDefaultMaxReceiveBufferSize;
    std::uint64_t callGeneration_ = 0;  // bumped to drop the scheduled calls
};
