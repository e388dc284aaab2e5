#pragma once

// One queued receive of AsyncUdpSocket: how long it may wait, the caller's tag, and the
// datagram with its sender once one has arrived for it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/BridgeSearch/AsyncSendPacket.h"

class AsyncReceivePacket {
public:
    AsyncReceivePacket(AsyncUdpTimeout timeout, std::int64_t tag) : timeout(timeout), tag(tag) {}

    AsyncUdpTimeout timeout;  // negative: no time-out
    std::int64_t tag;
    std::optional<pf::Data> buffer;   // the datagram received for this operation
    std::optional<std::string> host;  // its sender's address as text
    std::uint16_t port = 0;           // its sender's port
};
