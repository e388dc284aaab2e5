#pragma once

// One UDP socket of one family (AF_INET or AF_INET6) whose readiness is reported on a run
// loop, as the platform's run-loop socket wrappers do: a read or write event is armed once
// (enableCallbacks) and reported once to the callback, on the loop's thread; whoever wants
// the next one arms again. The socket owns its descriptor (non-blocking, close-on-exec) and
// closes it when invalidated or destroyed. Addresses are the kernel's own structures as bytes:
// sockaddr_in (16 bytes) or sockaddr_in6 (28 bytes); Linux addresses carry no length byte.
// Not thread-safe: schedule, arm and invalidate on the loop's thread.
//
// Example:
//   auto socket = pf::DatagramSocket::create(AF_INET, [](auto& s, auto event) { ... });
//   socket->schedule(pf::RunLoop::current());
//   socket->enableCallbacks(pf::DatagramSocket::kReadEvent);

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/RunLoop.h"
#include "platform/ScopedFd.h"
#include "platform/Value.h"

namespace pf {

// A socket address in the kernel's layout (sockaddr_in or sockaddr_in6), as bytes.
using SocketAddress = Data;

class DatagramSocket : public std::enable_shared_from_this<DatagramSocket> {
    struct Passkey {};

public:
    enum Event : unsigned { kReadEvent = 1, kWriteEvent = 2 };
    // Called on the loop's thread with the one event that became ready.
    using Callback = std::function<void(DatagramSocket& socket, Event event)>;

    // A new UDP socket of the family; null (and the system's error) when none can be made.
    static std::shared_ptr<DatagramSocket> create(int family, Callback callback,
                                                  std::error_code* error = nullptr);
    DatagramSocket(Passkey, int fd, int family, Callback callback);
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;
    ~DatagramSocket();

    int family() const { return family_; }
    // The descriptor; -1 once invalidated.
    int nativeHandle() const { return fd_.get(); }
    bool isValid() const { return fd_.valid(); }

    // Attaches the socket's events to a loop (detaching it from any earlier one); events armed
    // before are armed there. Detaching keeps what is armed for the next attach.
    void schedule(RunLoop& loop);
    void unschedule();
    // Arms the events (a mask of Event) for one report each; an armed event stays armed.
    void enableCallbacks(unsigned events);
    // Detaches, closes the descriptor and drops the callback; no event is reported afterwards.
    void invalidate();

    // Zero-time-out readiness polls.
    bool isReadable() const;
    bool isWritable() const;

    std::error_code setOption(int level, int name, const void* value, socklen_t length);
    template <typename T>
    std::error_code setOption(int level, int name, const T& value) {
        return setOption(level, name, &value, static_cast<socklen_t>(sizeof value));
    }
    std::error_code bind(const SocketAddress& address);
    std::error_code connect(const SocketAddress& address);
    // Sends one datagram to the address, or to the connected peer when there is none.
    std::error_code sendTo(const Data& bytes, const SocketAddress* address);

    struct Datagram {
        Data bytes;            // cut to the size asked for when the datagram was longer
        SocketAddress sender;  // as the kernel reports it
    };
    // Reads one waiting datagram of at most maxSize bytes; EAGAIN when none waits.
    std::error_code receiveFrom(std::size_t maxSize, Datagram& datagram);

    std::optional<SocketAddress> localAddress() const;
    std::optional<SocketAddress> peerAddress() const;

    // The text form of an address's host (dotted IPv4 or standard IPv6) and its port in host
    // byte order; nothing for bytes that are not a whole address of a known family.
    static std::optional<std::string> hostOf(const SocketAddress& address);
    static std::optional<std::uint16_t> portOf(const SocketAddress& address);

private:
    struct Source;
    void arm(unsigned events);

    ScopedFd fd_;
    const int family_;
    Callback callback_;
    unsigned armed_ = 0;              // events armed and not yet reported
    std::shared_ptr<Source> source_;  // while scheduled
};

}  // namespace pf
