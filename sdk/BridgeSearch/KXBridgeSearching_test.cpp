/*
 * Tests the bridge search against fakes on the loopback network: first the parsers and id
 * conversions as pure functions, then whole searches. In those, an SSDP responder thread, fake
 * bridges and a fake portal whose certificate is trusted answer the search's requests. A virtual
 * clock drives the time-outs, so the SSDP stage ends only after a test advances it by 5 s, and
 * tests wait by running the main run loop, where every completion arrives. Local interfaces are
 * limited to lo, so the scan probes 127.0.0.x, and the last test re-runs itself inside a new user
 * and network namespace to send a real multicast M-SEARCH.
 */
#include "sdk/BridgeSearch/KXBridgeSearching.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "logging/KXLogging.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Process.h"
#include "sdk/Http/KXTrustedCertificateStore.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "testing/FakeBridge.h"
#include "testing/FakePortal.h"
#include "testing/logging/RecordingLogger.h"

namespace {

using namespace std::chrono_literals;
using BridgeMap = KXBridgeSearching::BridgeMap;
// The upper bound for each wait on the main run loop; a wait that reaches it fails its assertion.
constexpr auto kSafety = 20s;  // safety net only

// --- parsers and conversions ---

TEST(KXBridgeSearchingParsing, IdAndMacConversions) {
    // Colons are dropped, fffe is inserted after six digits, and the result is uppercased; five
    // groups give only ten digits and thus nothing.
    EXPECT_EQ(KXBridgeSearching::bridgeIdFromMacAddress("02:11:22:aa:bb:cc"), "021122FFFEAABBCC");
    EXPECT_EQ(KXBridgeSearching::bridgeIdFromMacAddress("0a1122334466"), "0A1122FFFE334466");
    EXPECT_EQ(KXBridgeSearching::bridgeIdFromMacAddress("02:11:22:aa:bb"), std::nullopt);
    // The reverse keeps characters 0-5 and 10-15; 15 characters are too few.
    EXPECT_EQ(KXBridgeSearching::macAddressFromBridgeId("021122FFFEAABBCC"), "02:11:22:AA:BB:CC");
    EXPECT_EQ(KXBridgeSearching::macAddressFromBridgeId("021122fffeaabbc"), std::nullopt);
    EXPECT_EQ(KXBridgeSearching::parseStringToProperMacAddress("a:b"), "a:b");  // not 12: as is
}

TEST(KXBridgeSearchingParsing, SsdpRepliesAndConfigurationText) {
    EXPECT_EQ(KXBridgeSearching::ssdpRequest(),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:upnp:rootdevice\r\n"
              "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
    EXPECT_EQ(KXBridgeSearching::ssdpRequest().size(), 97u);

    const std::string reply =
        "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.10:80/description.xml\r\n"
        "SERVER: Linux/3.14.0 UPnP/1.0 IpBridge/1.16.0\r\nqora-bridgeid: 0a1122fffe334455\r\n"
        "USN: uuid:5b1c0e2a-7d3f-4e61-a9c8-0a1122334466::upnp:rootdevice\r\n\r\n";
    EXPECT_EQ(KXBridgeSearching::getIpAddressFromUPNPString(reply), "192.168.1.10");
    EXPECT_EQ(KXBridgeSearching::getBridgeIdFromUPNPString(reply), "0A1122FFFE334455");
    // The capture is the last dash-separated group of 12 characters in the USN.
    EXPECT_EQ(KXBridgeSearching::getMacFromUPNPString(reply), "0a1122334466");
    // No valid id character follows the header, so the pattern captures zero characters: the
    // result is an empty string, not nothing.
    EXPECT_EQ(KXBridgeSearching::getBridgeIdFromUPNPString("qora-bridgeid: !x"), "");
    // Only http LOCATION URLs match.
    EXPECT_EQ(KXBridgeSearching::getIpAddressFromUPNPString("LOCATION: https://1.2.3.4/"),
              std::nullopt);

    const std::string config =
        R"({"name":"Bridge", "mac": "02:11:22:aa:bb:cc","bridgeid":"0a1122fffe0000aa"})";
    EXPECT_EQ(KXBridgeSearching::getBridgeIdFromConfigJSON(config), "0A1122FFFE0000AA");
    // The shortest-match capture stops at the value's closing quote, even with a space after the
    // colon.
    EXPECT_EQ(KXBridgeSearching::getMacAddressFromConfigJSON(config), "02:11:22:aa:bb:cc");
    EXPECT_EQ(KXBridgeSearching::getJSONValueForKey("name", config), "Bridge");
    EXPECT_EQ(KXBridgeSearching::getJSONValueForKey("zigbee", config), std::nullopt);

    EXPECT_EQ(KXBridgeSearching::getipAddressBaseForIp("192.168.1.23"), "192.168.1");
    EXPECT_EQ(KXBridgeSearching::getipAddressBaseForIp("nodots"), "nodots");
    const auto range = KXBridgeSearching::getIPRangeWithBaseIp("10.0.0");
    ASSERT_EQ(range.size(), 254u);
    EXPECT_EQ(range.front(), "10.0.0.1");
    EXPECT_EQ(range.back(), "10.0.0.254");
}

TEST(KXBridgeSearchingParsing, PortalList) {
    auto parse = [](std::string_view text) {
        return KXBridgeSearching::parsePortalList(pf::Data(text.begin(), text.end()));
    };
    // Only the first element has both members as strings. {"id":"x"} lacks an address, 7 is not an
    // object, the next element lacks an id, and the last has a numeric id.
    const auto list =
        parse(R"([{"id":"0a1122fffe100491","internalipaddress":"192.168.1.5"},{"id":"x"},7,)"
              R"({"internalipaddress":"1.2.3.4"},{"id":5,"internalipaddress":"1.2.3.5"}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0],
              std::make_pair(std::string("0A1122FFFE100491"), std::string("192.168.1.5")));
    // A single object, even a well-formed bridge entry, is not a list.
    EXPECT_EQ(parse(R"({"id":"a","internalipaddress":"1.2.3.4"})"), std::nullopt);
    // 0xff is not a valid UTF-8 byte, so the body is refused before JSON parsing.
    EXPECT_EQ(parse("[\"\xff\"]"), std::nullopt);
    EXPECT_EQ(parse(""), std::nullopt);
}

TEST(KXBridgeSearchingParsing, DeviceRuleForTheScan) {
    // Each case holds a model identifier, a system version and whether the scan is allowed. iPod4
    // and iPhone7 match no prefix, and iPhone3 is refused only from 6.0 up to, but not including,
    // 8.0.
    struct Case {
        const char* machine;
        const char* version;
        bool allowed;
    } cases[] = {{"iPod1,1", "3.1", false},     {"iPod3,1", "5.1", false},
                 {"iPod4,1", "6.1", true},      {"iPhone3,1", "6.0", false},
                 {"iPhone3,3", "7.1.2", false}, {"iPhone3,1", "8.0", true},
                 {"iPhone3,1", "5.1.1", true},  {"iPhone7,2", "7.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + c.version);
        pf::DeviceProfile profile;
        profile.modelIdentifier = c.machine;
        profile.systemVersion = c.version;
        pf::Device::setProfile(profile);
        EXPECT_EQ(KXBridgeSearching::canPerformIPScan(), c.allowed);
        // The constructor applies the same rule, so a requested scan flag is dropped where the
        // device may not scan.
        EXPECT_EQ(KXBridgeSearching::create(false, false, true)->searchIpAddress(), c.allowed);
    }
    // Restores the device profile for the tests that follow.
    pf::Device::resetForTesting();
}

// --- searches ---

// Answers every datagram it receives, to its sender, with the fixture datagrams; records
// what it received. Serves on a thread of its own, on 127.0.0.1 with a kernel port; or, as a
// member of the SSDP group, on the SSDP port.
class SsdpResponder {
public:
    explicit SsdpResponder(std::vector<std::string> replies, bool multicastMember = false)
        : replies_(std::move(replies)) {
        socket_ = pf::DatagramSocket::create(AF_INET, nullptr);
        pf::SocketAddress address;
        AsyncUdpSocket::convertForBindHost(multicastMember ? "" : "127.0.0.1",
                                           multicastMember ? KXBridgeSearching::kSsdpPort : 0,
                                           &address, nullptr);
        EXPECT_FALSE(socket_->setOption(SOL_SOCKET, SO_REUSEADDR, 1));
        EXPECT_FALSE(socket_->bind(address));
        if (multicastMember) {
            ip_mreq request{};
            request.imr_multiaddr.s_addr = inet_addr(KXBridgeSearching::kSsdpHost);
            request.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_FALSE(socket_->setOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, request));
        }
        // Reads back the port the kernel chose, so a test can point the search's SSDP endpoint at
        // it.
        port_ = *pf::DatagramSocket::portOf(*socket_->localAddress());
        thread_ = std::thread([this] { serve(); });
    }
    ~SsdpResponder() {
        // serve polls in 20 ms slices, so it notices the flag and the join returns shortly after.
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{socket_->nativeHandle(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;  // a short wait, to see stop_
            pf::DatagramSocket::Datagram datagram;
            // A failed receive is skipped, and the loop polls again.
            if (socket_->receiveFrom(65536, datagram)) continue;
            {
                std::lock_guard lock(mutex_);
                received_.emplace_back(datagram.bytes.begin(), datagram.bytes.end());
            }
            // Every fixture goes back to the sender, the search socket's own address, each as its
            // own datagram in list order.
            for (const auto& reply : replies_)
                (void)socket_->sendTo(pf::Data(reply.begin(), reply.end()), &datagram.sender);
        }
    }

    std::vector<std::string> replies_;
    std::shared_ptr<pf::DatagramSocket> socket_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;  // guarded by mutex_
};

// Builds an SSDP reply whose LOCATION names the given address. With ipBridge false, the SERVER
// line lacks the IpBridge marker, so the search ignores the reply.
std::string ssdpReply(const std::string& location, const std::string& extra, bool ipBridge = true) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: http://" + location +
           ":80/description.xml\r\nSERVER: Linux/3.14.0 UPnP/1.0 " +
           (ipBridge ? "IpBridge/1.16.0" : "Sonos/1.0") + "\r\nST: upnp:rootdevice\r\n" + extra +
           "\r\n";
}

class KXBridgeSearchingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LGLog::addLogger(logger);
        // Lets the info lines that the tests look for by exact text reach the recording logger.
        KXLogging::setLogLevel(7);
        // With lo as the only local interface, the local address and the scanned range lie in
        // 127.0.0.x, where the fake bridges listen.
        KXDevice::setLocalInterfaceNames({"lo"});
    }
    void TearDown() override {
        KXLogging::setLogLevel(0);
        LGLog::flushLog();
        LGLog::removeLogger(logger);
        KXDevice::setLocalInterfaceNames({"en0", "en1"});
        // Clears the discovery URL that a portal test may have set.
        KXPortalConfig::sharedInstance()->resetForTesting();
    }

