#include "sdk/BridgeSearch/AsyncUdpSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Semaphore.h"

namespace {

using namespace std::chrono_literals;
// The upper bound on how long any pump or semaphore wait may run; a passing test returns well
// before it.
constexpr auto kSafety = 10s;  // safety net only

// A flattened copy of one delegate call; fields the call does not supply keep their empty
// defaults, so tests can compare whole sequences by index.
struct Event {
    Event(std::string what, std::int64_t tag = 0, pf::Data data = {}, std::string host = {},
          std::uint16_t port = 0, pf::ErrorPtr error = nullptr)
        : what(std::move(what)),
          tag(tag),
          data(std::move(data)),
          host(std::move(host)),
          port(port),
          error(std::move(error)) {}
    std::string what;  // "sent", "notSent", "received", "notReceived", "closed"
    std::int64_t tag;
    pf::Data data;
    std::string host;
    std::uint16_t port;
    pf::ErrorPtr error;
};

// Appends every delegate call to events in arrival order and can block or release a waiting
// thread; it is not locked, so it must be read only from the thread the socket reports on, or
// after that thread is joined.
class RecordingDelegate : public AsyncUdpSocketDelegate {
public:
    void onUdpSocketDidSendDataWithTag(AsyncUdpSocket&, std::int64_t tag) override {
        events.push_back(Event{"sent", tag});
    }
    void onUdpSocketDidNotSendDataWithTagDueToError(AsyncUdpSocket&, std::int64_t tag,
                                                    const pf::ErrorPtr& error) override {
        events.push_back(Event{"notSent", tag, {}, {}, 0, error});
    }
    bool onUdpSocketDidReceiveDataWithTagFromHostPort(AsyncUdpSocket&, const pf::Data& data,
                                                      std::int64_t tag, const std::string& host,
                                                      std::uint16_t port) override {
        // Recorded before the answer is chosen, so a reception answered false is still counted.
        events.push_back(Event{"received", tag, data, host, port});
        // Overwritten on every reception; the thread test reads it after join to prove the
        // delegate ran on the other loop.
        thread = std::this_thread::get_id();
        if (arrived) arrived->signal();
        // Answers are consumed front first, one per reception; once the list runs out every later
        // reception answers true and ends its receive.
        return answers.empty() ? true : [&] {
            bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        }();
    }
    void onUdpSocketDidNotReceiveDataWithTagDueToError(AsyncUdpSocket&, std::int64_t tag,
                                                       const pf::ErrorPtr& error) override {
        events.push_back(Event{"notReceived", tag, {}, {}, 0, error});
    }
    void onUdpSocketDidClose(AsyncUdpSocket&) override { events.push_back(Event{"closed"}); }

    std::size_t count(const std::string& what) const {
        return std::count_if(events.begin(), events.end(),
                             [&](const Event& e) { return e.what == what; });
    }

    std::vector<Event> events;
    std::vector<bool> answers;  // answers of the next receptions; true when empty
    std::thread::id thread;
    pf::Semaphore* arrived = nullptr;
};

// A plain socket on 127.0.0.1 that talks to the socket under test.
struct Peer {
    // The address is zeroed except family and loopback address, so the port is 0 and the system
    // picks a free one; the chosen port is then read back from the bound socket.
    Peer() {
        socket = pf::DatagramSocket::create(AF_INET, nullptr);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in);
        // bind answers an error, so a falsy result is success.
        EXPECT_FALSE(socket->bind(pf::SocketAddress(bytes, bytes + sizeof in)));
        port = *pf::DatagramSocket::portOf(*socket->localAddress());
    }
    void sendTo(std::uint16_t to, pf::Data bytes) {
        pf::SocketAddress address;
        // Only the IPv4 output is requested; the IPv6 pointer is null so that conversion is
        // skipped.
        ASSERT_EQ(AsyncUdpSocket::convertForSendHost("127.0.0.1", to, &address, nullptr), 0);
        ASSERT_FALSE(socket->sendTo(bytes, &address));
    }
    std::optional<pf::Data> receive() {
        pf::DatagramSocket::Datagram datagram;
        // Spins the main loop at most 1000 times waiting for a datagram, letting the socket under
        // test finish its scheduled send steps first.
        for (int i = 0; i < 1000 && !socket->isReadable(); ++i) pf::RunLoop::main().runPending();
        // A receive error answers nothing, which no expected value equals, so the comparison fails
        // rather than the test crashing.
        if (socket->receiveFrom(65536, datagram)) return std::nullopt;
        return datagram.bytes;
    }
    std::shared_ptr<pf::DatagramSocket> socket;
    std::uint16_t port = 0;
};

