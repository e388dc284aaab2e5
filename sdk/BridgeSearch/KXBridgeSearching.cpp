/*
 * Runs the bridge search as a chain of stages, each of which ends either by starting the next
 * enabled stage or by calling endSearch. startSearchWithCompletionHandler claims the search with
 * an atomic flag and hands runSearchThread to a queue thread. That thread starts the first stage
 * and then serves its run loop until endSearch marks the search over. The SSDP stage ends when its
 * socket closes, the portal stage when its request answers, and the scan when a final operation
 * that depends on every probe runs. Every stage adds to bridgesFound_ through addBridgeToResults
 * under mutex_, and endSearch copies that map for the completion.
 */
#include "sdk/BridgeSearch/KXBridgeSearching.h"

#include <algorithm>
#include <charconv>

#include "logging/KXLogging.h"
#include "platform/Device.h"
#include "platform/DispatchQueue.h"
#include "platform/RegularExpression.h"
#include "platform/Semaphore.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "platform/URLSession.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/model/KXDevice.h"
#include "sdk/model/StringJSON.h"

namespace {

// Returns capture group 1 of the first match of pattern in text, or nothing when there is no match
// or the pattern did not compile. Compiled expressions are kept per pattern string for the life of
// the process. A failed compile leaves a null entry, so the next call with that pattern tries to
// compile it again.
std::optional<std::string> firstCapture(const char* pattern, std::string_view text) {
    // One compiled pattern per call site would need a table; the few patterns are cached here.
    static std::mutex cacheMutex;
    static std::map<std::string, std::shared_ptr<const pf::RegularExpression>, std::less<>> cache;
    std::shared_ptr<const pf::RegularExpression> expression;
    {
        std::lock_guard lock(cacheMutex);
        auto& entry = cache[pattern];
        if (!entry) entry = pf::RegularExpression::create(pattern);
        expression = entry;
    }
    if (!expression) return std::nullopt;
    auto match = expression->firstMatch(text);
    if (!match) return std::nullopt;
    return match->group(1);
}

std::optional<std::string> asciiText(const pf::Data& data) {
    // A single byte of 0x80 or above makes the whole text unusable, so such a reply reaches the
    // SSDP handler as no text at all and is logged as (null).
    if (std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b >= 0x80; }))
        return std::nullopt;
    return std::string(data.begin(), data.end());
}

std::optional<std::string> utf8Text(const pf::Data& data) {
    std::string text(data.begin(), data.end());
    // Unlike asciiText, multi-byte characters pass here; only an invalid UTF-8 sequence gives
    // nothing.
    if (!pf::text::isValidUtf8(text)) return std::nullopt;
    return text;
}

