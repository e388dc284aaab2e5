/*
 * Exercises pf::DatagramSocket over loopback UDP: sockets are created and bound through
 * boundSocket, attached to the main run loop with schedule, and armed with enableCallbacks before
 * any event reaches their callback. The tests drive the loop with runPending and runUntil and
 * check what the Recorder collected, then read and write directly with sendTo and receiveFrom.
 * Calls such as bind, connect, sendTo and receiveFrom return an error value that is false on
 * success and compares equal to a std::errc on failure, so success is asserted with ASSERT_FALSE.
 */
#include "platform/DatagramSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Upper bound for each runUntil wait; a passing run finishes long before it, and only a hang
// reaches it.
constexpr auto kSafety = 10s;  // safety net only

pf::SocketAddress loopback4(std::uint16_t port = 0) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in);
    return pf::SocketAddress(bytes, bytes + sizeof in);
}

pf::SocketAddress loopback6(std::uint16_t port = 0) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = in6addr_loopback;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6);
    return pf::SocketAddress(bytes, bytes + sizeof in6);
}

// Collects every event reported to the socket whose callback it made, in order; the lambda
// captures this, so the Recorder must outlive that socket's callbacks.
struct Recorder {
    std::vector<pf::DatagramSocket::Event> events;
    pf::DatagramSocket::Callback callback() {
        return [this](pf::DatagramSocket&, pf::DatagramSocket::Event event) {
            events.push_back(event);
        };
    }
};

// Returns null when either creation or bind fails, so callers can assert on it or, for IPv6, skip
// the test.
std::shared_ptr<pf::DatagramSocket> boundSocket(int family, pf::DatagramSocket::Callback callback) {
    auto socket = pf::DatagramSocket::create(family, std::move(callback));
    if (!socket) return nullptr;
    if (socket->bind(family == AF_INET ? loopback4() : loopback6())) return nullptr;
    return socket;
}

TEST(DatagramSocketTest, ReportsEachArmedEventOnceOnTheLoop) {
    pf::RunLoop& loop = pf::RunLoop::main();
    Recorder recorder;
    auto receiver = boundSocket(AF_INET, recorder.callback());
    ASSERT_TRUE(receiver);
    receiver->schedule(loop);
    auto sender = boundSocket(AF_INET, nullptr);
    ASSERT_TRUE(sender);
    const auto to = *receiver->localAddress();
    EXPECT_EQ(pf::DatagramSocket::hostOf(to), "127.0.0.1");
    EXPECT_NE(pf::DatagramSocket::portOf(to), 0);

    // Nothing is reported before arming, even with a datagram waiting.
    ASSERT_FALSE(sender->sendTo(pf::Data{1, 2, 3}, &to));
    // The datagram is already queued (isReadable is true), but with no event armed the loop
    // reports nothing.
    loop.runPending();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(receiver->isReadable());

    receiver->enableCallbacks(pf::DatagramSocket::kReadEvent | pf::DatagramSocket::kWriteEvent);
    // Arming read and write gives one event each: a datagram is waiting and the socket can send.
    ASSERT_TRUE(loop.runUntil([&] { return recorder.events.size() == 2; }, kSafety));
    loop.runPending();
    EXPECT_EQ(recorder.events.size(), 2u);  // once per arming, though both stay ready

    pf::DatagramSocket::Datagram datagram;
    // 9216 is the largest size read; the three-byte datagram fits whole, and its sender is the
    // sending socket's bound address.
    ASSERT_FALSE(receiver->receiveFrom(9216, datagram));
    EXPECT_EQ(datagram.bytes, (pf::Data{1, 2, 3}));
    EXPECT_EQ(pf::DatagramSocket::portOf(datagram.sender),
              pf::DatagramSocket::portOf(*sender->localAddress()));
    // The queue is now empty and the read does not block: it fails with
    // resource_unavailable_try_again.
    EXPECT_EQ(receiver->receiveFrom(9216, datagram), std::errc::resource_unavailable_try_again);
    EXPECT_FALSE(receiver->isReadable());

    // Re-armed for reading: the next datagram is reported.
    recorder.events.clear();
    receiver->enableCallbacks(pf::DatagramSocket::kReadEvent);
    // Arming read with no datagram queued reports nothing until one arrives.
    loop.runPending();
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_FALSE(sender->sendTo(pf::Data(10000, 7), &to));
    ASSERT_TRUE(loop.runUntil([&] { return !recorder.events.empty(); }, kSafety));
    EXPECT_EQ(recorder.events, std::vector{pf::DatagramSocket::kReadEvent});
    ASSERT_FALSE(receiver->receiveFrom(9216, datagram));
    // Trace: 10000 bytes are sent and at most 9216 are read, so 9216 bytes come back and the rest
    // is lost.
    EXPECT_EQ(datagram.bytes.size(), 9216u);  // a longer datagram arrives cut
}