class AsyncUdpSocketTest : public ::testing::Test {
protected:
    // Runs the main loop until the predicate holds; false means kSafety passed first.
    bool pumpUntil(const std::function<bool()>& predicate) {
        return pf::RunLoop::main().runUntil(predicate, kSafety);
    }
    void pump() { pf::RunLoop::main().runPending(); }

    // Declared before useClock so the clock exists when ScopedClock takes it; every timer in a
    // test then follows clock->advance.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(AsyncUdpSocketTest, ReceivesWithTheSendersAddressAndFalseKeepsTheReceiveListening) {
    auto socket = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(socket->isIPv4());
    EXPECT_TRUE(socket->bindToAddress("127.0.0.1", 0, nullptr));
    EXPECT_FALSE(socket->isIPv6());  // an IPv4 address closes the IPv6 socket
    EXPECT_EQ(socket->localHost(), "127.0.0.1");
    const std::uint16_t port = socket->localPort();
    ASSERT_NE(port, 0);
    Peer peer;

    // The first reception answers false, so the receive tagged 7 stays current for the second,
    // which answers true and ends it.
    delegate->answers = {false, true};
    // A negative time-out starts no timer, so this receive waits until a datagram comes.
    socket->receiveWithTimeout(-1s, 7);
    peer.sendTo(port, pf::Data(100, 0xab));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 1; }));
    const Event& first = delegate->events[0];
    EXPECT_EQ(first.data, pf::Data(100, 0xab));
    EXPECT_EQ(first.tag, 7);
    EXPECT_EQ(first.host, "127.0.0.1");
    EXPECT_EQ(first.port, peer.port);

    peer.sendTo(port, pf::Data{1});
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 2; }));
    EXPECT_EQ(delegate->events[1].tag, 7);  // the same operation, still listening

    // With no receive queued the datagram stays in the system's buffer and is delivered once tag 8
    // is queued.
    peer.sendTo(port, pf::Data{2});  // no receive queued: it waits in the socket
    pump();
    EXPECT_EQ(delegate->count("received"), 2u);
    socket->receiveWithTimeout(-1s, 8);
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 3; }));
    EXPECT_EQ(delegate->events[2].data, pf::Data{2});
    EXPECT_EQ(delegate->events[2].tag, 8);

    // Longer than the buffer: cut to the default 9216 bytes.
    socket->receiveWithTimeout(-1s, 9);
    // 10000 bytes exceed maxReceiveBufferSize (9216 by default), so only the first 9216 reach the
    // delegate.
    peer.sendTo(port, pf::Data(10000, 1));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 4; }));
    EXPECT_EQ(delegate->events[3].data.size(), 9216u);
}

TEST_F(AsyncUdpSocketTest, ReceiveTimesOutOnTheClockUnlessNegative) {
    auto socket = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(socket->bindToAddress("127.0.0.1", 0, nullptr));
    // Receives run one at a time in queue order: tag 4 does not start until tag 3 has ended.
    socket->receiveWithTimeout(5s, 3);
    socket->receiveWithTimeout(-1s, 4);
    // Starts the first receive, and with it its 5 s timer measured from the clock's current time.
    pump();
    // 4900 ms is 100 ms short of the 5 s time-out, so nothing may be reported yet.
    clock->advance(4900ms);
    EXPECT_TRUE(delegate->events.empty());
    // 4900 + 100 = 5000 ms reaches the time-out exactly; code 5 is
    // AsyncUdpSocketReceiveTimeoutError.
    clock->advance(100ms);
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0].what, "notReceived");
    EXPECT_EQ(delegate->events[0].tag, 3);
    EXPECT_EQ(delegate->events[0].error->domain(), "AsyncUdpSocketErrorDomain");
    EXPECT_EQ(delegate->events[0].error->code(), 5);
    EXPECT_EQ(delegate->events[0].error->localizedDescription(), "Receive operation timed out");

    pump();  // the next receive (no time-out) starts
    // A day passes without a report, because tag 4's negative time-out set no timer.
    clock->advance(24h);
    EXPECT_EQ(delegate->events.size(), 1u);
    Peer peer;
    peer.sendTo(socket->localPort(), pf::Data{5});
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 1; }));
    EXPECT_EQ(delegate->events[1].tag, 4);
}