// The log form of optional text: the text itself, or the word (null) when there is none.
std::string describe(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

// --- construction ---

std::shared_ptr<KXBridgeSearching> KXBridgeSearching::create(bool upnp, bool portal,
                                                             bool ipAddress) {
    // Passkey is a private type, so these factories are the only way to build an instance. Each
    // instance is therefore owned by a shared_ptr, which the stages' shared_from_this calls need.
    return std::make_shared<KXBridgeSearching>(Passkey{}, upnp, portal, ipAddress);
}
std::shared_ptr<KXBridgeSearching> KXBridgeSearching::create(bool upnp, bool portal) {
    return create(upnp, portal, false);
}
std::shared_ptr<KXBridgeSearching> KXBridgeSearching::createWithUpnpSearch() {
    return create(true, false, false);
}
std::shared_ptr<KXBridgeSearching> KXBridgeSearching::createWithPortalSearch() {
    return create(false, true, false);
}
std::shared_ptr<KXBridgeSearching> KXBridgeSearching::createWithIpSearch() {
    return create(false, false, true);
}

// The scan flag is the caller's wish ANDed with the device rule, so searchIpAddress() reads false
// on a device that may not scan, even when true was asked for.
KXBridgeSearching::KXBridgeSearching(Passkey, bool upnp, bool portal, bool ipAddress)
    : searchUpnp_(upnp), searchPortal_(portal), searchIpAddress_(ipAddress && canPerformIPScan()) {}

KXBridgeSearching::~KXBridgeSearching() = default;

// --- seams and accessors ---

void KXBridgeSearching::setSsdpEndpoint(std::string host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    ssdpHost_ = std::move(host);
    ssdpPort_ = port;
}

void KXBridgeSearching::setProbePort(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    probePort_ = port;
}

KXBridgeSearching::BridgeMap KXBridgeSearching::bridgesFound() const {
    std::lock_guard lock(mutex_);
    BridgeMap map;
    // Drops the Source tag of each entry, giving the id-to-address map that callers see.
    for (const auto& [id, entry] : bridgesFound_) map.emplace(id, entry.first);
    return map;
}

std::shared_ptr<AsyncUdpSocket> KXBridgeSearching::ssdpSocket() const {
    std::lock_guard lock(mutex_);
    return ssdpSocket_;
}

std::shared_ptr<KXHttpRequester> KXBridgeSearching::httpRequester() const {
    std::lock_guard lock(mutex_);
    return httpRequester_;
}

std::shared_ptr<pf::OperationQueue> KXBridgeSearching::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

// --- start and end ---

void KXBridgeSearching::startSearchWithCompletionHandler(CompletionHandler completionHandler) {
    // exchange sets the flag and returns its old value in one step, so of two racing starts only
    // one sees false and proceeds. The other start answers its completion at once, on the caller's
    // thread, with nothing.
    if (isSearching_.exchange(true)) {
        KX_LOG(kLGLogFlagInfo, "Search is already running");
        if (completionHandler) completionHandler(std::nullopt);
        return;
    }
    // A cancel left over from the previous search must not end this one.
    isCancelled_ = false;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        completionHandler_ = std::move(completionHandler);
        bridgesFound_.clear();  // each search reports what it found itself
        // The search holds a strong reference to itself until endSearch moves it out, so it
        // survives even when the caller drops its pointer.
        self_ = shared_from_this();
        // This number identifies the search to its run-loop thread, which stops serving once
        // generation_ moves on or isSearching_ clears.
        generation = ++generation_;
    }
    pf::DispatchQueue::global(pf::QueuePriority::Default)
        ->async([self = shared_from_this(), generation] { self->runSearchThread(generation); });
}

void KXBridgeSearching::runSearchThread(std::uint64_t generation) {
    pf::RunLoop& loop = pf::RunLoop::current();
    {
        std::lock_guard lock(mutex_);
        // Stored so that endSearch, on whichever thread it runs, can post to this loop and wake
        // it.
        searchLoop_ = loop.handle();
    }
    if (searchUpnp_) {
        startUpnpSearch();
    } else if (searchPortal_) {
        startPortalSearch();
    } else if (searchIpAddress_) {
        startIpAddressSearch();
    } else {
        // With no stage enabled the search ends at once, and the completion gets an empty map.
        endSearch();
    }
    // Serves the socket until this search ends; endSearch posts here to wake the loop.
    auto ended = [&] {
        std::lock_guard lock(mutex_);
        return generation != generation_ || !isSearching_;
    };
    // runUntil returns true once ended holds. When the hour passes with the search still on, the
    // loop simply waits again.
    while (!loop.runUntil(ended, std::chrono::hours(1))) {
    }
    loop.runPending();  // what the closed socket left behind
}

void KXBridgeSearching::endSearch() {
    std::shared_ptr<KXBridgeSearching> keepAlive;
    pf::RunLoop::Handle searchLoop;
    CompletionHandler completion;
    BridgeMap found;
    {
        std::lock_guard lock(mutex_);
        // The handler is taken out under the lock, so it is called at most once per search; a
        // cancelled search drops it instead of calling it.
        completion = std::exchange(completionHandler_, nullptr);
        if (isCancelled_) completion = nullptr;
        // A copy taken after the last insertion of this search.
        for (const auto& [id, entry] : bridgesFound_) found.emplace(id, entry.first);
        // The self-reference moves into a local, so the object stays alive until this function
        // returns, even when no caller holds a pointer.
        keepAlive = std::move(self_);
        searchLoop = std::exchange(searchLoop_, {});
        // Cleared before the completion is queued, so that a completion may start the next
        // search at once.
        isSearching_ = false;
    }
    if (completion) {
        // The completion runs on the main queue with the copy made under the lock, not with the
        // live map.
        pf::DispatchQueue::main()->async(
            [completion = std::move(completion), found = std::move(found)] { completion(found); });
    }
    searchLoop.post([] {});  // wakes the search thread to see the end
}

// This only sets the flag. Each stage reads it at its own check points: each SSDP datagram, the
// portal answer, each probe before it sends, and each stage's end. The running stage therefore
// finishes its current wait first.
void KXBridgeSearching::cancelSearch() { isCancelled_ = true; }

// --- SSDP ---