    // Starts the search; the completion records its map (and that it ran on the main thread).
    void start(const std::shared_ptr<KXBridgeSearching>& search) {
        search->startSearchWithCompletionHandler([this](std::optional<BridgeMap> found) {
            ++completions;
            onMainThread = pf::RunLoop::isMainThread();
            result = std::move(found);
        });
    }
    bool waitFor(const std::function<bool()>& predicate) {
        // Runs the main run loop, where completions are delivered, until the predicate holds or
        // kSafety passes.
        return pf::RunLoop::main().runUntil(predicate, kSafety);
    }
    bool logged(const std::string& line) {
        LGLog::flushLog();
        const auto lines = logger->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Installed as the clock for each test, so the SSDP receive time-out passes when a test
    // advances this clock.
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
    std::shared_ptr<kxtest::RecordingLogger> logger = std::make_shared<kxtest::RecordingLogger>();
    int completions = 0;
    bool onMainThread = false;
    std::optional<BridgeMap> result;
};

TEST_F(KXBridgeSearchingTest, SsdpTakesBridgesFromRepliesThatComeFromTheirOwnAddress) {
    SsdpResponder responder({
        ssdpReply("127.0.0.1",
                  "qora-bridgeid: 0a1122fffe334455\r\n"
                  "USN: uuid:2f402f80-da50-11e1-9b23-0a1122334455::upnp:rootdevice\r\n"),
        ssdpReply("127.0.0.1", "qora-bridgeid: 0a1122fffe3344ff\r\n", false),  // no "IpBridge"
        ssdpReply("192.168.1.20", "qora-bridgeid: 0a1122fffe334477\r\n"),      // another host's
        ssdpReply("127.0.0.1",
                  "qora-bridgeid: 0a1122fffe334488\r\nX-NAME: Br\xfc"
                  "cke\r\n"),
        ssdpReply("127.0.0.1",
                  "USN: uuid:5b1c0e2a-7d3f-4e61-a9c8-0a1122334466::upnp:rootdevice\r\n"),
    });
    auto search = KXBridgeSearching::createWithUpnpSearch();
    // Sends the M-SEARCH to the responder's unicast port instead of the group; the failing group
    // join is ignored.
    search->setSsdpEndpoint("127.0.0.1", responder.port());
    start(search);
    EXPECT_TRUE(search->isSearching());
    // The last fixture arrives last: once it is in, every reply has been handled.
    ASSERT_TRUE(waitFor([&] { return search->bridgesFound().count("0A1122FFFE334466") == 1; }));
    EXPECT_EQ(completions, 0);  // the receive stays open for 5 s
    // The virtual time-out makes the receive fail, the socket close and the search end.
    clock->advance(5s);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(search->isSearching());
    const BridgeMap expected{{"0A1122FFFE334455", "127.0.0.1"}, {"0A1122FFFE334466", "127.0.0.1"}};
    EXPECT_EQ(result, expected);

    const auto received = responder.received();
    // Exactly one M-SEARCH is sent per search.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], KXBridgeSearching::ssdpRequest());  // byte for byte
    EXPECT_TRUE(logged("UPnP scan search started"));
    EXPECT_TRUE(logged("UPnP search done"));
    EXPECT_TRUE(
        logged("Bridge id or ip address could not be parsed from the message string: (null)"));
    EXPECT_TRUE(search->ssdpSocket()->isClosed());
}

TEST_F(KXBridgeSearchingTest, StartWhileRunningAnswersAtOnceAndCancelEndsWithoutCompletion) {
    // A responder with no replies keeps the SSDP stage waiting until its time-out.
    SsdpResponder silent({});
    auto search = KXBridgeSearching::create(true, true, true);
    search->setSsdpEndpoint("127.0.0.1", silent.port());
    start(search);
    std::optional<std::optional<BridgeMap>> second;
    // The second start is refused: its completion runs before the call returns, with nothing, and
    // the first search goes on.
    search->startSearchWithCompletionHandler([&](auto found) { second = found; });
    ASSERT_TRUE(second);  // at once, on this thread
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_TRUE(logged("Search is already running"));

    // Waits until the M-SEARCH has gone out, so the cancel lands while the receive is open.
    ASSERT_TRUE(waitFor([&] { return silent.received().size() == 1; }));
    search->cancelSearch();
    // The SSDP stage ends at its time-out (the receive timer may still be on its way).
    ASSERT_TRUE(waitFor([&] {
        clock->advance(5s);
        return !search->isSearching();
    }));
    pf::RunLoop::main().runPending();
    // The completion was dropped, and the portal stage never started, since the cancel ends the
    // chain after the UPnP stage.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(logged("UPnP search interrupted"));
    EXPECT_FALSE(logged("Portal search started"));
}

TEST_F(KXBridgeSearchingTest, NoStageAnswersOnTheMainQueueAndTheSearchKeepsItselfAlive) {
    // With no stage enabled, runSearchThread calls endSearch at once.
    auto search = KXBridgeSearching::create(false, false, false);
    start(search);
    std::weak_ptr<KXBridgeSearching> weak = search;
    // Dropping the only outside pointer does not end the search early: self_ keeps it alive until
    // endSearch, after which it is released.
    search.reset();
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(result, BridgeMap{});
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));

    // A completion may start the next search at once.
    auto again = KXBridgeSearching::create(false, false, false);
    std::optional<BridgeMap> restarted;
    bool restartedDone = false;
    // The nested start runs inside the first completion. It is accepted because endSearch cleared
    // isSearching_ before queueing that completion.
    again->startSearchWithCompletionHandler([&](auto) {
        again->startSearchWithCompletionHandler([&](auto found) {
            restarted = found;
            restartedDone = true;
        });
    });
    ASSERT_TRUE(waitFor([&] { return restartedDone; }));
    EXPECT_EQ(restarted, BridgeMap{});
}