TEST_F(AsyncUdpSocketTest, ConnectedSocketSendsToItsPeerAndHearsOnlyIt) {
    Peer peer;
    Peer stranger;
    auto socket = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", peer.port, nullptr));
    EXPECT_TRUE(socket->isConnected());
    EXPECT_FALSE(socket->isIPv6());
    EXPECT_EQ(socket->connectedHost(), "127.0.0.1");
    EXPECT_EQ(socket->connectedPort(), peer.port);
    EXPECT_TRUE(socket->isConnectedToHost("127.0.0.1", peer.port));

    // Connected: only the form without an address sends.
    EXPECT_FALSE(socket->sendData(pf::Data{1}, "127.0.0.1", peer.port, 5s, 1));
    EXPECT_TRUE(socket->sendData(pf::Data{4, 2}, 5s, 11));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("sent") == 1; }));
    EXPECT_EQ(delegate->events[0].tag, 11);
    EXPECT_EQ(peer.receive(), (pf::Data{4, 2}));
    // The socket was never bound explicitly; the connect or send bound it, so kDidBind is set.
    EXPECT_TRUE(socket->flags() & AsyncUdpSocket::kDidBind);  // bound by the send

    socket->receiveWithTimeout(-1s, 2);
    // A datagram from another port is dropped by the connected socket, so the receive stays
    // pending.
    stranger.sendTo(socket->localPort(), pf::Data{6});
    pump();
    EXPECT_EQ(delegate->count("received"), 0u);
    peer.sendTo(socket->localPort(), pf::Data{7});
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("received") == 1; }));
    EXPECT_EQ(delegate->events.back().data, pf::Data{7});
    EXPECT_EQ(delegate->events.back().port, peer.port);
}

TEST_F(AsyncUdpSocketTest, MisuseIsRefusedWithTheReasonAndChangesNothing) {
    auto socket = AsyncUdpSocket::create(delegate);
    // Each refusal must answer false and fill error in the exception domain with this text; the
    // error is cleared so the next check starts from nothing.
    auto expectRefused = [&](bool result, pf::ErrorPtr& error, const std::string& reason) {
        EXPECT_FALSE(result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "AsyncUdpSocketException");
        EXPECT_EQ(error->localizedDescription(), reason);
        error.reset();
    };
    pf::ErrorPtr error;
    expectRefused(socket->joinMulticastGroup("239.255.255.250", &error), error,
                  "Must bind a socket before joining a multicast group.");
    // A refused call leaves the flags at 0 and keeps both family sockets.
    EXPECT_EQ(socket->flags(), 0);
    EXPECT_TRUE(socket->isIPv4() && socket->isIPv6());

    ASSERT_TRUE(socket->bindToPort(0, &error));  // both families, any address
    EXPECT_TRUE(socket->isIPv4() && socket->isIPv6());
    EXPECT_EQ(socket->localHost(), "0.0.0.0");
    expectRefused(socket->bindToPort(0, &error), error, "Cannot bind a socket more than once.");

    auto connected = AsyncUdpSocket::create(delegate);
    // A name is resolved before connecting; port 9 only needs to be a valid destination, since
    // nothing is sent.
    ASSERT_TRUE(connected->connectToHost("localhost", 9, &error));
    expectRefused(connected->bindToPort(0, &error), error,
                  "Cannot bind after connecting. If needed, bind first, then connect.");
    expectRefused(connected->connectToHost("127.0.0.1", 9, &error), error,
                  "Cannot connect a socket more than once.");

    connected->close();
    // Flags are taken after close so the refused calls below can be shown to change none of them.
    const auto flags = connected->flags();
    expectRefused(connected->bindToPort(0, &error), error, "The socket is closed.");
    expectRefused(connected->connectToAddress(pf::SocketAddress(16, 0), &error), error,
                  "The socket is closed.");
    expectRefused(connected->joinMulticastGroup("239.255.255.250", &error), error,
                  "The socket is closed.");
    EXPECT_EQ(connected->flags(), flags);
}