TEST(DatagramSocketTest, InvalidatedOrMovedSocketsReportNothingMore) {
    pf::RunLoop& loop = pf::RunLoop::main();
    Recorder recorder;
    auto receiver = boundSocket(AF_INET, recorder.callback());
    ASSERT_TRUE(receiver);
    receiver->schedule(loop);
    receiver->enableCallbacks(pf::DatagramSocket::kReadEvent);
    const auto to = *receiver->localAddress();
    auto sender = boundSocket(AF_INET, nullptr);

    // Detached: the armed event waits for the next attach.
    receiver->unschedule();
    ASSERT_FALSE(sender->sendTo(pf::Data{1}, &to));
    loop.runPending();
    EXPECT_TRUE(recorder.events.empty());
    receiver->schedule(loop);
    ASSERT_TRUE(loop.runUntil([&] { return !recorder.events.empty(); }, kSafety));

    // Invalidated from inside its own callback.
    recorder.events.clear();
    int calls = 0;
    // Arms read and write at once; invalidating in the first callback stops the second, so calls
    // ends at 1.
    auto closing = boundSocket(AF_INET, [&](pf::DatagramSocket& socket, auto) {
        ++calls;
        socket.invalidate();
    });
    closing->schedule(loop);
    closing->enableCallbacks(pf::DatagramSocket::kReadEvent | pf::DatagramSocket::kWriteEvent);
    ASSERT_TRUE(loop.runUntil([&] { return calls > 0; }, kSafety));
    loop.runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(closing->isValid());
    // After invalidation the handle reads -1 and there is no local address.
    EXPECT_EQ(closing->nativeHandle(), -1);
    EXPECT_FALSE(closing->localAddress());
}

TEST(DatagramSocketTest, ConnectedSocketsHearOnlyTheirPeer) {
    auto a = boundSocket(AF_INET, nullptr);
    auto b = boundSocket(AF_INET, nullptr);
    auto stranger = boundSocket(AF_INET, nullptr);
    ASSERT_TRUE(a && b && stranger);
    const auto aAddress = *a->localAddress();
    // connect sets only a's peer; b stays unconnected, so its peerAddress is empty.
    ASSERT_FALSE(a->connect(*b->localAddress()));
    EXPECT_EQ(a->peerAddress(), b->localAddress());
    EXPECT_FALSE(b->peerAddress());
    // A null destination sends to the connected peer.
    ASSERT_FALSE(a->sendTo(pf::Data{9}, nullptr));  // to the peer
    pf::DatagramSocket::Datagram datagram;
    ASSERT_FALSE(b->receiveFrom(16, datagram));
    EXPECT_EQ(datagram.bytes, pf::Data{9});

    ASSERT_FALSE(stranger->sendTo(pf::Data{1}, &aAddress));
    ASSERT_FALSE(b->sendTo(pf::Data{2}, &aAddress));
    ASSERT_FALSE(a->receiveFrom(16, datagram));
    // Both datagrams went to a, but a connected UDP socket receives only from its peer, so the
    // stranger's byte never arrives and the first read yields b's.
    EXPECT_EQ(datagram.bytes, pf::Data{2});  // the kernel dropped the stranger's
}

TEST(DatagramSocketTest, ErrorsAreTheSystemsAndIPv6Works) {
    auto socket = boundSocket(AF_INET, nullptr);
    ASSERT_TRUE(socket);
    // A second bind on an already bound socket fails with invalid_argument.
    EXPECT_EQ(socket->bind(loopback4()), std::errc::invalid_argument);  // bound already
    const pf::SocketAddress shortAddress(7, 0);
    // Seven zero bytes are no valid destination, so sendTo returns an error, and hostOf below
    // gives nothing for them.
    EXPECT_TRUE(socket->sendTo(pf::Data{1}, &shortAddress));
    // An unconnected socket given no destination has nowhere to send.
    EXPECT_EQ(socket->sendTo(pf::Data{1}, nullptr), std::errc::destination_address_required);
    EXPECT_FALSE(socket->setOption(SOL_SOCKET, SO_BROADCAST, 1));
    // 0x7fff is an option name this call rejects, unlike SO_BROADCAST just above.
    EXPECT_TRUE(socket->setOption(SOL_SOCKET, 0x7fff, 1));
    EXPECT_FALSE(pf::DatagramSocket::hostOf(shortAddress));

    auto six = boundSocket(AF_INET6, nullptr);
    // When the IPv6 socket cannot be created or bound, the test ends here after the IPv4 checks
    // have run.
    if (!six) GTEST_SKIP() << "no IPv6 loopback here";
    auto peer = boundSocket(AF_INET6, nullptr);
    const auto to = *six->localAddress();
    EXPECT_EQ(to.size(), sizeof(sockaddr_in6));
    EXPECT_EQ(pf::DatagramSocket::hostOf(to), "::1");
    ASSERT_FALSE(peer->sendTo(pf::Data{4, 2}, &to));
    pf::DatagramSocket::Datagram datagram;
    ASSERT_FALSE(six->receiveFrom(100, datagram));
    EXPECT_EQ(datagram.bytes, (pf::Data{4, 2}));
    EXPECT_EQ(datagram.sender, peer->localAddress());
}

}  // namespace