struct ScanBridges {
    // Both fake bridges share one port, since the search probes every address on a single port.
    // The first answers with a bridgeid, the second only with a mac.
    ScanBridges() : first("127.0.0.7", 0), second("127.0.0.9", first.port()) {
        first.on("GET", "/api/config",
                 kxtest::FakeReply::json(R"({"name":"One","bridgeid":"0a1122fffe0000aa"})"));
        second.on("GET", "/api/config",
                  kxtest::FakeReply::json(R"({"name":"Two","mac":"02:11:22:aa:bb:cc"})"));
    }
    kxtest::FakeBridge first;
    kxtest::FakeBridge second;
};

TEST_F(KXBridgeSearchingTest, ScanProbesTheLocalRangeAndFindsBothBridges) {
    ScanBridges bridges;
    auto search = KXBridgeSearching::createWithIpSearch();
    // Points the probes at the fake bridges' port instead of 80.
    search->setProbePort(static_cast<std::uint16_t>(bridges.first.port()));
    start(search);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    // The second id comes from the mac: 02:11:22:aa:bb:cc gives 021122FFFEAABBCC.
    const BridgeMap expected{{"0A1122FFFE0000AA", "127.0.0.7"}, {"021122FFFEAABBCC", "127.0.0.9"}};
    EXPECT_EQ(result, expected);
    EXPECT_EQ(bridges.first.requests().at(0).path, "/api/config");
    // The queue never ran more than kMaxConcurrentProbes probes at once.
    EXPECT_LE(search->queue()->peakConcurrentOperationCount(), 60u);
    EXPECT_TRUE(logged("IP scan: 127.0.0.7: received response"));
    EXPECT_TRUE(logged("IP address search done"));
}