std::string KXBridgeSearching::ssdpRequest() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST:239.255.255.250:1900\r\n"
           "ST:upnp:rootdevice\r\n"
           "Man:\"ssdp:discover\"\r\n"
           "MX:3\r\n"
           "\r\n";
}

void KXBridgeSearching::startUpnpSearch() {
    KX_LOG(kLGLogFlagInfo, "UPnP scan search started");
    // The socket gets only a weak pointer to this object as its delegate; the strong pointer to
    // the socket is kept in ssdpSocket_.
    auto socket = AsyncUdpSocket::create(weak_from_this());
    std::string host;
    std::uint16_t port;
    {
        std::lock_guard lock(mutex_);
        ssdpSocket_ = socket;
        host = ssdpHost_;
        port = ssdpPort_;
    }
    // Set-up errors are ignored: the join fails where no multicast route exists (or where the
    // endpoint is no group, as in tests), and the replies still come back to the socket's
    // unicast address.
    (void)socket->enableBroadcast(true, nullptr);
    (void)socket->bindToPort(0, nullptr);
    (void)socket->joinMulticastGroup(host, nullptr);
    const std::string request = ssdpRequest();
    // One datagram goes out with tag 1, followed by one receive of up to 5 s. The stage ends only
    // when the socket closes: on a datagram after a cancel, or when the receive fails, as at its
    // time-out.
    socket->sendData(pf::Data(request.begin(), request.end()), host, port, kSsdpTimeout, 1);
    socket->receiveWithTimeout(kSsdpTimeout, 1);
}

bool KXBridgeSearching::onUdpSocketDidReceiveDataWithTagFromHostPort(AsyncUdpSocket& sock,
                                                                     const pf::Data& data,
                                                                     std::int64_t,
                                                                     const std::string& host,
                                                                     std::uint16_t) {
    // Closing here leads through onUdpSocketDidClose to endUpnpSearch, and from there to the end
    // of the search.
    if (isCancelled_) {
        sock.close();
        return true;
    }
    const auto text = asciiText(data);
    KX_LOG(kLGLogFlagInfo, "UPnP messageString: %@", describe(text));
    // A readable reply without the IpBridge marker comes from some other UPnP device and is
    // dropped without a log line. A non-ASCII reply falls through and is logged as unparsable.
    if (text && text->find("IpBridge") == std::string::npos) return isCancelled_;

    std::optional<std::string> address;
    std::optional<std::string> bridgeId;
    if (text) {
        // Replies are unauthenticated: one counts only for the address it came from.
        address = getIpAddressFromUPNPString(*text);
        if (address && *address != host) address.reset();
        bridgeId = getBridgeIdFromUPNPString(*text);
        if (!bridgeId) {
            // Without a bridge id header, the id is made from the USN's trailing 12 characters:
            // 0a1122334466 becomes 0A1122FFFE334466.
            if (auto mac = getMacFromUPNPString(*text)) bridgeId = bridgeIdFromMacAddress(*mac);
        }
    }
    // An empty id can come from a header such as qora-bridgeid: !x, whose pattern matches zero
    // characters; it is rejected here.
    if (address && bridgeId && !bridgeId->empty()) {
        addBridgeToResults(*address, *bridgeId, Source::Ssdp);
    } else {
        KX_LOG(kLGLogFlagError,
               "Bridge id or ip address could not be parsed from the message string: %@",
               describe(text));
    }
    return isCancelled_;
}

void KXBridgeSearching::onUdpSocketDidNotReceiveDataWithTagDueToError(AsyncUdpSocket& sock,
                                                                      std::int64_t,
                                                                      const pf::ErrorPtr&) {
    // A failed or timed-out receive closes the socket, and the close callback then moves the
    // search on.
    sock.close();
}

void KXBridgeSearching::onUdpSocketDidClose(AsyncUdpSocket&) { endUpnpSearch(); }

void KXBridgeSearching::endUpnpSearch() {
    if (isCancelled_) {
        KX_LOG(kLGLogFlagInfo, "UPnP search interrupted");
        endSearch();
        return;
    }
    KX_LOG(kLGLogFlagInfo, "UPnP search done");
    // The stages follow a fixed order, portal and then scan, with endSearch when neither is
    // enabled.
    if (searchPortal_) {
        startPortalSearch();
    } else if (searchIpAddress_) {
        startIpAddressSearch();
    } else {
        endSearch();
    }
}

// --- portal ---