TEST_F(AsyncUdpSocketTest, RunTimeFailuresAreErrorValues) {
    pf::ErrorPtr error;
    auto six = AsyncUdpSocket::createIPv6();
    // An IPv6-only socket has no IPv4 socket to set broadcast on, so the call succeeds doing
    // nothing.
    EXPECT_TRUE(six->enableBroadcast(true, &error));  // no IPv4 socket: nothing to do
    // Sixteen bytes, the size of an IPv4 socket address, answer code 2 (IPv4Unavailable) on an
    // IPv6-only socket; twenty bytes, below, match neither family and answer code 1
    // (BadParameter).
    EXPECT_FALSE(six->connectToAddress(pf::SocketAddress(16, 0), &error));
    EXPECT_EQ(error->code(), 2);
    EXPECT_FALSE(six->connectToAddress(pf::SocketAddress(20, 0), &error));
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "remoteAddr parameter is not a valid address");
    auto four = AsyncUdpSocket::createIPv4();
    // An IPv6 address on an IPv4-only socket answers code 3 (IPv6Unavailable); a name that does
    // not resolve answers in the resolver's domain.
    EXPECT_FALSE(four->bindToAddress("::1", 0, &error));
    EXPECT_EQ(error->code(), 3);
    EXPECT_FALSE(four->bindToAddress("no such host.invalid", 0, &error));
    EXPECT_EQ(error->domain(), "kCFStreamErrorDomainNetDB");
    EXPECT_TRUE(four->bindToAddress("127.0.0.1", 0, &error));
    // An IPv6 group does not match the bound IPv4 socket, so the join is refused as a bad
    // parameter.
    EXPECT_FALSE(four->joinMulticastGroup("ff02::1", &error));
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(),
              "Invalid group and/or address, not matching existing socket(s)");

    // A join on a socket of both families bound to port 0 goes to IPv4. It names the loopback
    // interface, so that no membership report leaves the machine. Where the system refuses
    // it, the failure is an error value.
    auto both = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(both->bindToPort(0, nullptr));
    // A successful IPv4 join closes the unused IPv6 socket; a refusal by the system comes back in
    // the stream POSIX domain.
    if (both->joinMulticastGroup("239.255.255.250", "127.0.0.1", &error)) {
        EXPECT_TRUE(both->isIPv4());
        EXPECT_FALSE(both->isIPv6());
    } else {
        EXPECT_EQ(error->domain(), "kCFStreamErrorDomainPOSIX");
        EXPECT_EQ(error->localizedDescription(), "Unable to join IPv4 multicast group");
    }

    // Refused sends report nothing; a malformed address fails when sent.
    auto socket = AsyncUdpSocket::create(delegate);
    // Empty host, empty data and an address-free send on an unconnected socket are all refused at
    // once, without any delegate call.
    EXPECT_FALSE(socket->sendData(pf::Data{1}, "", 9, 5s, 1));
    EXPECT_FALSE(socket->sendData(pf::Data{}, "127.0.0.1", 9, 5s, 1));
    EXPECT_FALSE(socket->sendData(pf::Data{1}, 5s, 1));  // not connected
    // Three bytes are accepted into the queue; the system then rejects them as an address,
    // reported as notSent with the system's error number.
    EXPECT_TRUE(socket->sendData(pf::Data{1}, pf::SocketAddress(3, 0), 5s, 21));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("notSent") == 1; }));
    EXPECT_EQ(delegate->events[0].tag, 21);
    EXPECT_EQ(delegate->events[0].error->domain(), "NSPOSIXErrorDomain");
    EXPECT_NE(delegate->events[0].error->code(), 0);  // the system's error number
}

TEST_F(AsyncUdpSocketTest, CloseAfterSendingWaitsForTheQueuedSends) {
    Peer peer;
    auto socket = AsyncUdpSocket::create(delegate);
    EXPECT_TRUE(socket->sendData(pf::Data{1}, "127.0.0.1", peer.port, 5s, 1));
    EXPECT_TRUE(socket->sendData(pf::Data{2}, "127.0.0.1", peer.port, 5s, 2));
    // From here sends are refused and receives ignored; the socket closes once both queued sends
    // have finished.
    socket->closeAfterSending();
    EXPECT_FALSE(socket->sendData(pf::Data{3}, "127.0.0.1", peer.port, 5s, 3));
    socket->receiveWithTimeout(5s, 9);  // dropped: closing
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("closed") == 1; }));
    // Exactly two sent records then one closed record, in that order: close is reported only after
    // the last send.
    ASSERT_EQ(delegate->events.size(), 3u);
    EXPECT_EQ(delegate->events[0].what, "sent");
    EXPECT_EQ(delegate->events[0].tag, 1);
    EXPECT_EQ(delegate->events[1].tag, 2);
    EXPECT_EQ(delegate->events[2].what, "closed");
    EXPECT_TRUE(socket->isClosed());
    // After close neither family socket remains.
    EXPECT_FALSE(socket->isIPv4() || socket->isIPv6());
    EXPECT_EQ(peer.receive(), pf::Data{1});
    EXPECT_EQ(peer.receive(), pf::Data{2});
}

