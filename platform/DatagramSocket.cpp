// GCC flags Asio's atomic fences under -fsanitize=thread; see RunLoop.cpp.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "platform/DatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <cstring>

#include "platform/SystemLog.h"

namespace pf {

namespace {

// Reads errno into an error_code; call it right after the failing system call, before anything
// else can change errno.
std::error_code lastError() { return {errno, std::system_category()}; }

// Polls one descriptor with a zero time-out and retries on EINTR; a closed socket (fd -1) is never
// ready.
bool pollFor(int fd, short events) {
    if (fd < 0) return false;
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // poll may report POLLERR or POLLHUP without the requested bit, and those do not count as
    // ready here.
    return ready > 0 && (entry.revents & events) != 0;
}

}  // namespace

// The socket's presence on one loop: an Asio descriptor that waits for readiness. Handlers
// hold the source; once detached (owner reset) they report nothing.
struct DatagramSocket::Source : std::enable_shared_from_this<Source> {
    // The Asio descriptor adopts the socket's fd, so detach must release it instead of letting the
    // descriptor close it.
    Source(RunLoop& loop, int fd) : keepAlive(loop.handle()), descriptor(loop.context(), fd) {}

    // Queues one wait for the event. The handler holds the source, which keeps it alive until Asio
    // runs or cancels the wait.
    void wait(Event event) {
        const auto type = event == kReadEvent ? asio::posix::descriptor_base::wait_read
                                              : asio::posix::descriptor_base::wait_write;
        // On cancellation or error nothing is reported. Otherwise the event is reported only while
        // the socket exists and this source is still its current one, so a wait left over from an
        // earlier schedule stays silent.
        descriptor.async_wait(type, [self = shared_from_this(), event](const asio::error_code& e) {
            if (e) return;
            auto socket = self->owner.lock();
            if (!socket || socket->source_ != self) return;
            // Cleared before the callback runs, so the callback can arm the same event again
            // through enableCallbacks.
            socket->armed_ &= ~static_cast<unsigned>(event);
            // A copy: the callback may invalidate the socket.
            if (auto callback = socket->callback_) callback(*socket, event);
        });
    }

    // Resets owner first so any handler already queued finds no socket; cancel then ends pending
    // waits with an error.
    void detach() {
        owner.reset();
        asio::error_code ignored;
        descriptor.cancel(ignored);
        (void)descriptor.release();  // the descriptor belongs to the socket
    }

    // Keeps the loop's Asio context alive while the descriptor refers to it, also when the
    // socket is invalidated after the loop's thread has ended.
    RunLoop::Handle keepAlive;
    asio::posix::stream_descriptor descriptor;
    // Weak so that a pending wait does not keep the socket alive; schedule sets it after
    // construction.
    std::weak_ptr<DatagramSocket> owner;
};

std::shared_ptr<DatagramSocket> DatagramSocket::create(int family, Callback callback,
                                                       std::error_code* error) {
    // Non-blocking, so receiveFrom and sendTo return EAGAIN instead of waiting.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        if (error) *error = lastError();
        return nullptr;
    }
    // The private Passkey means only create can build a socket, so every socket is shared-owned,
    // which weak_from_this in schedule relies on.
    return std::make_shared<DatagramSocket>(Passkey{}, fd, family, std::move(callback));
}

DatagramSocket::DatagramSocket(Passkey, int fd, int family, Callback callback)
    : fd_(fd), family_(family), callback_(std::move(callback)) {}

DatagramSocket::~DatagramSocket() { invalidate(); }

void DatagramSocket::schedule(RunLoop& loop) {
    // Detaches any earlier source first, so only one source is ever current; arm(armed_) then
    // re-arms on the new loop every event still pending.
    unschedule();
    if (!fd_.valid()) return;
    try {
        source_ = std::make_shared<Source>(loop, fd_.get());
    } catch (const std::exception& e) {
        SystemLog::log(SystemLog::Level::Error,
                       std::string("DatagramSocket: cannot watch the socket: ") + e.what());
        return;
    }
    source_->owner = weak_from_this();
    arm(armed_);
}

void DatagramSocket::unschedule() {
    // source_ is already null while detach runs, so no handler can take the old source for the
    // current one.
    if (auto source = std::exchange(source_, nullptr)) source->detach();
}