void KXBridgeSearching::startPortalSearch() {
    const auto baseUrl = KXPortalConfig::sharedInstance()->portalDiscoveryUrl();
    KX_LOG(kLGLogFlagInfo, "Portal search started");
    // The requester is kept in httpRequester_ so it outlives this call; the completion holds this
    // object through its own shared pointer.
    auto requester = KXHttpRequester::create();
    {
        std::lock_guard lock(mutex_);
        httpRequester_ = requester;
    }
    requester->setMethod("GET");
    // Without a configured discovery URL the base is empty, and only the path /api/nupnp is
    // requested.
    requester->setUrl(baseUrl.value_or("") + "/api/nupnp");
    requester->runWithCompletionHandler(
        [self = shared_from_this()](std::int64_t, std::optional<pf::Data> data,
                                    std::optional<pf::HeaderFields>, pf::ErrorPtr error) {
            self->handlePortalReply(std::move(data), error);
        });
}

std::optional<std::vector<std::pair<std::string, std::string>>> KXBridgeSearching::parsePortalList(
    const pf::Data& body) {
    const auto text = utf8Text(body);
    if (!text) return std::nullopt;
    const auto object = objectFromJSONString(*text);
    // Only a top-level JSON array is accepted; an object, an empty body or non-JSON text gives
    // nothing.
    if (!object || !object->array()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> bridges;
    for (const pf::Value& element : *object->array()) {
        const pf::Value* id = element.find("id");
        const pf::Value* address = element.find("internalipaddress");
        // Elements lacking a string id or a string internalipaddress are skipped, so one bad entry
        // does not discard the list.
        if (!id || !address || !id->string() || !address->string()) continue;
        // Ids are uppercased to match the SSDP and scan forms: 0a1122fffe100491 becomes
        // 0A1122FFFE100491.
        bridges.emplace_back(pf::text::uppercase(*id->string()), *address->string());
    }
    return bridges;
}

void KXBridgeSearching::handlePortalReply(std::optional<pf::Data> data, const pf::ErrorPtr& error) {
    // The error is logged only when the search was not cancelled; either way, the stage ends.
    if (error) {
        if (!isCancelled_)
            KX_LOG(kLGLogFlagError, "Failed to discover bridges using portal: %@",
                   error->description());
        endPortalSearch();
        return;
    }
    // A missing body is parsed as empty data and so counts as unparsable.
    const auto bridges = parsePortalList(data.value_or(pf::Data{}));
    if (!bridges) {
        KX_LOG(kLGLogFlagError, "Could not parse discovery data from portal");
    } else {
        // Portal addresses are Confirmed, so they replace an address that only an SSDP reply gave
        // for the same id.
        for (const auto& [id, address] : *bridges)
            addBridgeToResults(address, id, Source::Confirmed);
    }
    endPortalSearch();
}

void KXBridgeSearching::endPortalSearch() {
    if (isCancelled_) {
        KX_LOG(kLGLogFlagInfo, "Portal search cancelled");
        endSearch();
        return;
    }
    KX_LOG(kLGLogFlagInfo, "Portal search done");
    if (searchIpAddress_) {
        startIpAddressSearch();
    } else {
        endSearch();
    }
}

// --- address scan ---

std::string KXBridgeSearching::getipAddressBaseForIp(std::string_view ipAddress) {
    const auto dot = ipAddress.rfind('.');
    return std::string(dot == std::string_view::npos ? ipAddress : ipAddress.substr(0, dot));
}

std::vector<std::string> KXBridgeSearching::getIPRangeWithBaseIp(std::string_view baseIp) {
    std::vector<std::string> range;
    range.reserve(254);
    for (int n = 1; n <= 254; ++n) range.push_back(std::string(baseIp) + "." + std::to_string(n));
    return range;
}

void KXBridgeSearching::startIpAddressSearch() {
    KX_LOG(kLGLogFlagInfo, "IP address search started");
    // No local address means no range to scan. The stage ends at once, and the search completes
    // with what the earlier stages found.
    const auto local = KXDevice::getLocalipAddress();
    if (!local) {
        KX_LOG(kLGLogFlagInfo,
               "Aborting IP address search: Could not find local ip address, no interface "
               "available");
        endipAddressSearch();
        return;
    }
    startIpAddressSearchWithIps(getIPRangeWithBaseIp(getipAddressBaseForIp(*local)));
}

void KXBridgeSearching::startIpAddressSearchWithIps(const std::vector<std::string>& ips) {
    auto queue = std::make_shared<pf::OperationQueue>();
    // At most 60 probes run together, each on a queue thread that blocks until its probe's answer
    // arrives.
    queue->setMaxConcurrentOperationCount(kMaxConcurrentProbes);
    // This final operation depends on every probe, so it runs, and ends the search, only after all
    // of them have finished, including those cut short by a cancel.
    auto last = pf::Operation::create([self = shared_from_this()] { self->endipAddressSearch(); });
    std::vector<std::shared_ptr<pf::Operation>> operations;
    operations.reserve(ips.size() + 1);
    for (const auto& ip : ips) {
        auto probe = pf::Operation::create([self = shared_from_this(), ip] { self->probe(ip); });
        last->addDependency(probe);
        operations.push_back(std::move(probe));
    }
    operations.push_back(std::move(last));
    {
        std::lock_guard lock(mutex_);
        queue_ = queue;
    }
    // The queue is stored before the operations are added, so queue() already returns it while
    // probes run. false means this call does not wait for them.
    queue->addOperations(operations, false);
}

void KXBridgeSearching::probe(const std::string& address) {
    // A cancelled probe returns at once, so the remaining operations drain quickly and the final
    // one runs.
    if (isCancelled_) return;
    std::uint16_t port;
    {
        std::lock_guard lock(mutex_);
        port = probePort_;
    }
    const std::string host = port == kProbePort ? address : address + ":" + std::to_string(port);
    pf::URLRequest request(pf::URL::parse("http://" + host + "/api/config"));
    request.setHTTPMethod("GET");
    request.setTimeoutInterval(kProbeTimeout);

    // Waited on here, on the queue's thread: the session answers on its own queue.
    struct Outcome {
        std::optional<pf::Data> data;
        std::shared_ptr<const pf::HTTPURLResponse> response;
        pf::ErrorPtr error;
    };
    // Outcome and semaphore are shared with the callback, so they live as long as either side
    // needs them.
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<pf::Semaphore>(0);
    auto session = pf::URLSession::create(pf::URLSessionConfiguration::ephemeral());
    auto task = session->dataTaskWithRequest(request,
                                             [outcome, done](auto data, auto response, auto error) {
                                                 outcome->data = std::move(data);
                                                 outcome->response = std::move(response);
                                                 outcome->error = std::move(error);
                                                 done->signal();
                                             });
    // Without a task nothing would ever signal the semaphore, so the probe gives up before
    // waiting.
    if (!task) return;
    task->resume();
    // Blocks this queue thread until the callback has stored the outcome and signalled.
    done->wait();

    // Only a 200 answer with a body is read; anything else is logged according to the kind of
    // failure.
    if (outcome->data && outcome->response && outcome->response->statusCode() == 200) {
        KX_LOG(kLGLogFlagError, "IP scan: %@: received response", address);
        const auto text = utf8Text(*outcome->data);
        if (!text) {
            KX_LOG(kLGLogFlagError, "Retrieved data is not a valid string");
            return;
        }
        auto bridgeId = getBridgeIdFromConfigJSON(*text);
        if (!bridgeId) {
            // A config without a bridgeid falls back to its mac: 02:11:22:aa:bb:cc gives
            // 021122FFFEAABBCC.
            if (auto mac = getMacAddressFromConfigJSON(*text))
                bridgeId = bridgeIdFromMacAddress(*mac);
        }
        if (bridgeId && !bridgeId->empty()) {
            addBridgeToResults(address, *bridgeId, Source::Confirmed);
        } else {
            KX_LOG(kLGLogFlagError, "Bridge id could not be parsed from the config: %@", *text);
        }
    } else if (outcome->error &&
               outcome->error->code() == static_cast<std::int64_t>(pf::URLErrorCode::TimedOut)) {
        KX_LOG(kLGLogFlagError, "IP scan: %@: timed out", address);
    } else {
        KX_LOG(kLGLogFlagError, "IP scan: %@: error %@", address,
               outcome->error ? outcome->error->description() : std::string("(null)"));
    }
}

void KXBridgeSearching::endipAddressSearch() {
    KX_LOG(kLGLogFlagInfo,
           isCancelled_ ? "IP address search interrupted" : "IP address search done");
    endSearch();
}

// --- results ---

void KXBridgeSearching::addBridgeToResults(const std::string& ip, const std::string& bridgeId,
                                           Source source) {
    if (bridgeId.empty()) return;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = bridgesFound_.try_emplace(bridgeId, ip, source);
    // A confirmed address replaces one that only an SSDP reply gave.
    if (!inserted && it->second.second == Source::Ssdp && source == Source::Confirmed)
        it->second = {ip, source};
}

// --- parsers and conversions ---

std::optional<std::string> KXBridgeSearching::getIpAddressFromUPNPString(std::string_view text) {
    // Only an http LOCATION with a dotted IPv4 address matches; an https URL or a host name gives
    // nothing.
    return firstCapture(R"(LOCATION: http:\/\/([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}))",
                        text);
}

std::optional<std::string> KXBridgeSearching::getBridgeIdFromUPNPString(std::string_view text) {
    // The * lets the pattern match an empty id, as in qora-bridgeid: !x, which returns an empty
    // string rather than nothing.
    auto id = firstCapture(R"(qora-bridgeid:\s*([0-9a-zA-Z]*))", text);
    if (id) return pf::text::uppercase(*id);
    return std::nullopt;
}

std::optional<std::string> KXBridgeSearching::getMacFromUPNPString(std::string_view text) {
    // The greedy .+ makes the capture the last 12 characters that follow a dash:
    // uuid:...-0a1122334466::upnp:rootdevice gives 0a1122334466.
    return firstCapture(R"(USN: uuid:.+-([0-9a-zA-Z]{12}))", text);
}

std::optional<std::string> KXBridgeSearching::getJSONValueForKey(std::string_view key,
                                                                 std::string_view jsonString) {
    // The key is one of ours; its letters need no escaping in the pattern.
    const std::string pattern = "\"" + std::string(key) + R"x(":\s*"(.*?)")x";
    return firstCapture(pattern.c_str(), jsonString);
}