TEST_F(KXBridgeSearchingTest, ScanWithoutLocalAddressStillCompletes) {
    // An interface that does not exist yields no local address, so the scan ends before any probe.
    KXDevice::setLocalInterfaceNames({"no-such-interface"});
    auto search = KXBridgeSearching::createWithIpSearch();
    start(search);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    EXPECT_EQ(result, BridgeMap{});
    EXPECT_TRUE(
        logged("Aborting IP address search: Could not find local ip address, no "
               "interface available"));
}

TEST_F(KXBridgeSearchingTest, CancelDuringTheScanEndsWithoutCompletion) {
    kxtest::FakeBridge hanging("127.0.0.7", 0);
    // This fake bridge accepts the request and never answers, so the probe to it blocks on its
    // semaphore.
    hanging.on("GET", "/api/config", kxtest::FakeReply::silence());
    auto search = KXBridgeSearching::createWithIpSearch();
    search->setProbePort(static_cast<std::uint16_t>(hanging.port()));
    start(search);
    // Waits until that probe is in flight before cancelling.
    ASSERT_TRUE(hanging.waitForRequests(1));
    search->cancelSearch();
    hanging.stop();  // the waiting probe fails now; the others see the cancel
    ASSERT_TRUE(waitFor([&] { return !search->isSearching(); }));
    pf::RunLoop::main().runPending();
    // The final operation still ran and ended the search, but the cancel dropped the completion.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(logged("IP address search interrupted"));
}