void DatagramSocket::enableCallbacks(unsigned events) {
    // Only events not yet armed get a new wait, so arming twice never queues two waits: with
    // armed_ = 1 and events = 3, fresh is 2.
    const unsigned fresh = events & ~armed_ & (kReadEvent | kWriteEvent);
    armed_ |= fresh;
    arm(fresh);
}

void DatagramSocket::arm(unsigned events) {
    if (!source_) return;
    if (events & kReadEvent) source_->wait(kReadEvent);
    if (events & kWriteEvent) source_->wait(kWriteEvent);
}

void DatagramSocket::invalidate() {
    // Unschedules first, so the descriptor is released and its waits cancelled before the fd is
    // closed.
    unschedule();
    callback_ = nullptr;
    armed_ = 0;
    fd_.reset();
}

bool DatagramSocket::isReadable() const { return pollFor(fd_.get(), POLLIN); }
bool DatagramSocket::isWritable() const { return pollFor(fd_.get(), POLLOUT); }

std::error_code DatagramSocket::setOption(int level, int name, const void* value,
                                          socklen_t length) {
    if (::setsockopt(fd_.get(), level, name, value, length) != 0) return lastError();
    return {};
}

std::error_code DatagramSocket::bind(const SocketAddress& address) {
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(address.data()),
               static_cast<socklen_t>(address.size())) != 0) {
        return lastError();
    }
    return {};
}

std::error_code DatagramSocket::connect(const SocketAddress& address) {
    int result;
    do {
        result = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(address.data()),
                           static_cast<socklen_t>(address.size()));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return lastError();
    return {};
}

std::error_code DatagramSocket::sendTo(const Data& bytes, const SocketAddress* address) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a would-be SIGPIPE into an error code; EINTR is retried, and other
        // errors are returned as they are.
        sent = address ? ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(address->data()),
                                  static_cast<socklen_t>(address->size()))
                       : ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return lastError();
    return {};
}

std::error_code DatagramSocket::receiveFrom(std::size_t maxSize, Datagram& datagram) {
    // The buffer is sized to maxSize for the kernel, then cut to the bytes received; a longer
    // datagram arrives truncated to maxSize.
    datagram.bytes.resize(maxSize);
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t received;
    do {
        received = ::recvfrom(fd_.get(), datagram.bytes.data(), maxSize, 0,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        const auto error = lastError();
        // On error the bytes are emptied and the sender is left as it was.
        datagram.bytes.clear();
        return error;
    }
    datagram.bytes.resize(static_cast<std::size_t>(received));
    datagram.bytes.shrink_to_fit();
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&sender);
    // Clamped so that a reported length larger than the storage cannot read past it.
    datagram.sender.assign(begin, begin + std::min<std::size_t>(senderLength, sizeof sender));
    return {};
}

namespace {

using NameQuery = int (*)(int, sockaddr*, socklen_t*);

std::optional<SocketAddress> queryAddress(int fd, int family, NameQuery query) {
    if (fd < 0) return std::nullopt;
    sockaddr_storage address{};
    // The starting length follows the family; the result is cut to the length the kernel reports
    // back.
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&address);
    return SocketAddress(begin, begin + std::min<std::size_t>(length, sizeof address));
}

}  // namespace

std::optional<SocketAddress> DatagramSocket::localAddress() const {
    return queryAddress(fd_.get(), family_, ::getsockname);
}

std::optional<SocketAddress> DatagramSocket::peerAddress() const {
    return queryAddress(fd_.get(), family_, ::getpeername);
}

std::optional<std::string> DatagramSocket::hostOf(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    // The byte count picks the layout and the family field must agree with it: 16 bytes with
    // AF_INET, 28 with AF_INET6. memcpy into a local struct avoids unaligned reads from the Data
    // bytes.
    if (address.size() == sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, address.data(), sizeof in);
        if (in.sin_family == AF_INET && ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text))
            return std::string(text);
    } else if (address.size() == sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address.data(), sizeof in6);
        if (in6.sin6_family == AF_INET6 && ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text))
            return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> DatagramSocket::portOf(const SocketAddress& address) {
    if (address.size() == sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, address.data(), sizeof in);
        // The port is stored in network byte order; ntohs gives the host value.
        if (in.sin_family == AF_INET) return ntohs(in.sin_port);
    } else if (address.size() == sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address.data(), sizeof in6);
        if (in6.sin6_family == AF_INET6) return ntohs(in6.sin6_port);
    }
    return std::nullopt;
}

}  // namespace pf