std::optional<std::string> KXBridgeSearching::getBridgeIdFromConfigJSON(std::string_view json) {
    auto id = getJSONValueForKey("bridgeid", json);
    if (id) return pf::text::uppercase(*id);
    return std::nullopt;
}

std::optional<std::string> KXBridgeSearching::getMacAddressFromConfigJSON(std::string_view json) {
    return getJSONValueForKey("mac", json);
}

std::optional<std::string> KXBridgeSearching::bridgeIdFromMacAddress(std::string_view macAddress) {
    std::string digits;
    for (char c : macAddress)
        if (c != ':') digits.push_back(c);
    if (digits.size() < 12) return std::nullopt;
    // Colons are dropped, then fffe goes between the first and second six digits; characters past
    // the twelfth are ignored. Example: 02:11:22:aa:bb:cc gives 021122FFFEAABBCC.
    return pf::text::uppercase(digits.substr(0, 6) + "fffe" + digits.substr(6, 6));
}

std::optional<std::string> KXBridgeSearching::macAddressFromBridgeId(std::string_view bridgeId) {
    if (bridgeId.size() < 16) return std::nullopt;
    // Characters 0-5 and 10-15 are kept and the four between them dropped: 021122FFFEAABBCC gives
    // 02:11:22:AA:BB:CC.
    return parseStringToProperMacAddress(std::string(bridgeId.substr(0, 6)) +
                                         std::string(bridgeId.substr(10, 6)));
}