class KXBridgeSearchingPortalTest : public KXBridgeSearchingTest {
protected:
    void SetUp() override {
        KXBridgeSearchingTest::SetUp();
        // Trusts the fake portal's certificate authority for its host pattern and points the
        // discovery URL at it, so startPortalSearch reaches the fake.
        KXTrustedCertificateStore::sharedInstance()->addCertificate(
            std::string(kxtest::FakePortal::kPattern), portal.ca().derBase64());
        KXPortalConfig::sharedInstance()->setPortalDiscoveryUrl(portal.url(""));
    }
    kxtest::FakePortal portal;
};

TEST_F(KXBridgeSearchingPortalTest, PortalListArrayObjectAndFailure) {
    // In the array case the one complete entry is kept. The object case is valid JSON but not a
    // list, so parsing fails. The failure case closes the connection, so the requester reports an
    // error, which is logged, and the stage still ends as done.
    struct Case {
        const char* name;
        kxtest::FakeReply reply;
        BridgeMap expected;
        const char* logLine;
    } cases[] = {
        {"array",
         kxtest::FakeReply::json(
             R"([{"id":"0a1122fffe100491","internalipaddress":"192.168.1.5"},{"id":"x"}])"),
         {{"0A1122FFFE100491", "192.168.1.5"}},
         "Portal search done"},
        {"object",
         kxtest::FakeReply::json(R"({"id":"0a1122fffe100491"})"),
         {},
         "Could not parse discovery data from portal"},
        {"failure", kxtest::FakeReply::closeConnection(), {}, "Portal search done"},
    };
    // Requests take the scripted replies in order.
    for (const Case& c : cases) portal.on("GET", "/api/nupnp", c.reply);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh search, which takes the next scripted reply.
        completions = 0;
        auto search = KXBridgeSearching::createWithPortalSearch();
        start(search);
        ASSERT_TRUE(waitFor([&] { return completions == 1; }));
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_EQ(portal.requests().back().path, "/api/nupnp");
    }
    bool failureLogged = false;
    for (const auto& line : logger->lines())
        if (line.rfind("Failed to discover bridges using portal: ", 0) == 0) failureLogged = true;
    // The failure case logged its error line, whatever the error's description.
    EXPECT_TRUE(failureLogged);
}

