#pragma once

// One queued send of AsyncUdpSocket: the datagram, where it goes (none on a connected socket),
// how long it may take and the caller's tag. Owned by the socket's send queue, then by its
// current-send slot.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/DatagramSocket.h"
#include "platform/Value.h"

// Seconds, as the socket's callers give them; a negative value means no time-out.
using AsyncUdpTimeout = std::chrono::duration<double>;

class AsyncSendPacket {
public:
    AsyncSendPacket(pf::Data data, std::optional<pf::SocketAddress> address,
                    AsyncUdpTimeout timeout, std::int64_t tag)
        : buffer(std::move(data)), address(std::move(address)), timeout(timeout), tag(tag) {}

    pf::Data buffer;                           // never empty
    std::optional<pf::SocketAddress> address;  // 16 or 28 bytes; none on a connected socket
    AsyncUdpTimeout timeout;
    std::int64_t tag;
};