std::string KXBridgeSearching::parseStringToProperMacAddress(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ':') digits.push_back(c);
    // Anything other than exactly 12 characters without colons comes back unchanged, as a:b does.
    // Case is never changed.
    if (digits.size() != 12) return std::string(text);
    std::string mac;
    for (std::size_t i = 0; i < 12; i += 2) {
        if (i) mac.push_back(':');
        mac.append(digits, i, 2);
    }
    return mac;
}

bool KXBridgeSearching::canPerformIPScan() {
    const std::string machine = pf::Device::modelIdentifier();
    // This is a prefix test: the identifier must start with one of these to be refused.
    for (const char* prefix : {"iPod3", "iPod2", "iPod1"})
        if (machine.rfind(prefix, 0) == 0) return false;
    if (machine.rfind("iPhone3,", 0) == 0) {
        // The version read as a number: "7.1.2" counts as 7.1.
        const std::string text = pf::Device::systemVersion();
        double version = 0;
        std::from_chars(text.data(), text.data() + text.size(), version);
        // Parsing stops at the second dot, so 7.1.2 reads as 7.1 and is refused, while 5.1.1 reads
        // as 5.1 and is allowed, as is 8.0. Text that does not parse leaves 0 and allows the scan.
        if (version >= 6.0 && version < 8.0) return false;
    }
    return true;
}