TEST_F(KXBridgeSearchingPortalTest, CancelDuringThePortalStageEndsWithoutCompletion) {
    portal.on("GET", "/api/nupnp", kxtest::FakeReply::silence());
    // Portal and scan are enabled; after the cancel, the scan must never start.
    auto search = KXBridgeSearching::create(false, true, true);
    start(search);
    ASSERT_TRUE(waitFor([&] { return portal.requestCount() == 1; }));
    search->cancelSearch();
    // The pending request fails, which reaches handlePortalReply and then endPortalSearch.
    portal.stop();  // the request fails now
    ASSERT_TRUE(waitFor([&] { return !search->isSearching(); }));
    pf::RunLoop::main().runPending();
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(logged("Portal search cancelled"));
    EXPECT_FALSE(logged("IP address search started"));
}

TEST_F(KXBridgeSearchingPortalTest, StagesChainAndConfirmedAddressesReplaceSsdpOnes) {
    // SSDP says bridge A is at 127.0.0.1; the portal puts it at 127.0.0.9, which the scan
    // finds too (by MAC); the scan alone finds B at 127.0.0.7.
    SsdpResponder responder({ssdpReply("127.0.0.1", "qora-bridgeid: 021122fffeaabbcc\r\n")});
    portal.on(
        "GET", "/api/nupnp",
        kxtest::FakeReply::json(R"([{"id":"021122fffeaabbcc","internalipaddress":"127.0.0.9"}])"));
    portal.on("GET", "/api/nupnp", kxtest::FakeReply::json("[]"));  // for the second search
    ScanBridges bridges;
    auto search = KXBridgeSearching::create(true, true, true);
    search->setSsdpEndpoint("127.0.0.1", responder.port());
    search->setProbePort(static_cast<std::uint16_t>(bridges.first.port()));
    start(search);
    // After the SSDP reply and before the 5 s time-out, A is known only at its SSDP address.
    ASSERT_TRUE(waitFor([&] { return search->bridgesFound().size() == 1; }));
    EXPECT_EQ(search->bridgesFound().at("021122FFFEAABBCC"), "127.0.0.1");
    clock->advance(5s);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    const BridgeMap expected{{"0A1122FFFE0000AA", "127.0.0.7"}, {"021122FFFEAABBCC", "127.0.0.9"}};
    EXPECT_EQ(result, expected);
    LGLog::flushLog();
    const auto lines = logger->lines();
    // Gives the index of a line in the log, or the line count when the line is missing.
    auto at = [&](const char* line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("UPnP search done"), at("Portal search started"));
    EXPECT_LT(at("Portal search done"), at("IP address search started"));
    EXPECT_LT(at("IP address search started"), at("IP address search done"));
    // Shows that the last line was logged at all.
    EXPECT_LT(at("IP address search done"), static_cast<long>(lines.size()));

    // A second search starts from an empty map.
    completions = 0;
    // Port 9 on loopback has no responder, so only the time-out ends the SSDP stage.
    search->setSsdpEndpoint("127.0.0.1", 9);  // nobody answers
    bridges.first.stop();
    bridges.second.stop();
    start(search);
    // Advances the clock on each check, since the new receive may start after an earlier advance.
    ASSERT_TRUE(waitFor([&] {
        clock->advance(5s);
        return completions == 1;
    }));
    // The map is empty although the first search found two bridges, because each start clears the
    // results.
    EXPECT_EQ(result, BridgeMap{});
}