TEST_F(AsyncUdpSocketTest, EachCloseReportsOnceLaterAndADestroyedSocketNever) {
    auto socket = AsyncUdpSocket::create(delegate);
    // Each close schedules its own report on the loop, so two calls give two reports after one
    // pump.
    socket->close();
    EXPECT_TRUE(delegate->events.empty());  // never from inside close
    socket->close();
    pump();
    EXPECT_EQ(delegate->count("closed"), 2u);

    delegate->events.clear();
    auto doomed = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(doomed->bindToAddress("127.0.0.1", 0, nullptr));
    // A pending 1 s receive whose timer could otherwise report once the clock passes it.
    doomed->receiveWithTimeout(1s, 1);
    doomed->close();
    doomed.reset();
    pump();
    // Advancing 5 s past that time-out proves a destroyed socket reports neither the close nor the
    // time-out.
    clock->advance(5s);
    EXPECT_TRUE(delegate->events.empty());

    auto dropped = AsyncUdpSocket::create(delegate);
    dropped->receiveWithTimeout(1s, 1);
    // Destruction closes as well, still without a report.
    dropped.reset();  // closes without a report
    pump();
    clock->advance(5s);
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(AsyncUdpSocketTest, MtuComesFromTheInterfaceHoldingTheLocalAddress) {
    auto loopback = AsyncUdpSocket::create(delegate);
    ASSERT_TRUE(loopback->bindToAddress("127.0.0.1", 0, nullptr));
    EXPECT_GT(loopback->maximumTransmissionUnit(), 0u);
    auto any = AsyncUdpSocket::createIPv4();
    ASSERT_TRUE(any->bindToPort(0, nullptr));
    // A socket bound to any address sits on no single interface, so there is no MTU to report;
    // after close it stays 0.
    EXPECT_EQ(any->maximumTransmissionUnit(), 0u);  // 0.0.0.0 is no interface's
    any->close();
    EXPECT_EQ(any->maximumTransmissionUnit(), 0u);
}

TEST_F(AsyncUdpSocketTest, MovesToAnotherThreadsRunLoop) {
    auto socket = AsyncUdpSocket::create(delegate);
    EXPECT_FALSE(socket->moveToRunLoop(nullptr));
    // An empty mode list is refused, while the one default mode is accepted.
    EXPECT_FALSE(socket->setRunLoopModes({}));
    EXPECT_TRUE(socket->setRunLoopModes({"kCFRunLoopDefaultMode"}));
    ASSERT_TRUE(socket->bindToAddress("127.0.0.1", 0, nullptr));
    const std::uint16_t port = socket->localPort();
    socket->receiveWithTimeout(-1s, 5);

    pf::Semaphore ready(0), arrived(0);
    delegate->arrived = &arrived;
    std::atomic<bool> finished{false};
    pf::RunLoop* other = nullptr;
    // The thread publishes its run loop, signals ready, then runs that loop until finished is set.
    std::thread thread([&] {
        other = &pf::RunLoop::current();
        ready.signal();
        other->runUntil([&] { return finished.load(); }, kSafety);
    });
    // Waiting on ready makes sure other is set before the move uses it.
    ready.wait();
    ASSERT_TRUE(socket->moveToRunLoop(other));
    // From here on the socket belongs to the other thread.
    Peer peer;
    peer.sendTo(port, pf::Data{8});
    // The reception is reported on the other thread, which signals arrived from inside the
    // delegate.
    EXPECT_TRUE(arrived.waitFor(kSafety));
    pf::Semaphore closed(0);
    // The socket is not thread-safe, so after the move it is closed and released only on its own
    // loop.
    other->post([&] {
        socket->close();
        socket.reset();
        closed.signal();
    });
    EXPECT_TRUE(closed.waitFor(kSafety));
    // Atomic so the other thread's loop predicate sees it and stops.
    finished = true;
    const auto otherThread = thread.get_id();
    // Joining first makes the delegate's records, written on the other thread, safe to read here.
    thread.join();
    EXPECT_EQ(delegate->thread, otherThread);
    ASSERT_GE(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0].tag, 5);
}

}  // namespace