// Inside a network namespace of our own (unshare -rn): loopback up, 224.0.0.0/4 routed to it.
bool prepareMulticastLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq interface {};
    std::strncpy(interface.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &interface) == 0;
    interface.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &interface) == 0;
    rtentry route{};
    auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    destination->sin_family = AF_INET;
    destination->sin_addr.s_addr = inet_addr("224.0.0.0");
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = inet_addr("240.0.0.0");
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    ok = ok && ::ioctl(fd, SIOCADDRT, &route) == 0;
    ::close(fd);
    return ok;
}

// Runs a program without a shell; its exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& arguments, bool inNamespace) {
    // The program is looked up on PATH; inNamespace adds the variable that tells the re-run test
    // it is already inside the namespace.
    pf::SpawnOptions options;
    options.searchPath = true;
    if (inNamespace) options.extraEnvironment.emplace_back("KX_SSDP_NAMESPACE=1");
    return pf::waitForExit(pf::spawnProcess(arguments, options));
}

TEST_F(KXBridgeSearchingTest, RealMulticastRoundTripInANetworkNamespace) {
    // The outer run checks that unshare -rn works, then runs this test binary again, filtered to
    // this test, in a new user and network namespace. It passes when that run exits 0.
    if (!std::getenv("KX_SSDP_NAMESPACE")) {
        if (runProgram({"unshare", "-rn", "true"}, false) != 0)
            GTEST_SKIP() << "no user and network namespaces here";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        char self[4096] = {};
        // The path of the running test binary, read through procfs.
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        EXPECT_EQ(runProgram({"unshare", "-rn", self, filter}, true), 0);
        return;
    }
    // The inner run: with multicast routed to lo, the responder joins the SSDP group on port 1900,
    // and the search uses its default endpoint.
    if (!prepareMulticastLoopback()) GTEST_SKIP() << "cannot route multicast to loopback here";
    SsdpResponder responder({ssdpReply("127.0.0.1", "qora-bridgeid: 0a1122fffe334455\r\n")}, true);
    auto search = KXBridgeSearching::createWithUpnpSearch();  // the real SSDP endpoint
    start(search);
    ASSERT_TRUE(waitFor([&] { return search->bridgesFound().size() == 1; }));
    clock->advance(5s);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    EXPECT_EQ(result, (BridgeMap{{"0A1122FFFE334455", "127.0.0.1"}}));
    ASSERT_EQ(responder.received().size(), 1u);
    EXPECT_EQ(responder.received()[0], KXBridgeSearching::ssdpRequest());
    EXPECT_TRUE(search->ssdpSocket()->isClosed());
}

}  // namespace
